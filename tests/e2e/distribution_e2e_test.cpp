// A distribution as it is shipped: a directory holding install, install.dat
// and the files, run as ./install with no drive mapped but the target; the
// script named by a relative path; the static build, checking the files
// against a SHA256SUMS.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

// Copies the files of the distribution. The line of CP437 box-drawing
// bytes shows only where the locale was loaded (UTF-8 output).
const char SCRIPT[] =
    "title \"Dist\" newscreen show \"\xC4\xC4\xC4\"\n"
    "copy \"%fromdisk%:\\*.*\" \"c:\\got\"\n"
    "show \"from %fromdisk%: done\" getkey \"press\"\n";

// Every INSTALL_DRIVE_* removed from the environment.
std::vector<std::string> all_drive_variables() {
    std::vector<std::string> names;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        names.push_back(std::string("INSTALL_DRIVE_") + letter);
    return names;
}

// dir/dist: install.dat and two files, with the program copied in when asked.
void make_distribution(const TempDir &dir, bool with_program) {
    dir.write("dist/install.dat", SCRIPT);
    dir.write("dist/one.txt", "first");
    dir.write("dist/two.txt", "second");
    dir.mkdir("target");
    dir.mkdir("elsewhere");
    if (with_program)
        std::filesystem::copy_file(INSTALL_BINARY, dir.host("dist/install"));
}

// Runs the script to its key press; the files it copied must be in target/got.
void run_and_expect_copies(PtyScreen &term, const TempDir &dir) {
    ASSERT_TRUE(term.wait_for_text("press")) << term.screen_text();
    EXPECT_TRUE(term.contains("from A: done"));
    EXPECT_TRUE(term.contains("\u2500\u2500\u2500")) << term.screen_text();
    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(dir.read("target/got/one.txt"), "first");
    EXPECT_EQ(dir.read("target/got/two.txt"), "second");
    EXPECT_TRUE(dir.exists("target/got/install.dat"));
    EXPECT_TRUE(term.terminal_restored());
}

}  // namespace

TEST(DistributionE2e, ShippedDirectoryRunsAsDotInstall) {
    TempDir dir("install-dist-e2e");
    make_distribution(dir, true);
    PtyScreen term;
    std::vector<std::string> unset = all_drive_variables();
    unset.erase(unset.begin() + 2);  // C is set below
    ASSERT_TRUE(term.start({"./install"}, {{"INSTALL_DRIVE_C", dir.host("target")}}, dir.host("dist"), unset));
    run_and_expect_copies(term, dir);
}

TEST(DistributionE2e, ScriptNamedFromOutsideEveryDrive) {
    TempDir dir("install-dist-e2e");
    make_distribution(dir, false);
    PtyScreen term;
    std::vector<std::string> unset = all_drive_variables();
    unset.erase(unset.begin() + 2);
    ASSERT_TRUE(term.start({INSTALL_BINARY, "../dist/install.dat"}, {{"INSTALL_DRIVE_C", dir.host("target")}},
                           dir.host("elsewhere"), unset));
    run_and_expect_copies(term, dir);
}

// One file with no shared libraries that runs a script on a terminal.
TEST(DistributionE2e, StaticBuildRunsAScript) {
#ifndef STATIC_INSTALL_BINARY
    GTEST_SKIP() << "no static build: libncursesw.a and libtinfo.a (libncurses-dev) or libcrypto.a "
                    "(libssl-dev) were not found, or the sanitizers are on";
#else
    std::string ldd;
    if (FILE *pipe = ::popen("ldd " STATIC_INSTALL_BINARY " 2>&1", "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, pipe))
            ldd += buf;
        ::pclose(pipe);
    }
    EXPECT_NE(ldd.find("not a dynamic executable"), std::string::npos) << ldd;
    TempDir dir("install-dist-e2e");
    make_distribution(dir, false);
    std::filesystem::copy_file(STATIC_INSTALL_BINARY, dir.host("dist/install"));
    // With a manifest as the distributor's guide writes it: every file copied
    // is hashed by the libcrypto linked in, by the second reader ahead of
    // the copy.
    std::string sums = "cd '" + dir.host("dist") + "' && sha256sum install install.dat one.txt two.txt > SHA256SUMS";
    ASSERT_EQ(std::system(sums.c_str()), 0);
    PtyScreen term;
    std::vector<std::string> unset = all_drive_variables();
    unset.erase(unset.begin() + 2);
    ASSERT_TRUE(term.start({"./install"}, {{"INSTALL_DRIVE_C", dir.host("target")}}, dir.host("dist"), unset));
    run_and_expect_copies(term, dir);
#endif
}
