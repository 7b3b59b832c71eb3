// exec on a pseudo-terminal: the command gets the terminal in its normal
// mode and gives it back, Ctrl-C and Ctrl-Z reach it, and a signal to the
// installer leaves no command running.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

// COMSPEC is dropped so that exec runs /bin/sh.
void start(PtyScreen &term, const TempDir &dir, const std::string &script) {
    start_script(term, dir, script, {}, {}, {"COMSPEC"});
}

// Whether the words of stty -a hold word exactly.
bool has_word(const std::string &text, const std::string &word) {
    std::string padded = " " + text + " ";
    for (char &c : padded)
        if (c == '\n' || c == ';' || c == '\t')
            c = ' ';
    return padded.find(" " + word + " ") != std::string::npos;
}

// The terminal's foreground process group as the process sees it.
pid_t foreground_group(pid_t pid) {
    long group = 0;
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return 0;
    (void)!std::fscanf(f, "%*d %*s %*c %*d %*d %*d %*d %ld", &group);
    std::fclose(f);
    return static_cast<pid_t>(group);
}

// Whether the command's process group has the terminal, so that a key
// that makes a signal reaches the command. (Its first output can come
// before the installer has handed the terminal over.)
bool command_has_terminal(const PtyScreen &term) {
    pid_t group = foreground_group(term.pid());
    return process_state(term.pid()) != 'T' && group > 0 && group != term.pid();
}

}  // namespace

TEST(ExecE2e, SigtermDuringExecLeavesNoCommandRunning) {
    TempDir dir("install-exec-e2e");
    PtyScreen term;
    start(term, dir, "newscreen show \"x\" exec \"sleep\" \"30 & echo $! > sleep.pid; wait\"");
    ASSERT_TRUE(term.wait_until([&] { return dir.read("sleep.pid").find('\n') != std::string::npos; }));
    pid_t sleeper = std::stoi(dir.read("sleep.pid"));
    ASSERT_FALSE(process_gone(sleeper));
    term.kill_program(SIGTERM);
    EXPECT_EQ(term.wait_exit(), 128 + SIGTERM);
    EXPECT_TRUE(term.wait_until([&] { return process_gone(sleeper); }));
    if (!process_gone(sleeper))
        ::kill(sleeper, SIGKILL);
    EXPECT_TRUE(term.terminal_restored());
}

// The command's shell ends by SIGTERM, but what it started ignores the
// signal: the whole group is waited for, killed after the grace, and none
// of it outlives the installer.
TEST(ExecE2e, SigtermDuringExecEndsTheCommandsWholeGroup) {
    TempDir dir("install-files-e2e");
    dir.write("deaf.sh", "trap '' TERM HUP\nsleep 30 &\necho $$ $! > pids\nwait\n");
    PtyScreen term;
    start(term, dir, "newscreen show \"x\" exec \"sh deaf.sh;\" \"true\"");
    ASSERT_TRUE(term.wait_until([&] { return dir.read("pids").find('\n') != std::string::npos; }));
    pid_t deaf = 0, sleeper = 0;
    ASSERT_EQ(std::sscanf(dir.read("pids").c_str(), "%d %d", &deaf, &sleeper), 2);
    term.kill_program(SIGTERM);
    EXPECT_EQ(term.wait_exit(20000), 128 + SIGTERM);
    EXPECT_TRUE(process_gone(deaf));
    EXPECT_TRUE(process_gone(sleeper));
    for (pid_t pid : {deaf, sleeper})
        if (!process_gone(pid))
            ::kill(pid, SIGKILL);
    EXPECT_TRUE(term.terminal_restored());
}

TEST(ExecE2e, CtrlCThatEndsACommandStopsTheInstaller) {
    TempDir dir("install-exec-e2e");
    PtyScreen term;
    start(term, dir,
          "title \"Exec\" newscreen show \"before\" exec \"echo\" \"READY; sleep 30\" show \"after\" getkey \"k\"");
    ASSERT_TRUE(term.wait_for_text("READY"));
    ASSERT_TRUE(term.wait_until([&] { return command_has_terminal(term); }));
    term.send("\x03");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_FALSE(term.contains("before")) << "the screen is cleared";
    EXPECT_FALSE(term.contains("after"));
    EXPECT_TRUE(term.terminal_restored());
}

