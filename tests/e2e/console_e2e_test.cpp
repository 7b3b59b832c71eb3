// The terminal console on a pseudo-terminal: colours and monochrome, decoded
// keys, the cursor and its shapes, the screen kept after the end, and the
// terminal put back after every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

// Rows the demo draws: the title on row 0, a field at (5, 4), the status line
// on row 24; each key read shows as "key XXXX" from row 7 on.
const int FIELD_ROW = 5, FIELD_COLUMN = 4;

void start_demo(PtyScreen &term, const std::vector<std::string> &args,
                const std::vector<std::pair<std::string, std::string>> &env = {}) {
    std::vector<std::string> argv{CONSOLE_DEMO};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(term.start(argv, env));
    ASSERT_TRUE(term.wait_for_text("Demo title")) << term.screen_text();
    // The frame may come in more than one write: the status line is drawn last.
    ASSERT_TRUE(term.wait_until([&] { return term.row(24).find("<Esc>=go back") != std::string::npos; }))
        << term.screen_text();
}

const char WELCOME_SCRIPT[] =
    "title \"Welcome title\"\n"
    "newscreen\n"
    "show \"Some text\"\n"
    "getkey \"Press a key\"\n";

TEST(ConsoleE2e, ColoursAndMonochrome) {
    // PC colours in palette order: 2 green, 3 brown (yellow), 7 light grey,
    // plus 8 for the bright ones.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        PtyCell title, field, status;
    } cases[] = {
        {"16 colours", {}, {}, {"", 10, 0, false, false}, {"", 15, 2, false, false}, {"", 11, 0, false, false}},
        {"8 colours: bright is bold", {}, {{"TERM", "xterm"}},
         {"", 2, 0, true, false}, {"", 7, 2, true, false}, {"", 3, 0, true, false}},
        {"-b", {"-b"}, {}, {"", -1, -1, false, false}, {"", -1, -1, false, true}, {"", -1, -1, false, true}},
        {"NO_COLOR", {}, {{"NO_COLOR", "1"}},
         {"", -1, -1, false, false}, {"", -1, -1, false, true}, {"", -1, -1, false, true}},
        {"empty NO_COLOR keeps colour", {}, {{"NO_COLOR", ""}},
         {"", 10, 0, false, false}, {"", 15, 2, false, false}, {"", 11, 0, false, false}},
        {"terminal without colours", {}, {{"TERM", "vt100"}},
         {"", -1, -1, false, false}, {"", -1, -1, false, true}, {"", -1, -1, false, true}},
    };
    for (const Case &c : cases) {
        PtyScreen term;
        start_demo(term, c.args, c.env);
        auto check = [&](const char *what, int r, int col, const PtyCell &want) {
            PtyCell got = term.cell(r, col);
            EXPECT_EQ(got.fg, want.fg) << c.name << ": " << what;
            EXPECT_EQ(got.bg, want.bg) << c.name << ": " << what;
            EXPECT_EQ(got.bold, want.bold) << c.name << ": " << what;
            EXPECT_EQ(got.reverse, want.reverse) << c.name << ": " << what;
        };
        check("title", 0, 0, c.title);
        check("field", FIELD_ROW, FIELD_COLUMN, c.field);
        check("status", 24, 1, c.status);
        term.send("q");
        EXPECT_EQ(term.wait_exit(), 0) << c.name;
    }
}

TEST(ConsoleE2e, InstallerUsesColourOrMonochrome) {
    struct {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        int fg;
    } cases[] = {{{}, {}, 10}, {{"-b"}, {}, -1}, {{}, {{"NO_COLOR", "yes"}}, -1}};
    for (const auto &c : cases) {
        TempDir dir("install-console-e2e");
        PtyScreen term;
        start_script(term, dir, WELCOME_SCRIPT, c.args, c.env);
        ASSERT_TRUE(term.wait_for_text("Press a key")) << term.screen_text();
        EXPECT_EQ(term.row(0), "Welcome title");
        EXPECT_EQ(term.cell(0, 0).fg, c.fg);
        term.send("x");
        EXPECT_EQ(term.wait_exit(), 0);
    }
}

