// Scripts and files in UTF-8 and in code page 437, run whole on the
// in-memory console: what the cells show and where the cursor stands, in
// shown texts, fields, a menu's help, the display pager, the words read
// from files and the names found on the disk.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "console/key_codes.h"
#include "console/screen.h"
#include "support/harness.h"

namespace {

const std::string E_ACUTE = "\xc3\xa9";  // é
const std::string WIDE = "\xe4\xb8\xad";  // 中, two cells
const std::string MARK = "\xcc\x81";      // a joining acute accent
// A comment that makes a script UTF-8 (the whole script counts).
const std::string UTF8_SCRIPT = "# \xe2\x80\x94 UTF-8\n";
const std::string HEADER = "***** Contents of file f.txt ******";

std::string repeat(int count, char ch) { return std::string(static_cast<std::size_t>(count), ch); }

// Whether the cell is the right half of a double-width character.
bool tail_at(int row, int column) { return cell_at(row, column).tail; }

TEST(TextScreens, ScriptsInEitherEncoding) {
    struct {
        const char *name;
        std::string script;
        std::vector<std::string> rows;  // from row 0, without trailing blanks
    } cases[] = {
        {"UTF-8: accents, double width and marks", "title \"Caf" + E_ACUTE + "\" newscreen show \"" + WIDE + "x e" +
                                                      MARK + "!\"",
         {"Caf\u00e9", "", WIDE + "x e" + MARK + "!"}},
        {"UTF-8 with a byte-order mark", "\xef\xbb\xbfnewscreen show \"Caf" + E_ACUTE + "\"", {"", "Caf\u00e9"}},
        {"code page 437 keeps its glyphs", "newscreen show \"Caf\x82 \xc9\xcd\xbb\"", {"", "Caf\u00e9 \u2554\u2550\u2557"}},
        // One literal that is not UTF-8 makes the whole script code page 437.
        {"mixed: the UTF-8 literal shows as code page 437", "newscreen show \"Caf" + E_ACUTE + "\" show \"\x82\"",
         {"", "Caf\u251c\u2310", "", "\u00e9"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunResult r = run_script_text(dir, c.script);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(screen_row(static_cast<int>(i)), c.rows[i]) << "row " << i;
    }
    // The cursor after a shown text counts cells.
    TempDir dir;
    run_script_text(dir, "newscreen getkey \"" + WIDE + WIDE + "e" + MARK + "\"", {});
    EXPECT_EQ(screen.cursor_column, 5);
    EXPECT_TRUE(tail_at(1, 1));
    EXPECT_TRUE(tail_at(1, 3));
}

// The field editor in a UTF-8 script: one step, Backspace or Delete is one
// character; a typed character is stored as UTF-8; the field counts cells.
// In a code-page-437 script the same keys act as they always did.
TEST(TextFields, EditCharacters) {
    const int ea = character_key(U'\u00e9'), wide = character_key(U'\u4e2d'), mark = character_key(U'\u0301');
    struct {
        const char *name;
        bool utf8;
        std::string value;  // dest before the form
        std::vector<int> keys;
        std::string after;
        int cursor;  // column of the cursor on the field's row
    } cases[] = {
        {"end stands after the last cell", true, "a" + WIDE + "b", {KEY_END}, "a" + WIDE + "b", 31},
        {"right steps over a whole character", true, "a" + WIDE + "b", {KEY_RIGHT, KEY_RIGHT}, "a" + WIDE + "b", 30},
        {"left steps back over one", true, "a" + WIDE + "b", {KEY_END, KEY_LEFT, KEY_LEFT}, "a" + WIDE + "b", 28},
        {"backspace removes the character before", true, "a" + WIDE + "b", {KEY_END, KEY_LEFT, KEY_BACKSPACE},
         "ab", 28},
        {"delete removes the one at the cursor", true, "a" + WIDE + "b", {KEY_RIGHT, KEY_DELETE}, "ab", 28},
        {"delete takes a character with its mark", true, "e" + MARK + "x", {KEY_DELETE}, "x", 27},
        {"overtype replaces a whole character", true, WIDE + "b", {ea}, E_ACUTE + "b", 28},
        {"insert puts a wide one before", true, "ab", {KEY_INSERT, KEY_RIGHT, wide}, "a" + WIDE + "b", 30},
        {"a typed mark joins the character before", true, "e", {KEY_END, mark, 'x'}, "e" + MARK + "x", 29},
        {"space cuts at a character", true, WIDE + WIDE, {KEY_RIGHT, KEY_SPACE}, WIDE, 29},
        {"a wide character fits the last two cells", true, repeat(51, 'd'), {KEY_END, wide}, repeat(51, 'd') + WIDE, 79},
        {"but not the last one", true, repeat(52, 'd'), {KEY_END, wide, 'z'}, repeat(52, 'd') + "z", 79},
        {"code page 437: a typed é is its byte, which a field does not take", false, "abc", {ea, wide}, "abc", 27},
        {"code page 437: bytes are characters", false, "\x82\xc9", {KEY_RIGHT, KEY_BACKSPACE}, "\xc9", 27},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string script = (c.utf8 ? UTF8_SCRIPT : "") + "set dest = \"" + c.value +
                             "\"\ntitle \"T\" newscreen menu \"M\" dir dest \"Destination\" \"Help\" endmenu";
        std::vector<int> keys = c.keys;
        RunResult r = run_script_text(dir, script, keys);
        ASSERT_TRUE(r.keys_exhausted) << r.err;
        EXPECT_EQ(var_or_unset("dest"), c.after);
        EXPECT_EQ(screen.cursor_row, 4);
        EXPECT_EQ(screen.cursor_column, c.cursor);
    }
}

// A field, the prompts before it and a menu's help count cells: a prompt of
// wide characters still puts the field at column 27, and what passes the
// right edge is cut on a character boundary.
TEST(TextFields, LayoutCountsCells) {
    TempDir dir;
    std::string prompt = WIDE + WIDE + WIDE + "e" + MARK;  // 7 cells, 11 bytes
    std::string help = repeat(79, 'h') + WIDE + "\n" + repeat(78, 'k') + "e" + MARK + WIDE;
    std::string value = repeat(52, 'v') + WIDE;
    RunResult r = run_script_text(dir, UTF8_SCRIPT + "set dest = \"" + value + "\"\ntitle \"T\" newscreen menu \"M\" dir dest \"" +
                                           prompt + "\" \"" + help + "\" endmenu",
                                  {KEY_END});
    ASSERT_TRUE(r.keys_exhausted) << r.err;
    EXPECT_EQ(screen_row(4), "   " + prompt + repeat(17, ' ') + repeat(52, 'v'));
    EXPECT_EQ(cell_at(4, 79).ch, U' ');  // the wide character would straddle the edge
    EXPECT_EQ(cell_at(4, 79).attr, attribute(ATTR_FIELD));
    EXPECT_EQ(screen.cursor_column, 79);
    EXPECT_EQ(screen_row(6), repeat(79, 'h'));
    EXPECT_EQ(screen_row(7), repeat(78, 'k') + "e" + MARK);
    EXPECT_EQ(screen_row(24), HELP_PLAIN);
}

TEST(TextDisplay, FilesShowInTheirOwnEncoding) {
    const std::string long_piece = repeat(1023, 'a') + WIDE + "z";  // 中 cut by the 1024-byte piece
    struct {
        const char *name;
        bool utf8_script;
        std::string contents;
        std::vector<std::string> rows;  // rows 1.. after a newscreen without title
    } cases[] = {
        {"UTF-8 in a code-page-437 script, its byte-order mark skipped", false,
         "\xef\xbb\xbf" "Caf" + E_ACUTE + "\n" + repeat(79, 'x') + WIDE + "\ne" + MARK + WIDE,
         {HEADER, "", "Caf\u00e9", repeat(79, 'x'), "e" + MARK + WIDE}},
        {"code page 437 in a UTF-8 script", true, "Caf\x82\n\xc9\xcd\xbb", {HEADER, "", "Caf\u00e9", "\u2554\u2550\u2557"}},
        {"a byte-order mark before code page 437 is shown", false, "\xef\xbb\xbf\x82",
         {HEADER, "", "\u2229\u2557\u2510\u00e9"}},
        {"a long line's pieces end on whole characters", false, long_piece,
         {HEADER, "", repeat(80, 'a'), WIDE + "z"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("f.txt", c.contents);
        RunResult r = run_script_text(dir, (c.utf8_script ? UTF8_SCRIPT : "") + "newscreen display \"f.txt\"");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(screen_row(static_cast<int>(i) + 1), c.rows[i]) << "row " << i + 1;
    }
}

// A script that says code page 437 shows its files in it, valid UTF-8 or
// not, unless a file begins with UTF-8's byte-order mark.
TEST(TextDisplay, ACodePage437ScriptShowsItsFilesInIt) {
    struct {
        const char *contents;
        const char *shown;
    } cases[] = {
        {"\xda\xbf\xc9\xbb", "\u250c\u2510\u2554\u2557"},
        {"\xef\xbb\xbf" "f\xc3\xbcr", "f\u00fcr"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        dir.write("f.txt", c.contents);
        RunResult r = run_script_text(dir, "# encoding: cp437\nnewscreen display \"f.txt\"");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(screen_row(3), c.shown);
    }
}

// The pager counts rows, whatever their characters: 17 lines, then the pause.
TEST(TextDisplay, PagerPausesAfterTheSameLines) {
    std::string contents;
    for (int i = 1; i <= 20; ++i)
        contents += WIDE + std::to_string(i) + "\n";
    TempDir dir;
    dir.write("f.txt", contents);
    RunResult r = run_script_text(dir, "newscreen display \"f.txt\"", {});
    ASSERT_TRUE(r.keys_exhausted);
    EXPECT_EQ(screen_row(3), WIDE + "1");
    EXPECT_EQ(screen_row(19), WIDE + "17");
    EXPECT_EQ(screen_row(24), " Press <Enter> to continue.");
    EXPECT_EQ(screen.cursor_column, 27);
}

// getwords skips a UTF-8 byte-order mark; in a UTF-8 script a code-page-437
// file's words become UTF-8; a code-page-437 script keeps the bytes.
TEST(TextWords, GetwordsInEitherEncoding) {
    struct {
        const char *name;
        bool utf8_script;
        std::string contents;
        std::string first, second;
    } cases[] = {
        {"UTF-8 file, UTF-8 script", true, "\xef\xbb\xbf" "Caf" + E_ACUTE + " " + WIDE, "Caf" + E_ACUTE, WIDE},
        {"UTF-8 file, code-page-437 script: the bytes", false, "\xef\xbb\xbf" "Caf" + E_ACUTE + " x", "Caf" + E_ACUTE,
         "x"},
        {"code-page-437 file, UTF-8 script: its glyphs", true, "Caf\x82 \xc9\r\n", "Caf" + E_ACUTE, "\u2554\r"},
        {"code-page-437 file, code-page-437 script: as ever", false, "Caf\x82 \xc9", "Caf\x82", "\xc9"},
        {"a byte-order mark before code page 437 stays", false, "\xef\xbb\xbf\x82 y", "\xef\xbb\xbf\x82", "y"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("w.txt", c.contents);
        RunResult r = run_script_text(dir, (c.utf8_script ? UTF8_SCRIPT : "") + "getwords \"w.txt\" one two");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(var_or_unset("one"), c.first);
        EXPECT_EQ(var_or_unset("two"), c.second);
    }
}

// Names found by a search show as the characters they are when they are
// UTF-8, '?' for other bytes, in a script of either encoding; the files
// keep their names' bytes.
TEST(TextCopy, FoundNamesOnTheCopyingLines) {
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8 script" : "code-page-437 script");
        TempDir dir;
        dir.write("src/caf" + E_ACUTE + ".txt", "1");
        dir.write("src/caf\xe9.dat", "2");
        RunResult r = run_script_text(dir, (utf8 ? UTF8_SCRIPT : "") + "newscreen copy \"c:\\src\\*.*\" \"c:\\d\"");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::set<std::string> lines;
        for (int row = 0; row < 25; ++row)
            if (!screen_row(row).empty())
                lines.insert(screen_row(row));
        // "Copying" and the source fill 30 cells.
        std::set<std::string> expected{
            "Making directory c:\\d",
            "Copying c:\\src\\caf\u00e9.txt" + repeat(7, ' ') + " to c:\\d\\caf\u00e9.txt",
            "Copying c:\\src\\caf?.dat" + repeat(7, ' ') + " to c:\\d\\caf?.dat",
        };
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(dir.read("d/caf" + E_ACUTE + ".txt"), "1");
        EXPECT_EQ(dir.read("d/caf\xe9.dat"), "2");
    }
}

}  // namespace