// Ctrl-Z stops the command and the installer as one job; continued, the
// command has the terminal again, so Ctrl-C still reaches it.
TEST(ExecE2e, CtrlZDuringExecStopsCommandAndInstallerTogether) {
    TempDir dir("install-exec-e2e");
    PtyScreen term;
    start(term, dir, "newscreen show \"before\" exec \"echo\" \"READY; sleep 30\" show \"after\" getkey \"k\"");
    ASSERT_TRUE(term.wait_for_text("READY"));
    ASSERT_TRUE(term.wait_until([&] { return command_has_terminal(term); }));
    term.send("\x1a");
    ASSERT_TRUE(term.wait_until([&] { return process_state(term.pid()) == 'T'; }));
    term.kill_program(SIGCONT);
    // Going on, the installer hands the terminal back to the command.
    ASSERT_TRUE(term.wait_until([&] { return command_has_terminal(term); }));
    term.send("\x03");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_FALSE(term.contains("after"));
    EXPECT_TRUE(term.terminal_restored());
}

TEST(ExecE2e, HandsTheTerminalOverAndTakesItBack) {
    TempDir dir("install-exec-e2e");
    PtyScreen term;
    start(term, dir,
          "title \"Exec\" newscreen show \"before\"\n"
          "exec \"stty\" \"-a > modes.txt; printf CHILD-WAS-HERE\"\n"
          "show \"after\" getkey \"press\"\n");
    ASSERT_TRUE(term.wait_for_text("press"));
    // The command ran with echo and line editing on: the terminal's normal mode.
    std::string modes = dir.read("modes.txt");
    EXPECT_TRUE(has_word(modes, "icanon")) << modes;
    EXPECT_TRUE(has_word(modes, "echo")) << modes;
    // Taken back, the screen is not drawn again: the output stays.
    EXPECT_EQ(term.row(0), "Exec");
    EXPECT_EQ(term.row(2), "beforeCHILD-WAS-HERE");
    EXPECT_EQ(term.row(4), "after");
    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(term.terminal_restored());
}

TEST(ExecE2e, AShellThatCannotStart) {
    TempDir dir("install-exec-e2e");
    PtyScreen term;
    start_script(term, dir, "newscreen show \"x\" exec \"setup\" \"c:\\app\"", {},
                 {{"COMSPEC", "/nonexistent/shell"}});
    EXPECT_EQ(term.wait_exit(), 1);
    EXPECT_TRUE(term.contains("setup: couldn't execute"));
    EXPECT_TRUE(term.terminal_restored());
}

// What a command prints stays until the script's own drawing covers it:
// rows the script writes afterwards are drawn whole, the others keep the
// output, and the next screen clears it all; on a terminal without an
// alternate screen (linux) too.
TEST(ExecE2e, CommandOutputStaysUntilTheScriptDrawsOverIt) {
    for (const char *type : {"xterm-256color", "linux"}) {
        SCOPED_TRACE(type);
        TempDir dir("install-exec-e2e");
        PtyScreen term;
        start_script(term, dir,
                     "title \"T\" newscreen show \"before\"\n"
                     "exec \"printf\" \"'RESULT LINE\\nsecond line\\nthird line'\"\n"
                     "show \"prompt\" getkey \"after\"\n"
                     "newscreen getkey \"next\"\n",
                     {}, {{"TERM", type}}, {"COMSPEC"});
        ASSERT_TRUE(term.wait_for_text("after")) << term.screen_text();
        EXPECT_EQ(term.row(0), "T");
        EXPECT_EQ(term.row(2), "beforeRESULT LINE");
        // show writes its row whole, over the output's third line; the row it
        // skips keeps the second.
        EXPECT_EQ(term.row(3), "second line");
        EXPECT_EQ(term.row(4), "prompt");
        EXPECT_EQ(term.row(6), "after");
        term.send("x");
        ASSERT_TRUE(term.wait_for_text("next")) << term.screen_text();
        EXPECT_FALSE(term.contains("RESULT LINE")) << term.screen_text();
        EXPECT_FALSE(term.contains("second line")) << term.screen_text();
        term.send("x");
        EXPECT_EQ(term.wait_exit(), 0);
        EXPECT_TRUE(term.terminal_restored());
    }
}

// A command run before anything is drawn: its output stays beside the
// banner.
TEST(ExecE2e, OutputOfACommandBeforeTheFirstScreenStays) {
    TempDir dir("install-exec-e2e");
    PtyScreen term;
    start(term, dir, "exec \"echo\" \"FIRST OUTPUT\" show \"shown\" getkey \"key\"\n");
    ASSERT_TRUE(term.wait_for_text("key")) << term.screen_text();
    EXPECT_TRUE(term.contains("FIRST OUTPUT")) << term.screen_text();
    EXPECT_TRUE(term.contains("Kestov Install")) << term.screen_text();
    term.send("x");
    EXPECT_EQ(term.wait_exit(), 0);
}
