// %name% expansion and the environment fallback.
#include <gtest/gtest.h>

#include <cstdlib>

#include "interp/variables.h"
#include "support/harness.h"

TEST(Expansion, References) {
    reset_installer();
    set_variable("x", "abc");
    set_variable("y", "%x%");
    set_variable("e", "");
    ScopedEnv env("VARIABLES_TEST_ENV", "from env");
    ScopedEnv with_equals("VARIABLES_TEST_A", "B=C");  // also the entry of a name "..._A=B"
    ScopedEnv hidden("e", "hidden");
    const std::pair<const char *, const char *> cases[] = {
        {"[%x%]", "[abc]"},
        {"%x%%x%", "abcabc"},
        {"100%", "100"},
        {"50%%", "50"},
        {"a % b", "a  b"},
        {"%a b%", ""},
        {"%y%", "abc"},  // values are expanded again
        {"a%nothing%b", "ab"},
        {"%VARIABLES_TEST_ENV%", "from env"},
        {"[%e%]", "[]"},  // an empty script variable hides the environment
        {"%VARIABLES_TEST_A=B%", "C"},
        {"%x%x%", "abcx"},  // the rest after a reference is scanned on
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(expand_references(text), expected) << text;
}

TEST(Variables, ValuesAreTexts) {
    reset_installer();
    set_variable("v", std::string("ab\0cd", 5));
    EXPECT_EQ(get_variable("v"), "ab");
    EXPECT_TRUE(is_true("Yellow"));
    EXPECT_FALSE(is_true("yes"));
    EXPECT_FALSE(is_true(""));
}
