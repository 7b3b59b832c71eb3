// The file statements on a pseudo-terminal: a copy line with its dots, and
// exec handing the terminal to a command in its normal mode and back.
#include <gtest/gtest.h>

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

}  // namespace

TEST(FilesE2e, CopyShowsItsLineAndDots) {
    TempDir dir("install-files-e2e");
    std::string bytes(100000, 'z');  // 13 blocks: 6 dots
    dir.write("src/big.bin", bytes);
    PtyScreen term;
    start(term, dir, "title \"Copy\" newscreen copy \"c:\\src\\big.bin\" \"c:\\dst\" getkey \"done\"");
    ASSERT_TRUE(term.wait_for_text("done"));
    EXPECT_EQ(term.row(1), "Making directory c:\\dst");
    EXPECT_EQ(term.row(2), "Copying c:\\src\\big.bin         to c:\\dst\\big.bin ......");
    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(dir.read("dst/big.bin"), bytes);
    EXPECT_TRUE(term.terminal_restored());
}

TEST(FilesE2e, ExecHandsTheTerminalOverAndTakesItBack) {
    TempDir dir("install-files-e2e");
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
    // Taken back, the screen is drawn again in full.
    EXPECT_EQ(term.row(0), "Exec");
    EXPECT_EQ(term.row(2), "before");
    EXPECT_FALSE(term.contains("CHILD-WAS-HERE"));
    EXPECT_EQ(term.row(4), "after");
    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(term.terminal_restored());
}

TEST(FilesE2e, ExecOfAShellThatCannotStart) {
    TempDir dir("install-files-e2e");
    PtyScreen term;
    start_script(term, dir, "newscreen show \"x\" exec \"setup\" \"c:\\app\"", {},
                 {{"COMSPEC", "/nonexistent/shell"}});
    EXPECT_EQ(term.wait_exit(), 1);
    EXPECT_TRUE(term.contains("setup: couldn't execute"));
    EXPECT_TRUE(term.terminal_restored());
}

// The demo distribution with every suggested answer taken: it installs into
// drive C, a fresh directory, as run.sh starts it.
TEST(FilesE2e, DemoInstallsIntoTheChosenDirectory) {
    TempDir target("install-files-e2e");
    PtyScreen term;
    ASSERT_TRUE(term.start({INSTALL_BINARY, "a:", "c:"},
                           {{"INSTALL_DRIVE_A", EXAMPLES_DIR}, {"INSTALL_DRIVE_C", target.path}}, target.path,
                           {"COMSPEC"}));
    const std::string last_screen = "demo has finished on drive C:.";
    bool saw_dots = false, saw_setup_log = false;
    ASSERT_TRUE(enter_until(term, last_screen, 80, [&] {
        saw_dots = saw_dots || term.contains("to C:\\KESTOV\\kestov.dat ...");
        saw_setup_log = saw_setup_log || term.contains("Setup complete.");
    })) << term.screen_text();
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(saw_dots);
    EXPECT_TRUE(saw_setup_log);
    EXPECT_EQ(target.read("KESTOV/kestov.dat").size(), 55000u);
    EXPECT_EQ(target.read("KESTOV/kestov.ini"), "[Kestov]\r\nversion=2.3\r\nmanuals=Yes\r\n");
    EXPECT_EQ(target.read("KESTOV/version.txt"), "2.3 Kestov Demo");
    EXPECT_NE(target.read("KESTOV/setup.log").find("Setup complete."), std::string::npos);
    EXPECT_FALSE(target.exists("KESTOV/setup.tmp"));
    EXPECT_EQ(target.read("KESTOV/DOCS/manual.txt").substr(0, 22), "Kestov Demo 2.3 - Manu");
    EXPECT_TRUE(target.exists("KESTOV/DOCS/tutorial.txt"));
    EXPECT_TRUE(target.exists("KESTOV/DOCS/readme.txt"));
    EXPECT_TRUE(term.terminal_restored());
}
