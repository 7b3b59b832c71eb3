// The installer on a pseudo-terminal: going back with Esc, Ctrl-C at a
// prompt, the display pause, lowkey's raw bytes, the end of a run, and the
// demo distribution walked through.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

bool screen_blank(const PtyScreen &term) {
    for (int r = 0; r < term.rows(); ++r)
        if (!term.row(r).empty())
            return false;
    return true;
}

// A script error met while the script runs names the line of the token
// being run, never the end of the file: an operand and askdisk's prompt
// their own line, the argument of show or getkey the line of the token
// after it (they move past it first). Through the built program, whose
// start-up sets its state up as every test does.
TEST(InterpE2e, RunTimeScriptErrorsNameTheirLine) {
    std::string many_items;
    for (int i = 0; i < 19; ++i)
        many_items += "yesno v" + std::to_string(i) + " \"Item\" \"help\"\n";
    struct Case {
        const char *what;
        std::string statement;
        int line;
        const char *message;
    } cases[] = {
        {"a set's value", "set y = \"%x\" ,\n\nz = \"q\"", 3, "bad variable reference"},
        {"an operand", "if (\"%x\" == \"a\") show \"y\" endif", 3, "bad variable reference"},
        {"a statement's argument", "show \"%x\"", 6, "bad variable reference"},
        {"getkey", "getkey \"%x\"", 6, "bad variable reference"},
        {"askdisk", "askdisk d \"%x\"", 3, "bad variable reference"},
        {"the right operand of &&", "if (\"a\" == \"a\" && \"%x\" == \"b\") show \"y\" endif", 3,
         "bad variable reference"},
        // The 19th item, on line 4 + 18, would pass the 25 rows.
        {"a menu that does not fit", "menu \"Many\"\n" + many_items + "endmenu", 22,
         "menu does not fit on the screen"},
    };
    for (const Case &c : cases) {
        TempDir dir("install-interp-e2e");
        PtyScreen term;
        start_script(term, dir, "title \"Errors\"\nnewscreen\n" + c.statement + "\n\n\nshow \"after\"\n");
        std::string expected = "install.dat " + std::to_string(c.line) + ": " + c.message;
        EXPECT_TRUE(term.wait_for_text(expected)) << c.what << "\n" << term.screen_text();
        EXPECT_EQ(term.wait_exit(), 1) << c.what;
    }
}

TEST(InterpE2e, ScriptRunToItsEndKeepsTheLastScreen) {
    TempDir dir("install-interp-e2e");
    PtyScreen term;
    start_script(term, dir,
                 "title \"Demo\" newscreen show \"first\" getkey \"Press a key\"\n"
                 "newscreen show \"All done.\"\n");
    ASSERT_TRUE(term.wait_for_text("Press a key"));
    term.send("x");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(term.row(0), "Demo");
    EXPECT_EQ(term.row(2), "All done.");
    EXPECT_FALSE(term.contains("first"));
    EXPECT_TRUE(term.terminal_restored());
}

TEST(InterpE2e, EscGoesBackAcrossTwoScreensThenStops) {
    TempDir dir("install-interp-e2e");
    PtyScreen term;
    start_script(term, dir,
                 "title \"Setup\"\n"
                 "newscreen show \"screen one\" getkey \"key 1\"\n"
                 "newscreen show \"screen two\" getkey \"key 2\"\n"
                 "newscreen show \"screen three\" getkey \"key 3\"\n");
    ASSERT_TRUE(term.wait_for_text("key 1"));
    term.send("\r");
    ASSERT_TRUE(term.wait_for_text("key 2"));
    term.send("\r");
    ASSERT_TRUE(term.wait_for_text("key 3"));

    term.send("\x1b");
    ASSERT_TRUE(term.wait_for_text("key 2"));
    EXPECT_EQ(term.row(0), "Setup");
    EXPECT_EQ(term.row(2), "screen two");
    EXPECT_FALSE(term.contains("screen three"));

    term.send("\x1b");
    ASSERT_TRUE(term.wait_for_text("key 1"));
    EXPECT_EQ(term.row(2), "screen one");
    EXPECT_FALSE(term.contains("screen two"));

    term.send("\x1b");  // no screen before the first: the installer stops
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(screen_blank(term));
    EXPECT_TRUE(term.terminal_restored());
}

