// exec run in whole scripts: the shell it starts, where, and what the end of
// the command means for the installation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "console/screen.h"
#include "support/harness.h"

namespace {

struct ExecCase {
    const char *name;
    const char *script;
    const char *file;   // a file of the directory afterwards
    const char *holds;  // its bytes, or nullptr when it must be absent
};

// Each script runs in a fresh directory, drive C and the working directory.
void run_exec_cases(std::initializer_list<ExecCase> cases) {
    for (const ExecCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.mkdir("sub");
        RunResult r = run_script_text(dir, c.script, {ENTER});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_FALSE(r.keys_exhausted);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(screen_is_blank());  // a command's output is not the screen's
        if (c.holds)
            EXPECT_EQ(dir.read(c.file), c.holds);
        else
            EXPECT_FALSE(dir.exists(c.file));
    }
}

}  // namespace

TEST(ExecStatement, RunsTheShellInTheCurrentDirectory) {
    ScopedEnv no_comspec("COMSPEC", nullptr);
    run_exec_cases({
        {"command and arguments with one blank between, in the current directory",
         "cd \"c:\\sub\" exec \"echo\" \"made >out.txt\"", "sub/out.txt", "made\n"},
        {"empty arguments", "exec \"printf x>f\" \"\"", "f", "x"},
        {"a command that fails or is not found: the next statement runs",
         "exec \"false\" \"\" exec \"no-such-command-here\" \"2>/dev/null\" write \"c:\\after\" \"ok\"", "after",
         "ok"},
    });
    EXPECT_EQ(screen.progress_column, 0);
}

// exitcode holds the last command's exit status, as the shell's $? would:
// 128 + the signal's number for a signal. It is unset before the first exec.
TEST(ExecStatement, ExitcodeHoldsTheLastStatus) {
    ScopedEnv no_comspec("COMSPEC", nullptr);
    TempDir dir;
    RunResult r = run_script_text(dir,
                                  "if (exitcode == \"\") write \"c:\\none\" \"unset\" endif\n"
                                  "exec \"exit 3\" \"\" write \"c:\\three\" \"%exitcode%\"\n"
                                  "exec \"true\" \"\" if (exitcode == \"0\") write \"c:\\zero\" \"%exitcode%\" endif\n"
                                  "exec \"kill -TERM $$\" \"\" write \"c:\\term\" \"%exitcode%\"");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::pair<const char *, const char *> files[] = {
        {"none", "unset"}, {"three", "3"}, {"zero", "0"}, {"term", "143"}};
    for (const auto &[file, holds] : files)
        EXPECT_EQ(dir.read(file), holds) << file;
    EXPECT_EQ(var_or_unset("exitcode"), "143");
    TempDir fresh;
    run_script_text(fresh, "show \"x\"");
    EXPECT_EQ(var_or_unset("exitcode"), "<unset>");
}

TEST(ExecStatement, CtrlCThatEndsTheCommandStopsTheInstaller) {
    ScopedEnv no_comspec("COMSPEC", nullptr);
    run_exec_cases({
        {"the command ends by SIGINT: stopped as at a prompt",
         "show \"x\" exec \"kill -INT $$\" \"\" write \"c:\\after\" \"ok\"", "after", nullptr},
        {"by SIGQUIT likewise", "show \"x\" exec \"ulimit -c 0; kill -QUIT $$\" \"\" write \"c:\\after\" \"ok\"",
         "after", nullptr},
        {"a command that catches Ctrl-C and ends normally: the installation goes on",
         "exec \"trap 'exit 3' INT; kill -INT $$\" \"\" write \"c:\\after\" \"ok\"", "after", "ok"},
        {"another signal is a command that failed", "exec \"kill -TERM $$\" \"\" write \"c:\\after\" \"ok\"",
         "after", "ok"},
    });
}

TEST(ExecStatement, ShellThatCannotStart) {
    ScopedEnv comspec("COMSPEC", "/nonexistent/shell");
    TempDir dir;
    RunResult r = run_script_text(dir, "exec \"setup\" \"c:\\app\" write \"c:\\after\" \"x\"");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\r\nsetup: couldn't execute\r\n");
    EXPECT_FALSE(dir.exists("after"));
}

TEST(ExecStatement, ComspecNamesTheShell) {
    TempDir dir;
    // A shell of our own that records the arguments it was given.
    dir.write("shell", "#!/bin/sh\nprintf '%s|' \"$@\" > args.txt\n");
    ::chmod(dir.host("shell").c_str(), 0755);
    ScopedEnv comspec("COMSPEC", dir.host("shell").c_str());
    RunResult r = run_script_text(dir, "exec \"setup\" \"c:\\app\" exec \"again\" \"\"");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.read("args.txt"), "-c|again |");
}
