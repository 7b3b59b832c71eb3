// Keys through build/install on a pseudo-terminal: Esc followed at once by
// another key is Esc and then that key, keys typed while a command runs
// wait for the next prompt, and any key goes on at "any key".
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

// Screens 1 to count, each adding its number to v and showing "S<n> <v>".
std::string numbered_screens(int count, const std::string &prompt = "getkey \"key\"") {
    std::string script;
    for (int n = 1; n <= count; ++n) {
        std::string digit = std::to_string(n);
        script += "newscreen\nset v = \"%v%" + digit + "\"\nshow \"S" + digit + " %v%\"\n" + prompt + "\n";
    }
    return script;
}

}  // namespace

TEST(KeysE2e, EscFollowedAtOnceByAnotherKeyIsEscThenThatKey) {
    struct {
        const char *bytes;
        const char *shown;  // from the third screen, v = 123
    } cases[] = {
        {"\033a", "S3 12323"},          // back to 2, then a goes on to 3
        {"\033\r", "S3 12323"},         // Enter
        {"\033 ", "S3 12323"},          // Space
        {"\033\t", "S3 12323"},         // Tab
        {"\033\x7f", "S3 12323"},       // Backspace
        {"\033\033[C", "S3 12323"},     // Esc, then Right (not Esc Esc) goes on to 3
        {"\033\033\033[C", "S2 123212"}, // back to 2, back to 1, Right goes on to 2
        {"\033\033", "S1 12321"},       // back two screens
        {"\033\033\033", "S1 12321"},   // a third Esc on the first screen stops
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        TempDir dir("install-keys-e2e");
        PtyScreen term;
        start_script(term, dir, numbered_screens(3));
        ASSERT_TRUE(term.wait_for_text("S1 1"));
        term.send("x");
        ASSERT_TRUE(term.wait_for_text("S2 12"));
        term.send("x");
        ASSERT_TRUE(term.wait_for_text("S3 123"));
        term.send(c.bytes);
        if (std::string(c.bytes) == "\033\033\033") {
            EXPECT_EQ(term.wait_exit(), 0) << term.screen_text();
            continue;
        }
        EXPECT_TRUE(term.wait_for_text(c.shown)) << term.screen_text();
    }
}

// Esc bytes 15 ms apart, each read alone or with the next: every one goes
// back a screen.
TEST(KeysE2e, EscsInQuickSuccessionEachGoBack) {
    TempDir dir("install-keys-e2e");
    PtyScreen term;
    start_script(term, dir, numbered_screens(12));
    for (int n = 1; n < 12; ++n) {
        ASSERT_TRUE(term.wait_for_text("S" + std::to_string(n) + " ")) << term.screen_text();
        term.send("x");
    }
    ASSERT_TRUE(term.wait_for_text("S12 123456789101112"));
    for (int i = 0; i < 6; ++i) {
        term.send("\033");
        term.pump(15);
    }
    EXPECT_TRUE(term.wait_for_text("S6 12345678910111211109876")) << term.screen_text();
}

// Esc and x typed while a command runs: after it, Esc goes back from the
// second screen to the first and x goes on to the second again.
TEST(KeysE2e, KeysTypedWhileACommandRunsWaitForTheNextPrompt) {
    TempDir dir("install-keys-e2e");
    PtyScreen term;
    start_script(term, dir,
                 "newscreen set v = \"%v%1\" show \"S1 %v%\" getkey \"key\"\n"
                 "newscreen set v = \"%v%2\" exec \"echo run >>started; sleep\" \"1\"\n"
                 "show \"S2 %v%\" getkey \"key\"\n",
                 {}, {}, {"COMSPEC"});
    ASSERT_TRUE(term.wait_for_text("S1 1"));
    term.send("x");
    ASSERT_TRUE(term.wait_until([&] { return !dir.read("started").empty(); }));
    term.send("\033x");
    EXPECT_TRUE(term.wait_for_text("S2 1212", 10000)) << term.screen_text();
    EXPECT_EQ(dir.read("started"), "run\nrun\n");
}

// Keys without a code of their own go on at getkey and lowkey: modified
// keys, Ctrl-@, and characters the script's code page 437 lacks.
TEST(KeysE2e, AnyKeyGoesOnAtGetkeyAndLowkey) {
    const std::string keys[] = {
        "\033[1;5C",       // Ctrl+Right
        "\033[1;2P",       // Shift+F1
        "\033[3;5~",       // Ctrl+Delete
        std::string(1, '\0'),  // Ctrl-@
        "\xe2\x82\xac",    // the euro sign
        "\xd0\x94",        // Cyrillic De
    };
    for (const char *prompt : {"getkey \"key\"", "lowkey \"\""}) {
        SCOPED_TRACE(prompt);
        TempDir dir("install-keys-e2e");
        PtyScreen term;
        start_script(term, dir, numbered_screens(7, prompt));
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(term.wait_for_text("S" + std::to_string(i + 1) + " ")) << term.screen_text();
            term.send(keys[i]);
            ASSERT_TRUE(term.wait_for_text("S" + std::to_string(i + 2) + " ")) << i << "\n" << term.screen_text();
        }
    }
}