TEST(InterpE2e, CtrlCAtAPromptClearsAndEndsWithZero) {
    TempDir dir("install-interp-e2e");
    PtyScreen term;
    start_script(term, dir, "title \"T\" newscreen askdisk d \"Drive:\" error \"never\"\n");
    ASSERT_TRUE(term.wait_for_text("<Enter>=proceed"));
    term.send("x");
    ASSERT_TRUE(term.wait_for_text("Drive: X"));
    term.send("\x03");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(screen_blank(term));
    EXPECT_TRUE(term.terminal_restored());
}

TEST(InterpE2e, DisplayPausesAfter17LinesThenEvery18) {
    TempDir dir("install-interp-e2e");
    dir.write("long.txt", numbered_lines(40));
    PtyScreen term;
    start_script(term, dir, "newscreen display \"long.txt\" getkey \"shown\"\n");
    ASSERT_TRUE(term.wait_for_text("Press <Enter> to continue."));
    EXPECT_EQ(term.row(19), "line 17");
    EXPECT_FALSE(term.contains("line 18"));
    EXPECT_EQ(term.row(24), " Press <Enter> to continue.");
    EXPECT_EQ(term.cursor_row(), 24);
    EXPECT_EQ(term.cursor_column(), 27);

    term.send("a");  // ignored
    term.send(" ");
    ASSERT_TRUE(term.wait_for_text("line 35"));
    ASSERT_TRUE(term.wait_until([&] { return term.row(24) == " Press <Enter> to continue."; }));
    EXPECT_EQ(term.row(22), "line 35");
    EXPECT_FALSE(term.contains("line 36"));

    term.send("\r");
    ASSERT_TRUE(term.wait_for_text("shown"));
    EXPECT_TRUE(term.contains("line 40"));
    EXPECT_FALSE(term.contains("Press <Enter> to continue."));

    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
}

TEST(InterpE2e, EscAtTheDisplayPauseStops) {
    TempDir dir("install-interp-e2e");
    dir.write("long.txt", numbered_lines(40));
    PtyScreen term;
    start_script(term, dir, "newscreen getkey \"one\" newscreen display \"long.txt\"\n");
    ASSERT_TRUE(term.wait_for_text("one"));
    term.send("\r");
    ASSERT_TRUE(term.wait_for_text("Press <Enter> to continue."));
    term.send("\x1b");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(screen_blank(term));
}

TEST(InterpE2e, LowkeyBytesReachTheTerminalAndTheScreenStaysInStep) {
    TempDir dir("install-interp-e2e");
    PtyScreen term;
    start_script(term, dir,
                 "newscreen show \"a\" lowkey \"\x1b[7mXY\x1b[0m\r\n\r\nzzzz\" show \"b\" getkey \"end\"\n");
    ASSERT_TRUE(term.wait_for_text("XY"));
    // At the cursor, just after "a", with the terminal's own attributes.
    EXPECT_EQ(term.row(1), "aXY");
    EXPECT_TRUE(term.cell(1, 1).reverse);
    EXPECT_EQ(term.row(3), "zzzz");
    term.send("k");
    ASSERT_TRUE(term.wait_for_text("end"));
    // The installer's own rows land where its screen model puts them: show
    // writes the whole of row 3, so nothing of lowkey's text is left there.
    EXPECT_EQ(term.row(3), "b");
    EXPECT_EQ(term.row(5), "end");
    term.send("k");
    EXPECT_EQ(term.wait_exit(), 0);
}