TEST(ConsoleE2e, KeySequencesAreDecoded) {
    struct {
        const char *bytes;
        const char *shown;
    } keys[] = {
        {"\033[A", "key 4800"},   {"\033OB", "key 5000"},   {"\033[C", "key 4D00"},
        {"\033OD", "key 4B00"},   {"\033[H", "key 4700"},   {"\033[1~", "key 4700"},
        {"\033[F", "key 4F00"},   {"\033[4~", "key 4F00"},  {"\033[2~", "key 5200"},
        {"\033[3~", "key 5300"},  {"\033[5~", "key 4900"},  {"\033[6~", "key 5100"},
        {"\033[Z", "key 0F00"},   {"\033OP", "key 3B00"},   {"\033[[A", "key 3B00"},
        {"\033[15~", "key 3F00"}, {"\033[21~", "key 4400"}, {"\033[23~", "key 8500"},
        {"\033[24~", "key 8600"}, {"\x7f", "key 0008"},     {"\x08", "key 0008"},
        {"\r", "key 000A"},       {"\n", "key 000A"},       {"\t", "key 0009"},
        {"\x01", "key 0001"},     {"\033", "key 001B"},     {"\xc3\xa9", "key 0082"},
        {"Z", "key 005A"},
    };
    for (const char *term_name : {"xterm-256color", "linux"}) {
        PtyScreen term;
        start_demo(term, {}, {{"TERM", term_name}});
        int shown = 0;
        for (const auto &k : keys) {
            term.send(k.bytes);
            // Each key adds one line; the area scrolls, so look at the last.
            ++shown;
            bool seen = term.wait_until([&] {
                int row = std::min(7 + shown - 1, 23);
                return term.row(row) == k.shown;
            }, 3000);
            EXPECT_TRUE(seen) << term_name << ": " << k.shown << "\n" << term.screen_text();
            if (!seen)
                break;
        }
        term.send("q");
        EXPECT_EQ(term.wait_exit(), 0);
    }
}

TEST(ConsoleE2e, CtrlCIsAKeyThatStopsAndClears) {
    PtyScreen term;
    start_demo(term, {});
    term.send("\x03");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(term.row(0), "");
    EXPECT_EQ(term.row(24), "");
    EXPECT_TRUE(term.terminal_restored());
}

TEST(ConsoleE2e, CursorPositionAndShapes) {
    PtyScreen term;
    start_demo(term, {});
    // After "Shown text" on row 2.
    EXPECT_EQ(term.cursor_row(), 2);
    EXPECT_EQ(term.cursor_column(), 10);
    EXPECT_TRUE(term.cursor_visible());

    term.send("b");
    EXPECT_TRUE(term.wait_until([&] { return !term.cursor_blink(); }));
    EXPECT_EQ(term.cursor_shape(), PTY_CURSOR_BLOCK);
    term.send("n");
    EXPECT_TRUE(term.wait_until([&] { return term.cursor_blink(); }));

    // The block shape is put back at the end.
    term.send("b");
    EXPECT_TRUE(term.wait_until([&] { return !term.cursor_blink(); }));
    term.send("x");
    ASSERT_TRUE(term.wait_for_text("key 0078"));
    EXPECT_EQ(term.cursor_row(), FIELD_ROW);
    EXPECT_EQ(term.cursor_column(), 12);
    term.send("q");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(term.cursor_blink());
    EXPECT_TRUE(term.cursor_visible());
    EXPECT_NE(term.output().find("\033[0 q"), std::string::npos);
}

TEST(ConsoleE2e, ScreenStaysAfterNormalEnd) {
    {
        PtyScreen term;
        start_demo(term, {});
        term.send("q");
        EXPECT_EQ(term.wait_exit(), 0);
        // The status line stood on the last row: the screen moves up one row
        // so that the shell's prompt gets a line of its own below it.
        EXPECT_EQ(term.row(FIELD_ROW - 1), "    Field");
        EXPECT_EQ(term.row(23), " <Space>=toggle between Yes and No, <Enter>=proceed, <Esc>=go back");
        EXPECT_EQ(term.cell(1, 0).fg, 10);
        EXPECT_EQ(term.row(24), "");
        EXPECT_EQ(term.cell(24, 0).bg, -1);
        EXPECT_EQ(term.cursor_row(), 24);
        EXPECT_EQ(term.cursor_column(), 0);
        EXPECT_TRUE(term.terminal_restored());
    }
    {
        // Nothing drawn: the banner stays, the cursor just below it.
        PtyScreen term;
        ASSERT_TRUE(term.start({CONSOLE_DEMO, "banner"}));
        EXPECT_EQ(term.wait_exit(), 0);
        EXPECT_EQ(term.row(0), "demo banner");
        EXPECT_EQ(term.cursor_row(), 1);
        EXPECT_EQ(term.cursor_column(), 0);
        EXPECT_TRUE(term.terminal_restored());
    }
}

TEST(ConsoleE2e, InstallerKeepsBannerOrLastScreen) {
    {
        // A script that draws nothing leaves the banner as it stood.
        TempDir dir("install-console-e2e");
        PtyScreen term;
        start_script(term, dir, "set x = \"1\"\n");
        EXPECT_EQ(term.wait_exit(), 0);
        EXPECT_EQ(term.row(0), "Kestov Install v2.3");
        EXPECT_TRUE(term.terminal_restored());
    }
    {
        TempDir dir("install-console-e2e");
        PtyScreen term;
        start_script(term, dir, "title \"Last\" newscreen show \"shown last\"\n");
        EXPECT_EQ(term.wait_exit(), 0);
        EXPECT_EQ(term.row(0), "Last");
        EXPECT_EQ(term.row(2), "shown last");
        EXPECT_EQ(term.cell(2, 0).fg, 10);
        // The prompt's line is the one below the last text, and it and the
        // rows below are in the terminal's own colours.
        EXPECT_EQ(term.cursor_row(), 3);
        EXPECT_EQ(term.cursor_column(), 0);
        for (int r = 3; r < 25; ++r)
            EXPECT_EQ(term.cell(r, 0).bg, -1) << r;
        EXPECT_TRUE(term.terminal_restored());
    }
}

