// A .run installs straight from itself through build/install: ./OUT and
// install OUT give what the directory gives, with no temporary directory at
// all; a damaged file fails its copy with the target as it was; what needs
// a host path on drive A is an error.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/e2e_support.h"
#include "support/temp_dir.h"

namespace {

const std::string INSTALL = INSTALL_BINARY;

// The tree below root as find lists it (the times of what the run made,
// directories and the file written, left out); the bytes by diff -r.
std::string tree(const TempDir &dir, const std::string &root) {
    return shell(dir, "cd '" + root + "' && find . -mindepth 1 \\( -type d -o -name seen \\) -printf '%y %m %p\\n' "
                      "-o -printf '%y %m %T@ %s %p %l\\n' | sort")
        .out;
}

// dir/dist: one copy of each kind (a file by a name in another case, a
// wildcard, a tree with a link and an empty directory), and a file shown.
void make_distribution(const TempDir &dir) {
    dir.write("dist/install.dat",
              "copy \"%fromdisk%:\\ONE.TXT\" \"c:\\app\"\n"
              "copy \"%fromdisk%:\\doc\\*.md\" \"c:\\app\\doc\"\n"
              "copy \"%fromdisk%:\\pkg\" \"c:\\app\\pkg\" \"tree\"\n"
              "if (exists \"a:\\PKG\\bin\\tool\") write \"c:\\app\\seen\" \"tool there\" endif\n");
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += "line " + std::to_string(i) + "\n";
    dir.write("dist/one.txt", lines);
    dir.write("dist/doc/a.md", "alpha\n");
    dir.write("dist/doc/b.md", "MARKER-OF-B " + lines);
    dir.write("dist/doc/c.txt", "not copied\n");
    dir.write("dist/pkg/bin/tool", "#!/bin/sh\necho tool\n");
    dir.mkdir("dist/pkg/empty");
    ASSERT_EQ(shell(dir, "chmod 750 dist/pkg/bin/tool && ln -s bin/tool dist/pkg/link && "
                         "touch -d @1700000000 dist/one.txt dist/doc/a.md && : > answers.txt")
                  .code,
              0);
}

}  // namespace

// The same script from the directory, from ./OUT (zstd) and from install
// OUT (stored) installs the same tree, with TMPDIR naming no directory.
TEST(RunInPlaceE2e, InstallsAsTheDirectoryDoes) {
    TempDir dir("install-run-e2e");
    make_distribution(dir);
    ASSERT_EQ(shell(dir, "'" + INSTALL + "' --pack dist z.run >/dev/null").code, 0);
    ASSERT_EQ(shell(dir, "'" + INSTALL + "' --compress none --pack dist s.run >/dev/null").code, 0);
    const std::string env = "TMPDIR=/nonexistent ";
    const struct {
        const char *what;
        std::string command;
    } runs[] = {
        {"directory", env + "INSTALL_DRIVE_C=c0 '" + INSTALL + "' --no-journal --answers answers.txt dist/install.dat"},
        {"./z.run", env + "INSTALL_DRIVE_C=c1 ./z.run --no-journal --answers answers.txt"},
        {"install s.run", env + "INSTALL_DRIVE_C=c2 '" + INSTALL + "' --no-journal --answers answers.txt s.run"},
    };
    int n = 0;
    for (const auto &run : runs) {
        ASSERT_EQ(shell(dir, "mkdir c" + std::to_string(n++)).code, 0);
        Shell result = shell(dir, run.command + " </dev/null");
        EXPECT_EQ(result.code, 0) << run.what << "\n" << result.out;
    }
    std::string expected = tree(dir, "c0");
    EXPECT_NE(expected.find("./app/pkg/link bin/tool"), std::string::npos) << expected;
    EXPECT_NE(expected.find("./app/seen"), std::string::npos) << expected;
    EXPECT_EQ(expected.find("c.txt"), std::string::npos) << expected;
    EXPECT_EQ(tree(dir, "c1"), expected);
    EXPECT_EQ(tree(dir, "c2"), expected);
    EXPECT_EQ(shell(dir, "diff -r c0 c1 && diff -r c0 c2").code, 0);
    // INSTALL_DRIVE_A set by the person is drive A instead of the payload.
    ASSERT_EQ(shell(dir, "mkdir c3 && cp -a dist other && echo changed > other/one.txt && "
                         "(cd other && sha256sum install.dat one.txt doc/* pkg/bin/tool > SHA256SUMS)")
                  .code,
              0);
    Shell other = shell(dir, env + "INSTALL_DRIVE_A=other INSTALL_DRIVE_C=c3 ./z.run --no-journal --answers answers.txt");
    EXPECT_EQ(other.code, 0) << other.out;
    EXPECT_EQ(shell(dir, "cat c3/app/ONE.TXT").out, "changed\n");
}

