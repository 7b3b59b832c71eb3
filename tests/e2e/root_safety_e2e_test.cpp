// Run as root, the installer changes nothing that another user can steer:
// a link on the way to what it writes is followed only when root (or the
// user running it) made it in a directory root owns. The other user is
// `nobody`, through setpriv; without root or setpriv the tests are skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/e2e_support.h"
#include "support/temp_dir.h"

namespace {

const char *const AS_NOBODY = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";

// Runs a shell command line as nobody; true when it succeeded.
bool as_nobody(const std::string &line) {
    std::string command = std::string(AS_NOBODY) + "sh -c '" + line + "'";
    return std::system(command.c_str()) == 0;
}

bool can_switch_to_nobody() { return ::geteuid() == 0 && as_nobody("true"); }

#define SKIP_UNLESS_NOBODY_CAN_RUN()                                                                   \
    if (!can_switch_to_nobody())                                                                     \
    GTEST_SKIP() << "needs root and setpriv to act as nobody; not run"

// A distribution in dist/ (drive A) and a target tree in c/ (drive C):
// a root directory that anyone may write but is not sticky (shared), a
// sticky one (sticky), and root's own files in victim/.
struct Tree {
    TempDir t{"install-root-safety"};
    Tree() {
        ::chmod(t.path.c_str(), 0755);
        t.write("dist/readme.txt", "new");
        t.mkdir("c/shared");
        ::chmod(t.host("c/shared").c_str(), 0777);
        t.mkdir("c/sticky");
        ::chmod(t.host("c/sticky").c_str(), 01777);
        t.write("c/victim/readme.txt", "root's own");
        ::chmod(t.host("c/victim/readme.txt").c_str(), 0600);
        ::chmod(t.host("c").c_str(), 0755);
    }
    PlainRun run(const std::string &script) const {
        t.write("dist/install.dat", script);
        return run_without_terminal({"--plain", t.host("dist/install.dat")}, t.path,
                                    {{"INSTALL_DRIVE_A", t.host("dist")}, {"INSTALL_DRIVE_C", t.host("c")}});
    }
    // What the run said, in lower case: messages name paths as given.
    static std::string said(const PlainRun &run) {
        std::string text = run.out + run.err;
        for (char &c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    mode_t mode(const std::string &relative) const {
        struct stat st;
        return ::lstat(t.host(relative).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

}  // namespace

// (a) nobody swaps the directory root has just made for a link to root's
// files, between the statement that makes it and the one that writes into
// it: every kind of change is refused, naming the path, and root's files
// stay as they were.
TEST(RootSafetyE2e, ALinkSwappedInByAnotherUserIsNotFollowed) {
    SKIP_UNLESS_NOBODY_CAN_RUN();
    struct Case {
        const char *statement;
        const char *message;  // "" for delete, which says nothing when it cannot
    } cases[] = {
        {"copy \"a:\\readme.txt\" \"c:\\shared\\app\"", "can't create c:\\shared\\app\\readme.txt"},
        {"write \"c:\\shared\\app\\readme.txt\" \"theirs\"", "can't create c:\\shared\\app\\readme.txt"},
        {"mkdir \"c:\\shared\\app\\sub\"", "can't create directory c:\\shared\\app\\sub"},
        {"delete \"c:\\shared\\app\\readme.txt\"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        Tree tree;
        std::string shared = tree.t.host("c/shared");
        std::string swap = std::string(AS_NOBODY) + "sh -c 'mv " + shared + "/app " + shared + "/app.old && ln -s " +
                           tree.t.host("c/victim") + " " + shared + "/app'";
        PlainRun run = tree.run("mkdir \"c:\\shared\\app\"\nexec \"" + swap + "\" \"\"\n" + c.statement + "\n");
        ASSERT_TRUE(tree.t.exists("c/shared/app.old")) << run.out << run.err;
        EXPECT_EQ(tree.t.read("c/victim/readme.txt"), "root's own");
        EXPECT_EQ(tree.mode("c/victim/readme.txt"), 0600u);
        EXPECT_FALSE(tree.t.exists("c/victim/sub"));
        if (*c.message) {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_NE(Tree::said(run).find(c.message), std::string::npos) << run.out << run.err;
        }
    }
}

// (b) After a finished install into a directory that anyone may write,
// nobody swaps it for a link to root's directories of the same shape:
// --uninstall removes nothing there (neither the files nor the empty
// directories), and says what it could not reach.
TEST(RootSafetyE2e, UninstallFollowsNoLinkAnotherUserSwappedIn) {
    SKIP_UNLESS_NOBODY_CAN_RUN();
    Tree tree;
    tree.t.mkdir("j");
    ::chmod(tree.t.host("j").c_str(), 0700);
    std::string journal = tree.t.host("j/run.journal");
    tree.t.write("dist/install.dat", "mkdir \"c:\\shared\\app\\sub\\deep\"\ncopy \"a:\\readme.txt\" \"c:\\shared\\app\"\n");
    PlainRun install = run_without_terminal({"--plain", "--journal", journal, tree.t.host("dist/install.dat")},
                                            tree.t.path,
                                            {{"INSTALL_DRIVE_A", tree.t.host("dist")}, {"INSTALL_DRIVE_C", tree.t.host("c")}});
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    // Root's own directories elsewhere, shaped as the installation was.
    tree.t.mkdir("c/victim/sub/deep");
    std::string shared = tree.t.host("c/shared");
    ASSERT_TRUE(as_nobody("mv " + shared + "/app " + shared + "/app.old && ln -s " + tree.t.host("c/victim") + " " +
                          shared + "/app"));
    PlainRun uninstall = run_without_terminal({"--uninstall", journal}, tree.t.path);
    EXPECT_TRUE(tree.t.exists("c/victim/sub/deep")) << uninstall.out << uninstall.err;
    EXPECT_EQ(tree.t.read("c/victim/readme.txt"), "root's own");
    EXPECT_TRUE(tree.t.exists("c/shared/app.old/readme.txt"));
}

// (c) A tree that nobody laid out beforehand in a sticky directory, with
// a link where root's file goes: root's file elsewhere is not written.
TEST(RootSafetyE2e, AnotherUsersLinkInTheirOwnTreeIsNotFollowed) {
    SKIP_UNLESS_NOBODY_CAN_RUN();
    Tree tree;
    std::string app = tree.t.host("c/sticky/app");
    ASSERT_TRUE(as_nobody("mkdir " + app + " && ln -s ../../victim/readme.txt " + app + "/readme.txt"));
    PlainRun run = tree.run("copy \"a:\\readme.txt\" \"c:\\sticky\\app\"\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(Tree::said(run).find("can't create c:\\sticky\\app\\readme.txt"), std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(tree.t.read("c/victim/readme.txt"), "root's own");
    EXPECT_EQ(tree.mode("c/victim/readme.txt"), 0600u);
}

// An administrator's link, made by root in root's directory, absolute
// (/opt/app -> /data/app): followed, on the way and at the file's name.
TEST(RootSafetyE2e, RootsOwnLinksAreFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root; not run";
    Tree tree;
    tree.t.mkdir("c/opt");
    tree.t.write("c/data/app/old.txt", "old");
    ASSERT_EQ(::symlink(tree.t.host("c/data/app").c_str(), tree.t.host("c/opt/app").c_str()), 0);
    ASSERT_EQ(::symlink("old.txt", tree.t.host("c/data/app/readme.txt").c_str()), 0);
    PlainRun run = tree.run("copy \"a:\\readme.txt\" \"c:\\opt\\app\"\nmkdir \"c:\\opt\\app\\sub\"\n");
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(tree.t.read("c/data/app/old.txt"), "new");
    EXPECT_TRUE(tree.t.exists("c/data/app/sub"));
}

// --record and --log write only ordinary files, never a device (here a
// copy of /dev/full) and never through a link that another user made:
// each is refused with a message, the device and root's file untouched.
TEST(RootSafetyE2e, RecordAndLogWriteNoDeviceAndFollowNoOtherUsersLink) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a device; not run";
    bool nobody = can_switch_to_nobody();
    struct Case {
        const char *option;
        const char *file;  // in c/shared
        const char *message;
    } cases[] = {
        {"--record", "device", "device: can't write"},
        {"--log", "device", "can't open (not an ordinary file)"},
        {"--log", "link", "link: can't open"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.file);
        Tree tree;
        std::string file = tree.t.host("c/shared/") + c.file;
        if (std::string(c.file) == "device") {
            ASSERT_EQ(::mknod(file.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
        } else if (!nobody) {
            continue;
        } else {
            ASSERT_TRUE(as_nobody("ln -s " + tree.t.host("c/victim/readme.txt") + " " + file));
        }
        tree.t.write("dist/install.dat", "write \"c:\\done.txt\" \"1\"\n");
        PlainRun run = run_without_terminal({c.option, file, "--plain", tree.t.host("dist/install.dat")}, tree.t.path,
                                            {{"INSTALL_DRIVE_A", tree.t.host("dist")}, {"INSTALL_DRIVE_C", tree.t.host("c")}});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        struct stat st;
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(std::string(c.file) == "device" ? S_ISCHR(st.st_mode) : S_ISLNK(st.st_mode));
        EXPECT_EQ(tree.t.read("c/victim/readme.txt"), "root's own");
    }
}
