// The installer on today's terminals: the status line on the last row at
// 80x24, resizes in the middle of a form, terminals it cannot use, what a
// lowkey text switched on, and script paths beginning with a slash.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

const char HELP_YES_NO[] = " <Space>=toggle between Yes and No, <Enter>=proceed, <Esc>=go back";
const char HELP_PLAIN[] = " <Enter>=proceed, <Esc>=go back";

// A yesno at the bottom of a full output area, then a full menu whose help
// has two lines.
std::string bottom_script() {
    std::string script = "title \"Demo\"\nnewscreen\n";
    for (int i = 0; i < 15; ++i)
        script += "show \"line " + std::to_string(i) + "\"\n";
    script += "yesno ok \"Proceed? \"\nnewscreen\nmenu \"Many\"\n"
              "dir d \"Dir\" \"help one\nhelp two\"\n";
    for (int i = 1; i < 17; ++i)
        script += "yesno v" + std::to_string(i) + " \"Item\" \"help\"\n";
    return script + "endmenu\n";
}

TEST(TerminalE2e, StatusLineOnTheLastRowAt80x24) {
    TempDir dir("install-terminal-e2e");
    PtyScreen term(24, 80);
    start_script(term, dir, bottom_script());
    ASSERT_TRUE(term.wait_for_text("Proceed? No")) << term.screen_text();
    EXPECT_EQ(term.row(22), "Proceed? No");
    EXPECT_EQ(term.row(21), "line 14");
    EXPECT_EQ(term.row(23), HELP_YES_NO);
    EXPECT_EQ(term.cursor_row(), 22);

    term.send("\r");
    ASSERT_TRUE(term.wait_for_text("help one")) << term.screen_text();
    EXPECT_EQ(term.row(2), "Many");
    EXPECT_EQ(term.row(4), "   Dir");
    EXPECT_EQ(term.row(22), "help one");
    EXPECT_EQ(term.row(23), HELP_PLAIN);
    EXPECT_FALSE(term.contains("help two"));
    EXPECT_EQ(term.cursor_row(), 4);
    EXPECT_EQ(term.cursor_column(), 27);
    term.send("\x03");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(term.terminal_restored());
}

// A form drawn low on a large terminal; typing goes on in the field after
// the terminal shrinks below 80x24 and grows again.
TEST(TerminalE2e, ResizeInTheMiddleOfAForm) {
    std::string script = "title \"Demo\"\nnewscreen\n";
    for (int i = 0; i < 7; ++i)
        script += "show \"line " + std::to_string(i) + "\"\n";
    script += "menu \"Setup\"\ndir dest \"Destination\" \"Where to\"\nyesno go \"Go\" \"Start\"\nendmenu\n"
              "show \"dest=%dest%\"\ngetkey \"done\"\n";
    TempDir dir("install-terminal-e2e");
    PtyScreen term(40, 120);
    start_script(term, dir, script);
    ASSERT_TRUE(term.wait_for_text("Where to")) << term.screen_text();
    term.send("ab");
    ASSERT_TRUE(term.wait_until([&] { return term.contains("Destination             ab"); }));

    term.resize(20, 60);
    // Centred, in two lines on 60 columns.
    ASSERT_TRUE(term.wait_for_text("it is now 60\u00d720")) << term.screen_text();
    EXPECT_EQ(term.row(9), "       Please enlarge the terminal to at least 80\u00d724;");
    EXPECT_EQ(term.row(10), "                      it is now 60\u00d720");
    term.send("x");  // dropped while the terminal is too small

    // Each message starts from a cleared screen: none of the last stays.
    term.resize(10, 50);
    ASSERT_TRUE(term.wait_for_text("it is now 50\u00d710")) << term.screen_text();
    EXPECT_FALSE(term.contains("60\u00d720")) << term.screen_text();

    term.resize(24, 80);
    ASSERT_TRUE(term.wait_for_text("Destination")) << term.screen_text();
    EXPECT_FALSE(term.contains("Please enlarge"));
    int row = term.cursor_row();
    EXPECT_EQ(term.row(row), "   Destination             ab");
    EXPECT_EQ(term.cursor_column(), 29);
    EXPECT_EQ(term.row(23), HELP_PLAIN);
    EXPECT_EQ(term.row(row + 3), "Where to");

    // And back to the size it started with: the form stays where it is.
    term.resize(40, 120);
    ASSERT_TRUE(term.wait_until([&] { return term.row(39) == HELP_PLAIN; })) << term.screen_text();
    EXPECT_EQ(term.cursor_row(), row);
    EXPECT_EQ(term.row(row), "   Destination             ab");
    EXPECT_EQ(term.cell(row, 119).bg, term.cell(row, 27).bg);  // the field's bar reaches the edge

    term.send("c\r\r");
    ASSERT_TRUE(term.wait_for_text("dest=abc")) << term.screen_text();
    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
}

