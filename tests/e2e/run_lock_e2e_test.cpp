// One run at a time into the same drive C: a second one waits, saying for
// what, or, unattended, fails at once before any change.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

// Runs until it is killed, once it has written its first file.
const char FIRST[] = "write \"c:\\first.txt\" \"1\" exec \"echo\" \"first running; sleep 60\"";

PlainRun second_run(const TempDir &dir, const std::vector<std::string> &options) {
    dir.write("second.dat", "write \"c:\\second.txt\" \"2\"");
    std::vector<std::string> args = options;
    args.push_back(dir.host("second.dat"));
    return run_without_terminal(args, dir.path, {{"INSTALL_DRIVE_C", dir.path}});
}

}  // namespace

TEST(RunLockE2e, ASecondRunIntoTheSameTreeWaitsOrFailsUnattended) {
    TempDir dir("install-lock-e2e"), other("install-lock-e2e");
    PtyScreen first;
    start_script(first, dir, FIRST, {}, {}, {"COMSPEC"});
    ASSERT_TRUE(first.wait_for_text("first running")) << first.screen_text();

    // Unattended: exit code 1 at once, nothing written.
    dir.write("answers.txt", "");
    PlainRun run = second_run(dir, {"--answers", dir.host("answers.txt")});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("Another installation into " + dir.path + " is running"), std::string::npos) << run.err;
    EXPECT_FALSE(dir.exists("second.txt"));

    // Another tree is not held up.
    other.write("answers.txt", "");
    run = second_run(other, {"--answers", other.host("answers.txt")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(other.exists("second.txt"));

    // On a terminal the second run says what it waits for, and goes on
    // once the first has ended.
    PtyScreen second;
    dir.write("second.dat", "write \"c:\\second.txt\" \"2\" show \"second done\"");
    second.start({INSTALL_BINARY, "--plain", dir.host("second.dat")}, {{"INSTALL_DRIVE_C", dir.path}});
    ASSERT_TRUE(second.wait_for_text("Waiting for the other installation into " + dir.path)) << second.screen_text();
    EXPECT_FALSE(dir.exists("second.txt"));
    first.kill_program(SIGTERM);
    first.wait_exit(20000);
    // The first run did not finish: the second names it and waits for Enter.
    ASSERT_TRUE(second.wait_for_text("Press Enter to go on", 20000)) << second.screen_text();
    second.send("\r");
    EXPECT_TRUE(second.wait_for_text("second done", 20000)) << second.screen_text();
    EXPECT_EQ(dir.read("second.txt"), "2");
}
