// A menu form on a real terminal: field colours, the block cursor in
// overtype, a badinput message, Esc back to the previous screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

const char SCRIPT[] = R"(title "Forms"
newscreen
show "first"
getkey "press a key"
newscreen
menu "Setup"
yesno docs "Copy documents" "Help docs"
dir dest "Destination" "Where to"
badinput (dest == "") "Please name a directory"
endmenu
show "done %dest%"
)";

const char DOWN[] = "\033[B";
const char ESC[] = "\033";

// The steady block shows overtype; the terminal's own (blinking) cursor
// shows everything else.
bool block_cursor(const PtyScreen &term) {
    return term.cursor_shape() == PTY_CURSOR_BLOCK && !term.cursor_blink();
}

TEST(MenuE2E, FieldColoursBlockCursorAndEscBack) {
    TempDir dir("install-menu-e2e");
    dir.write("install.dat", SCRIPT);
    PtyScreen term;
    ASSERT_TRUE(term.start({INSTALL_BINARY, "install.dat"}, {}, dir.path));
    ASSERT_TRUE(term.wait_for_text("press a key")) << term.screen_text() << "\n" << term.output();
    term.send("k");
    ASSERT_TRUE(term.wait_for_text("Help docs"));

    EXPECT_EQ(term.row(4), "   Copy documents          No");
    // A Yes/No field: only the word stands out, bright white on green.
    EXPECT_EQ(term.cell(4, 27).fg, 15);
    EXPECT_EQ(term.cell(4, 27).bg, 2);
    EXPECT_NE(term.cell(4, 29).bg, 2);
    // A text field: one green bar to the right edge.
    EXPECT_EQ(term.cell(5, 27).bg, 2);
    EXPECT_EQ(term.cell(5, 79).bg, 2);
    EXPECT_NE(term.cell(5, 3).bg, 2);
    EXPECT_EQ(term.cursor_row(), 4);
    EXPECT_EQ(term.cursor_column(), 27);
    EXPECT_FALSE(block_cursor(term));

    // The text field starts in overtype: the block cursor.
    term.send(DOWN);
    ASSERT_TRUE(term.wait_until([&] { return term.cursor_row() == 5 && block_cursor(term); }));
    EXPECT_EQ(term.cursor_column(), 27);

    // Leaving it empty shows the message; Esc there goes back a screen with
    // the terminal's own cursor.
    term.send(DOWN);
    ASSERT_TRUE(term.wait_for_text("Please name a directory"));
    term.send(ESC);
    ASSERT_TRUE(term.wait_until([&] { return !term.contains("Setup") && term.contains("press a key"); }));
    ASSERT_TRUE(term.wait_until([&] { return !block_cursor(term); }));
    EXPECT_EQ(term.row(2), "first");

    // Through the form again, to its end.
    term.send("k");
    ASSERT_TRUE(term.wait_for_text("Help docs"));
    term.send(DOWN);
    ASSERT_TRUE(term.wait_for_text("Where to"));
    term.send("/opt");
    ASSERT_TRUE(term.wait_until([&] { return term.row(5).find("/opt") != std::string::npos; }));
    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(term.contains("done /opt"));
    EXPECT_FALSE(block_cursor(term));
    EXPECT_TRUE(term.terminal_restored());
}

// A UTF-8 script on a UTF-8 terminal: characters typed into a field are
// edited as characters (a double-width one takes two cells) and reach the
// file written as UTF-8.
TEST(MenuE2E, TypedUtf8CharactersEndToEnd) {
    TempDir dir("install-menu-e2e");
    PtyScreen term;
    start_script(term, dir,
                 "title \"Caf\xc3\xa9\"\nnewscreen\nmenu \"Setup\"\n"
                 "dir dest \"Ziel\" \"Hilfe \xe4\xb8\xad\"\nendmenu\nwrite \"c:\\out.txt\" \"%dest%\"\n"
                 "getkey \"done %dest%\"\n");
    ASSERT_TRUE(term.wait_for_text("Hilfe \xe4\xb8\xad")) << term.screen_text();
    EXPECT_EQ(term.row(0), "Caf\xc3\xa9");
    term.send("\xc3\xa9\xe4\xb8\xadx");  // é, 中, x
    ASSERT_TRUE(term.wait_until([&] { return term.cursor_column() == 31; })) << term.screen_text();
    EXPECT_EQ(term.cell(4, 27).text, "\xc3\xa9");
    EXPECT_EQ(term.cell(4, 28).text, "\xe4\xb8\xad");
    EXPECT_EQ(term.cell(4, 30).text, "x");
    // Left over the x, Backspace over the wide character.
    term.send("\033[D\x7f");
    ASSERT_TRUE(term.wait_until([&] { return term.cursor_column() == 28; })) << term.screen_text();
    EXPECT_EQ(term.cell(4, 28).text, "x");
    term.send("\r");
    ASSERT_TRUE(term.wait_for_text("done \xc3\xa9x")) << term.screen_text();
    EXPECT_EQ(dir.read("out.txt"), "\xc3\xa9x");
    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
}

}  // namespace