// The demo distribution as the README's run command starts it: drive A is
// examples/, drive C a fresh directory, "install a: c:". The first screens
// are checked one by one; the later sections are answered with Enter (the
// default of every prompt) until the last screen.
TEST(InterpE2e, DemoDistributionRunsToItsEnd) {
    TempDir target("install-interp-e2e");
    PtyScreen term;
    ASSERT_TRUE(term.start({INSTALL_BINARY, "a:", "c:"},
                           {{"INSTALL_DRIVE_A", EXAMPLES_DIR}, {"INSTALL_DRIVE_C", target.path}}, target.path));
    ASSERT_TRUE(term.wait_for_text("Welcome to the Kestov Demo 2.3 installation."));
    EXPECT_TRUE(term.contains("from drive A: to drive C:"));
    term.send("\r");
    ASSERT_TRUE(term.wait_for_text("Found the disk labeled Kestov Demo Disk 1."));
    term.send("\r");
    ASSERT_TRUE(term.wait_for_text("Install on which drive?"));
    term.send("d\r");
    ASSERT_TRUE(term.wait_for_text("The demo will be installed on drive D:."));
    term.send("\r");
    ASSERT_TRUE(term.wait_for_text("Press <Enter> to continue."));  // the read me, first page
    term.send("\r");
    ASSERT_TRUE(term.wait_until(
        [&] { return term.contains("Press <Enter> to continue.") && term.contains("Prompts"); }));
    term.send("\r");
    ASSERT_TRUE(term.wait_for_text("End of the read me."));
    term.send("\r");
    ASSERT_TRUE(term.wait_for_text("Your turn:  Press any key"));  // written by lowkey
    EXPECT_TRUE(term.cell(6, 12).reverse);

    const std::string last_screen = "demo has finished on drive D:.";
    ASSERT_TRUE(enter_until(term, last_screen, 60)) << term.screen_text();
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(term.contains("exit code 0"));
    EXPECT_TRUE(term.terminal_restored());
}

}  // namespace

// Two scripts the checker accepts whose menu item a run reads as a single
// prompt, ending in "bad token": --check warns of each, naming the item's
// line and why.
TEST(InterpE2e, CheckWarnsOfMenuItemsARunTakesForPrompts) {
    struct Case {
        const char *what;
        std::string script;
        std::string keys;  // sent once the form shows "Pick"; then Esc at "Press k"
        std::string warning;
    } cases[] = {
        {"a newscreen between the menu and its item",
         "title \"T\"\nmenu \"m\"\nnewscreen\ndir v \"Pick\" \"Help\"\nendmenu\nnewscreen\ngetkey \"Press k\"\n", "\r",
         "install.dat:4: warning: menu item after the newscreen on line 3: going back to that screen runs it "
         "without its menu, as a prompt with a help text (\"bad token\")\n"},
        {"a menu opened inside an if",
         "set x = \"No\"\nif (x)\nmenu \"m\"\nendif\ndir v \"Pick\" \"Help\"\nendmenu\n", "",
         "install.dat:5: warning: menu item outside the if or else that opens its menu on line 3: run without "
         "that menu, it is a prompt with a help text (\"bad token\")\n"},
    };
    for (const Case &c : cases) {
        TempDir dir("install-interp-e2e");
        dir.write("install.dat", c.script);
        PlainRun check = run_without_terminal({"--check", "install.dat"}, dir.path, {{"INSTALL_DRIVE_C", dir.path}});
        EXPECT_EQ(check.out, c.warning) << c.what;
        EXPECT_EQ(check.exit_code, 0) << c.what;

        PtyScreen term;
        start_script(term, dir, c.script);
        if (!c.keys.empty()) {
            ASSERT_TRUE(term.wait_for_text("Pick")) << c.what;
            term.send(c.keys);
            ASSERT_TRUE(term.wait_for_text("Press k")) << c.what << "\n" << term.screen_text();
            term.send("\x1b");
        }
        // The item, read as a single prompt, asks first; its help text is
        // then the token that is no statement.
        ASSERT_TRUE(term.wait_for_text("Pick")) << c.what;
        term.send("\r");
        EXPECT_TRUE(term.wait_for_text("bad token")) << c.what << "\n" << term.screen_text();
        EXPECT_EQ(term.wait_exit(), 1) << c.what;
    }
}