// A byte changed in a stored file: the run stops at its copy, the target
// keeps its old contents, and no temporary file is left beside it.
TEST(RunInPlaceE2e, DamagedFileFailsItsCopyAndLeavesTheTarget) {
    TempDir dir("install-run-e2e");
    make_distribution(dir);
    ASSERT_EQ(shell(dir, "'" + INSTALL + "' --compress none --pack dist s.run >/dev/null").code, 0);
    // The first byte of doc/b.md's contents, found by its marker.
    Shell at = shell(dir, "grep -obUa MARKER-OF-B s.run | head -1 | cut -d: -f1");
    ASSERT_FALSE(at.out.empty());
    ASSERT_EQ(shell(dir, "printf Z | dd of=s.run bs=1 seek=" + at.out.substr(0, at.out.size() - 1) +
                             " conv=notrunc 2>/dev/null && mkdir -p c/app/doc && echo old > c/app/doc/b.md")
                  .code,
              0);
    for (const std::string &runner : {std::string("./s.run"), "'" + INSTALL + "'"}) {
        std::string named = runner == "./s.run" ? "" : " s.run";
        Shell run = shell(dir, "TMPDIR=/nonexistent INSTALL_DRIVE_C=c " + runner +
                                   " --no-journal --answers answers.txt" + named + " </dev/null");
        EXPECT_EQ(run.code, 1) << runner << "\n" << run.out;
        EXPECT_NE(run.out.find("doc\\b.md is damaged"), std::string::npos) << run.out;
        EXPECT_EQ(shell(dir, "cat c/app/doc/b.md").out, "old\n") << runner;
        EXPECT_TRUE(temp_files_in(dir.host("c/app/doc")).empty()) << runner;
        EXPECT_FALSE(dir.exists("c/app/pkg")) << runner;  // nothing after it ran
    }
}

// What needs drive A on the system is a clear error of its statement, and
// --check warns of it before the run.
TEST(RunInPlaceE2e, WhatNeedsAHostPathOnDriveAIsAnError) {
    const struct {
        const char *script;
        const char *said;
        bool warned = true;  // --check tells of it
    } cases[] = {
        {"cd \"a:\\pkg\"\n", "drive A is inside the one-file distribution"},
        {"set t = \"a:\\pkg\\bin\\tool\"\nexec \"%t:host%\" \"\"\n", "inside a one-file distribution: it has no host path"},
        {"copy \"a:\\one.txt\" \"a:\\two.txt\"\n", "two.txt", false},
    };
    for (const auto &c : cases) {
        TempDir dir("install-run-e2e");
        make_distribution(dir);
        dir.write("dist/install.dat", c.script);
        ASSERT_EQ(shell(dir, "rm dist/SHA256SUMS 2>/dev/null; '" + INSTALL + "' --pack dist z.run >/dev/null && mkdir c")
                      .code,
                  0);
        Shell check = shell(dir, "./z.run --check");
        EXPECT_EQ(check.out.find("drive A") != std::string::npos, c.warned) << c.script << check.out;
        Shell run = shell(dir, "INSTALL_DRIVE_C=c ./z.run --no-journal --answers answers.txt </dev/null");
        EXPECT_EQ(run.code, 1) << c.script << run.out;
        EXPECT_NE(run.out.find(c.said), std::string::npos) << c.script << run.out;
        EXPECT_EQ(shell(dir, "ls -A c").out, "") << c.script;
    }
}

// A signed .run: its signature and script are checked from the payload
// before anything runs; another key is refused with nothing changed.
TEST(RunInPlaceE2e, SignedRunIsCheckedBeforeItRuns) {
    if (std::system("minisign -v >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "minisign is not installed (Debian's minisign package; scripts/deps.sh)";
    TempDir dir("install-run-e2e");
    make_distribution(dir);
    ASSERT_EQ(shell(dir, "minisign -G -W -p k.pub -s k.key >/dev/null && minisign -G -W -p o.pub -s o.key >/dev/null && "
                         "(cd dist && find . -type f ! -name SHA256SUMS | sed 's|^./||' | sort | xargs sha256sum > SHA256SUMS"
                         " && minisign -S -s ../k.key -m SHA256SUMS >/dev/null) && "
                         "'" + INSTALL + "' --pack dist z.run >/dev/null && mkdir c d")
                  .code,
              0);
    Shell good = shell(dir, "TMPDIR=/nonexistent INSTALL_DRIVE_C=c ./z.run --no-journal --key k.pub --answers answers.txt "
                            "</dev/null");
    EXPECT_EQ(good.code, 0) << good.out;
    EXPECT_TRUE(dir.exists("c/app/pkg/link"));
    Shell other = shell(dir, "INSTALL_DRIVE_C=d '" + INSTALL + "' --no-journal --key o.pub --answers answers.txt z.run "
                             "</dev/null");
    EXPECT_EQ(other.code, 1) << other.out;
    EXPECT_NE(other.out.find("A:\\SHA256SUMS"), std::string::npos) << other.out;
    EXPECT_EQ(shell(dir, "ls -A d").out, "");
}
