// The path helpers: separators, the name part, the added separator and the
// wildcard test.
#include <gtest/gtest.h>

#include "fs/paths.h"

// The explicit length 6 keeps the trailing NUL in the string, so NUL is also checked not to count
// as a separator.
TEST(Paths, SeparatorsAreSlashBackslashAndColon) {
    for (char c : std::string("/\\:"))
        EXPECT_TRUE(is_separator(c)) << c;
    for (char c : std::string("a.*? \0", 6))
        EXPECT_FALSE(is_separator(c)) << int(c);
}

// name_part returns the offset where the name starts. With trailing_counts, a final separator ends
// the path and the name is empty; without it, that separator is passed over, so "A:\\DIR\\" gives
// "DIR\\".
TEST(Paths, NamePart) {
    struct Case {
        const char *path;
        bool trailing_counts;
        const char *name;
    } cases[] = {
        {"A:\\DIR\\FILE.TXT", false, "FILE.TXT"},
        {"A:\\DIR\\FILE.TXT", true, "FILE.TXT"},
        {"A:\\DIR\\", true, ""},
        {"A:\\DIR\\", false, "DIR\\"},
        {"A:FILE", false, "FILE"},
        {"FILE", true, "FILE"},
        {"\\", false, "\\"},
        {"\\", true, ""},
        {"a/b\\c", true, "c"},
        {"", true, ""},
    };
    for (const Case &c : cases) {
        std::string path = c.path;
        EXPECT_EQ(path.substr(name_part(path, c.trailing_counts)), c.name)
            << c.path << " trailing " << c.trailing_counts;
    }
}

// A backslash is added only to a non-empty path that does not already end in a separator. "c:"
// ends in a colon, which counts as one, so it stays as it is.
TEST(Paths, AppendSeparator) {
    struct Case {
        const char *path, *result;
    } cases[] = {
        {"c:\\app", "c:\\app\\"}, {"c:\\app\\", "c:\\app\\"}, {"c:", "c:"}, {"a/", "a/"}, {"", ""},
    };
    for (const Case &c : cases) {
        std::string path = c.path;
        append_separator(path);
        EXPECT_EQ(path, c.result) << c.path;
    }
}

TEST(Paths, HasWildcard) {
    EXPECT_TRUE(has_wildcard("a:\\*.exe"));
    EXPECT_TRUE(has_wildcard("file?.txt"));
    EXPECT_TRUE(has_wildcard("d*r\\file"));
    EXPECT_FALSE(has_wildcard("c:\\app\\readme.txt"));
    EXPECT_FALSE(has_wildcard(""));
}