TEST(ConsoleE2e, TerminalRestoredOnEveryWayOut) {
    struct {
        const char *name;
        const char *keys;  // after the demo is drawn; empty: a signal
        int sig;
        int code;
        const char *shown;  // on the screen after the end
        int prompt_row;     // where the shell's prompt goes
    } cases[] = {
        {"normal end", "q", 0, 0, "Shown text", 24},
        {"fatal on the screen", "f\r", 0, 1, "Press <Enter> to exit.", 24},
        {"fatal on standard error", "e", 0, 1, "demo message on standard error", 4},
        {"SIGTERM", "", SIGTERM, 128 + SIGTERM, "Shown text", 24},
        {"SIGHUP", "", SIGHUP, 128 + SIGHUP, "Shown text", 24},
    };
    for (const auto &c : cases) {
        PtyScreen term;
        start_demo(term, {});
        // The block cursor is showing when the end comes.
        term.send("b");
        ASSERT_TRUE(term.wait_until([&] { return !term.cursor_blink(); })) << c.name;
        if (c.sig)
            term.kill_program(c.sig);
        else
            term.send(c.keys);
        EXPECT_EQ(term.wait_exit(), c.code) << c.name << "\n" << term.screen_text();
        EXPECT_TRUE(term.terminal_restored()) << c.name;
        EXPECT_TRUE(term.cursor_blink()) << c.name;
        EXPECT_TRUE(term.cursor_visible()) << c.name;
        EXPECT_TRUE(term.contains(c.shown)) << c.name << "\n" << term.screen_text();
        // The shell's prompt starts a line of its own below the last text,
        // or below a message written at the cursor.
        EXPECT_EQ(term.cursor_row(), c.prompt_row) << c.name;
        EXPECT_EQ(term.cursor_column(), 0) << c.name;
        EXPECT_EQ(term.row(c.prompt_row), "") << c.name;
    }
}

// "\n%s\n" where the cursor is, after the shown text: nothing scrolls, and
// the title and the status line stay.
TEST(ConsoleE2e, FatalMessageOnStandardErrorIsWrittenAtTheCursor) {
    PtyScreen term;
    start_demo(term, {});
    term.send("e");
    EXPECT_EQ(term.wait_exit(), 1);
    EXPECT_EQ(term.row(0), "Demo title");
    EXPECT_EQ(term.row(2), "Shown text");
    EXPECT_EQ(term.row(3), "demo message on standard error");
    EXPECT_EQ(term.row(24), " <Space>=toggle between Yes and No, <Enter>=proceed, <Esc>=go back");
    EXPECT_EQ(term.cursor_row(), 4);
    EXPECT_EQ(term.cursor_column(), 0);
}

TEST(ConsoleE2e, RawTextStaysUntilTheScreenChanges) {
    PtyScreen term;
    start_demo(term, {});
    term.send("l");
    // The byte 0xB0 reaches the terminal untouched: alone it is no UTF-8.
    ASSERT_TRUE(term.wait_for_text("raw\ufffdtext")) << term.screen_text();
    term.send("x");
    ASSERT_TRUE(term.wait_for_text("key 0078"));
    EXPECT_FALSE(term.contains("raw"));
    EXPECT_EQ(term.row(0), "Demo title");
    term.send("q");
    EXPECT_EQ(term.wait_exit(), 0);
}

TEST(ConsoleE2e, ProgramRunsWithTheTerminalInItsNormalMode) {
    TempDir dir("install-console-e2e");
    PtyScreen term;
    start_script(term, dir,
                 "title \"T\" newscreen show \"before\"\n"
                 "exec \"stty -a >modes.txt; echo from the program\" \"\"\n"
                 "getkey \"after\"\n");
    ASSERT_TRUE(term.wait_for_text("after")) << term.screen_text();
    // The program wrote at the cursor, and its output stays.
    EXPECT_EQ(term.row(0), "T");
    EXPECT_EQ(term.row(2), "beforefrom the program");
    EXPECT_EQ(term.row(4), "after");
    term.send("x");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(term.terminal_restored());
    std::string modes = dir.read("modes.txt");
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
}

TEST(ConsoleE2e, NotATerminalIsRefused) {
    TempDir dir("install-console-e2e");
    dir.write("install.dat", WELCOME_SCRIPT);
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(err[0]);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err[1], 2);
        ::setenv("INSTALL_DRIVE_C", dir.path.c_str(), 1);
        if (::chdir(dir.path.c_str()) != 0)
            ::_exit(126);
        ::execl(INSTALL_BINARY, INSTALL_BINARY, "install.dat", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(err[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(err[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(text.find("standard input and output must be a terminal"), std::string::npos) << text;
}

}  // namespace