TEST(TerminalE2e, CtrlCStopsWhileTheTerminalIsTooSmall) {
    TempDir dir("install-terminal-e2e");
    {
        PtyScreen term(25, 80);
        start_script(term, dir, "newscreen\ngetkey \"Press a key\"\n");
        ASSERT_TRUE(term.wait_for_text("Press a key"));
        term.resize(15, 80);
        ASSERT_TRUE(term.wait_for_text("it is now 80\u00d715")) << term.screen_text();
        term.send("\x03");
        EXPECT_EQ(term.wait_exit(), 0);
        EXPECT_TRUE(term.terminal_restored());
        EXPECT_FALSE(term.contains("Please enlarge")) << term.screen_text();
    }
    {
        // Too small from the start: nothing is drawn until it is enlarged.
        PtyScreen term(20, 70);
        start_script(term, dir, "title \"Started\"\nnewscreen\ngetkey \"Press a key\"\n");
        ASSERT_TRUE(term.wait_for_text("it is now 70\u00d720")) << term.screen_text();
        term.resize(24, 80);
        ASSERT_TRUE(term.wait_for_text("Press a key")) << term.screen_text();
        EXPECT_EQ(term.row(0), "Started");
        term.send("k");
        EXPECT_EQ(term.wait_exit(), 0);
    }
}

// Keys that are not Esc never act as Esc, whatever the terminal's
// description names: the keypad in application mode, Alt+letter and
// unknown sequences, each sent as a terminal sends it, in one write.
// Alt+key sends Esc and the key, which is Esc: see keys_e2e_test.cpp.
TEST(TerminalE2e, KeypadAndUnknownSequencesAreNeverEsc) {
    const std::string script = "title \"Keys\"\nnewscreen\ngetkey \"Press a key\"\n"
                               "newscreen\nmenu \"Setup\"\ndir dest \"Destination\" \"Where to\"\n"
                               "yesno go \"Go\" \"Start now\"\nendmenu\nshow \"dest=%dest%\"\ngetkey \"done\"\n";
    const std::string KEYPAD_ENTER = "\033OM", KEYPAD_1 = "\033Oq", ESC = "\033";
    for (const char *type : {"screen", "tmux-256color", "xterm-256color", "linux"}) {
        SCOPED_TRACE(type);
        TempDir dir("install-terminal-e2e");
        PtyScreen term;
        start_script(term, dir, script, {}, {{"TERM", type}});
        ASSERT_TRUE(term.wait_for_text("Press a key")) << term.screen_text();
        term.send(KEYPAD_ENTER);
        ASSERT_TRUE(term.wait_for_text("Where to")) << term.screen_text();

        term.send("a");
        term.send(KEYPAD_1);
        ASSERT_TRUE(term.wait_for_text("Destination             a1")) << term.screen_text();
        for (const char *ignored : {"\033[99z", "\033O~", "\033[1;5A"})
            term.send(ignored);
        term.send("b");
        ASSERT_TRUE(term.wait_for_text("Destination             a1b")) << term.screen_text();
        EXPECT_TRUE(term.contains("Where to"));

        term.send(KEYPAD_ENTER);
        ASSERT_TRUE(term.wait_for_text("Start now")) << term.screen_text();
        term.send(KEYPAD_ENTER);
        ASSERT_TRUE(term.wait_for_text("dest=a1b")) << term.screen_text();
        ASSERT_TRUE(term.wait_for_text("done"));

        // A lone Esc still goes back: to the first screen, then out.
        term.send(ESC);
        ASSERT_TRUE(term.wait_until([&] { return term.contains("Press a key") && !term.contains("done"); }))
            << term.screen_text();
        term.send(ESC);
        EXPECT_EQ(term.wait_exit(), 0);
        EXPECT_TRUE(term.terminal_restored());
    }
}

