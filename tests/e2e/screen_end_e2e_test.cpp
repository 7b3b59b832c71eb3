// What the terminal keeps through build/install: the banner until the
// script draws over it, the screen around a message on standard error
// written at the cursor, and the cursor on the last row after a stop.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

TEST(ScreenEndE2e, TheBannerStaysUntilTheScriptDrawsOverIt) {
    TempDir dir("install-screen-e2e");
    PtyScreen term;
    start_script(term, dir, "show \"hello\" getkey \"key\"\nnewscreen getkey \"cleared\"\n");
    ASSERT_TRUE(term.wait_for_text("key")) << term.screen_text();
    // show skips row 0 and writes row 1, over the banner's second line.
    EXPECT_EQ(term.row(0), "Kestov Install v2.3");
    EXPECT_EQ(term.row(1), "hello");
    term.send("x");
    ASSERT_TRUE(term.wait_for_text("cleared")) << term.screen_text();
    EXPECT_FALSE(term.contains("Kestov")) << term.screen_text();
    term.send("x");
    EXPECT_EQ(term.wait_exit(), 0);
}

// A script error while a form is drawn (the statements between its items
// run as it is built): the message goes where the cursor is, after the
// heading, and the title, the form and the status line stay.
TEST(ScreenEndE2e, AnErrorOnStandardErrorIsWrittenAtTheCursor) {
    TempDir dir("install-screen-e2e");
    PtyScreen term;
    start_script(term, dir,
                 "title \"The title\" newscreen menu \"Setup\"\n"
                 "dir d \"Directory\" \"where to\"\nset x = \"%broken\"\n"
                 "yesno y \"Go\" \"h\"\nendmenu\n");
    EXPECT_EQ(term.wait_exit(), 1);
    EXPECT_EQ(term.row(0), "The title") << term.screen_text();
    EXPECT_EQ(term.row(2), "Setup") << term.screen_text();
    EXPECT_EQ(term.row(3), "install.dat 4: bad variable reference") << term.screen_text();
    EXPECT_EQ(term.row(4), "   Directory") << term.screen_text();
    EXPECT_EQ(term.cursor_row(), 4);
    EXPECT_EQ(term.cursor_column(), 0);
    EXPECT_TRUE(term.terminal_restored());
}

// Esc on the first screen and Ctrl-C clear the screen; the cursor stays on
// the last row, where the shell's prompt comes.
TEST(ScreenEndE2e, AfterAStopTheCursorIsOnTheLastRow) {
    for (const char *key : {"\033", "\x03"}) {
        SCOPED_TRACE(key[0] == '\033' ? "Esc" : "Ctrl-C");
        TempDir dir("install-screen-e2e");
        PtyScreen term;
        start_script(term, dir, "title \"T\" newscreen show \"text\" getkey \"key\"\n");
        ASSERT_TRUE(term.wait_for_text("key"));
        term.send(key);
        EXPECT_EQ(term.wait_exit(), 0);
        EXPECT_FALSE(term.contains("text")) << term.screen_text();
        EXPECT_EQ(term.cursor_row(), 24);
        EXPECT_EQ(term.cursor_column(), 0);
        EXPECT_TRUE(term.terminal_restored());
    }
}