// A terminal that cannot place the cursor gets the plain lines instead of
// a refusal; one whose type is unknown is still refused.
TEST(TerminalE2e, TerminalsThatCannotPlaceTheCursorGetLines) {
    {
        TempDir dir("install-terminal-e2e");
        PtyScreen term;
        start_script(term, dir, "newscreen\nyesno go \"Go on?\"\nshow \"Chose %go%\"\n", {}, {{"TERM", "dumb"}});
        ASSERT_TRUE(term.wait_for_text("Go on? [yes/no] (No):")) << term.screen_text();
        term.send("yes\r");
        EXPECT_EQ(term.wait_exit(), 0);
        EXPECT_TRUE(term.contains("Chose Yes")) << term.screen_text();
        EXPECT_EQ(term.output().find("cannot use the terminal"), std::string::npos) << term.output();
        EXPECT_TRUE(term.terminal_restored());
    }
    TempDir dir("install-terminal-e2e");
    PtyScreen term;
    start_script(term, dir, "newscreen\nshow \"never\"\n", {}, {{"TERM", "no-such-terminal"}});
    EXPECT_EQ(term.wait_exit(), 1);
    // (the terminal's own output mode adds a CR before the LF)
    EXPECT_NE(term.output().find("install: cannot use the terminal type \"no-such-terminal\"\r\r\n"),
              std::string::npos)
        << term.output();
    EXPECT_FALSE(term.contains("never"));
    EXPECT_TRUE(term.terminal_restored());
}

// What a lowkey text switched on is switched off at the end, however it
// comes.
TEST(TerminalE2e, LowkeyModesAreSwitchedOffAtEveryExit) {
    const std::string script = "newscreen\nlowkey \"\x1b[?25l\x1b[?1000hhidden\"\nshow \"after\"\n";
    struct {
        const char *name;
        const char *keys;
        int sig;
        int code;
    } cases[] = {{"normal end", "k", 0, 0}, {"Ctrl-C", "\x03", 0, 0}, {"SIGTERM", "", SIGTERM, 128 + SIGTERM}};
    for (const auto &c : cases) {
        TempDir dir("install-terminal-e2e");
        PtyScreen term;
        start_script(term, dir, script);
        ASSERT_TRUE(term.wait_for_text("hidden")) << c.name;
        ASSERT_FALSE(term.cursor_visible()) << c.name;
        if (c.sig)
            term.kill_program(c.sig);
        else
            term.send(c.keys);
        EXPECT_EQ(term.wait_exit(), c.code) << c.name;
        EXPECT_TRUE(term.cursor_visible()) << c.name;
        const std::string &out = term.output();
        EXPECT_GT(out.rfind("\x1b[?1000l"), out.rfind("\x1b[?1000h")) << c.name;
        EXPECT_TRUE(term.terminal_restored()) << c.name;
    }
}

// A lowkey text that stands below the screen's last text when the installer
// ends is kept: the prompt goes below the last row.
TEST(TerminalE2e, LowkeyTextStaysAtTheEnd) {
    TempDir dir("install-terminal-e2e");
    PtyScreen term;
    start_script(term, dir, "newscreen\nshow \"a\"\nlowkey \"\n\nraw text\"\n");
    ASSERT_TRUE(term.wait_for_text("raw text"));
    term.send("k");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(term.contains("raw text")) << term.screen_text();
    EXPECT_EQ(term.cursor_row(), 24);
    EXPECT_EQ(term.cursor_column(), 0);
    EXPECT_EQ(term.row(24), "");
}

TEST(TerminalE2e, ScriptPathBeginningWithASlash) {
    TempDir dir("install-terminal-e2e");
    dir.write("install.dat", "newscreen\ngetkey \"the other script\"\n");
    dir.write("dist/setup.dat", "newscreen\ngetkey \"from setup\"\n");
    PtyScreen term;
    // C: is / as without INSTALL_DRIVE_C; the working directory holds an
    // install.dat that must not be taken.
    ASSERT_TRUE(term.start({INSTALL_BINARY, dir.host("dist/setup.dat")}, {}, dir.path, {"INSTALL_DRIVE_C"}));
    ASSERT_TRUE(term.wait_for_text("from setup")) << term.screen_text();
    EXPECT_EQ(term.cell(1, 0).fg, 10);  // in colour, not read as -b
    term.send("k");
    EXPECT_EQ(term.wait_exit(), 0);
}

TEST(TerminalE2e, AWindowLargerThanTheScreenModelIsRefusedForItsSize) {
    TempDir dir("install-terminal-e2e");
    PtyScreen term(2, 33000);
    start_script(term, dir, "newscreen\nshow \"never\"\n");
    EXPECT_EQ(term.wait_exit(), 1);
    EXPECT_NE(term.output().find("install: the terminal is too large (33000x2); the installer can use at most "
                                 "32767 columns and rows\r\r\n"),
              std::string::npos)
        << term.output();
    EXPECT_EQ(term.output().find("cannot use the terminal type"), std::string::npos);
    EXPECT_TRUE(term.terminal_restored());
}

}  // namespace
