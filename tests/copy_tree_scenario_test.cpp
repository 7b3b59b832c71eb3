// copy SOURCE DEST "tree" in whole scripts: a tree laid out on drive A, the
// script run, then the tree at the destination and the lines shown.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/screen.h"
#include "fs/fs.h"
#include "support/harness.h"
#include "support/memory_console.h"

namespace {

constexpr const char *DIRECTORY = "<dir>";
constexpr const char *LINK = "<link>";  // followed by the link's text
constexpr const char *FIFO = "<fifo>";

// Drive A is t/a, drive C is t/c and the working directory. Each path of
// files is made with its bytes, or as a directory, a link or a FIFO.
struct Disk {
    TempDir t{"install-tree-test"};
    explicit Disk(const std::map<std::string, std::string> &files) {
        t.mkdir("a");
        t.mkdir("c");
        for (const auto &[path, bytes] : files) {
            std::filesystem::create_directories(std::filesystem::path(t.host(path)).parent_path());
            if (bytes == DIRECTORY)
                t.mkdir(path);
            else if (bytes == FIFO)
                EXPECT_EQ(::mkfifo(t.host(path).c_str(), 0644), 0);
            else if (bytes.rfind(LINK, 0) == 0)
                EXPECT_EQ(::symlink(bytes.substr(std::strlen(LINK)).c_str(), t.host(path).c_str()), 0);
            else
                t.write(path, bytes);
        }
    }
    // Every entry under c/, as files describes them.
    std::map<std::string, std::string> tree_of_c() const {
        std::map<std::string, std::string> entries;
        walk("c", entries);
        return entries;
    }
    void walk(const std::string &dir, std::map<std::string, std::string> &entries) const {
        for (const std::string &name : names_in(t.host(dir))) {
            std::string path = dir + "/" + name;
            struct stat st;
            ::lstat(t.host(path).c_str(), &st);
            if (S_ISDIR(st.st_mode)) {
                entries[path] = DIRECTORY;
                walk(path, entries);
            } else if (S_ISLNK(st.st_mode)) {
                char text[PATH_MAX];
                ssize_t n = ::readlink(t.host(path).c_str(), text, sizeof text);
                entries[path] = std::string(LINK) + std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
            } else {
                entries[path] = t.read(path);
            }
        }
    }
    static std::vector<std::string> names_in(const std::string &dir) {
        std::vector<std::string> names;
        for (const std::string &path : temp_files_in(dir))
            names.push_back("LEFT OVER " + path);
        std::string listing;
        if (DIR *d = ::opendir(dir.c_str())) {
            while (const dirent *e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
                    std::strncmp(e->d_name, ".install-", 9) != 0)
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }
    // The script lies in c/, or with on_a in a/, the distribution.
    RunResult run(const std::string &script, std::vector<std::string> options = {}, bool on_a = false) {
        t.write(on_a ? "a/install.dat" : "c/install.dat", script);
        DriveMap map({{'A', t.host("a")}, {'C', t.host("c")}}, t.host("c"));
        static MemoryConsole con;
        con = MemoryConsole{};
        con.keys = {ENTER};
        options.push_back(on_a ? "../a/install.dat" : "install.dat");
        return run_installer(options, con);
    }
};

std::string copy_line(const std::string &source, const std::string &target) {
    std::string text = "Copying " + source;
    return text + std::string(text.size() < 30 ? 30 - text.size() : 0, ' ') + " to " + target;
}

const char *const TREE_SCRIPT = "copy \"a:\\pkg\" \"c:\\app\" \"tree\"";

// A tree of every kind that is copied: nested directories, an empty one,
// hidden files, names with blanks and upper case, links inside the tree.
const std::map<std::string, std::string> PACKAGE = {
    {"a/pkg/bin/Run Me", "#!/bin/sh\n"},
    {"a/pkg/.config", "hidden"},
    {"a/pkg/lib/libx.so.1", "library"},
    {"a/pkg/lib/libx.so", std::string(LINK) + "libx.so.1"},
    {"a/pkg/lib/sub/up", std::string(LINK) + "../../bin/Run Me"},
    {"a/pkg/lib/README", "upper"},
    {"a/pkg/lib/readme", "lower"},
    {"a/pkg/share/empty", DIRECTORY},
};

}  // namespace

// The whole tree arrives as it is, in one fixed order: a directory's
// files and links by name, then its directories, each made before what it
// holds; two runs show the same lines, the second finding everything made.
TEST(CopyTree, CopiesEveryKindOfEntryInAFixedOrder) {
    Disk disk(PACKAGE);
    ::chmod(disk.t.host("a/pkg/bin/Run Me").c_str(), 0750);
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 500}};
    ::utimensat(AT_FDCWD, disk.t.host("a/pkg/lib/libx.so.1").c_str(), times, 0);
    RunResult r = disk.run(TREE_SCRIPT);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> copied = {
        copy_line("a:\\pkg\\.config", "c:\\app\\.config"),
        copy_line("a:\\pkg\\bin\\Run Me", "c:\\app\\bin\\Run Me"),
        copy_line("a:\\pkg\\lib\\README", "c:\\app\\lib\\README"),
        "Making link c:\\app\\lib\\libx.so -> libx.so.1",
        copy_line("a:\\pkg\\lib\\libx.so.1", "c:\\app\\lib\\libx.so.1"),
        copy_line("a:\\pkg\\lib\\readme", "c:\\app\\lib\\readme"),
        "Making link c:\\app\\lib\\sub\\up -> ../../bin/Run Me",
    };
    std::vector<std::string> first = {"Making directory c:\\app", copied[0], "Making directory c:\\app\\bin",
                                      copied[1],
                                      "Making directory c:\\app\\lib",
                                      copied[2], copied[3], copied[4], copied[5],
                                      "Making directory c:\\app\\lib\\sub",
                                      copied[6],
                                      "Making directory c:\\app\\share",
                                      "Making directory c:\\app\\share\\empty"};
    EXPECT_EQ(shown_lines(), first);
    std::map<std::string, std::string> expected;
    for (const auto &[path, bytes] : PACKAGE)
        expected["c/app" + path.substr(5)] = bytes;
    for (const char *dir : {"c/app/bin", "c/app/lib", "c/app/lib/sub", "c/app/share"})
        expected[dir] = DIRECTORY;
    expected["c/app"] = DIRECTORY;
    expected["c/install.dat"] = TREE_SCRIPT;
    EXPECT_EQ(disk.tree_of_c(), expected);
    struct stat st;
    ASSERT_EQ(::stat(disk.t.host("c/app/bin/Run Me").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    ASSERT_EQ(::stat(disk.t.host("c/app/lib/libx.so.1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    ASSERT_EQ(::stat(disk.t.host("c/app/lib/sub/up").c_str(), &st), 0);  // the link leads where it did

    r = disk.run(TREE_SCRIPT);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(shown_lines(), copied);
    EXPECT_EQ(disk.tree_of_c(), expected);
}

// What a tree copy refuses is refused before anything of the tree is
// written, with the entry named; so is a source that is no directory.
// A file where one of the tree's directories goes ends the copy there.
TEST(CopyTree, RefusalsWriteNothing) {
    struct Case {
        const char *name;
        std::map<std::string, std::string> files;
        const char *err;
        std::vector<std::string> lines;  // shown, when the message is on the screen
    };
    const Case cases[] = {
        {"an absolute link",
         {{"a/pkg/f", "x"}, {"a/pkg/etc", std::string(LINK) + "/etc/passwd"}},
         "\r\na:\\pkg\\etc: a link that leads outside the tree is not copied\r\n", {}},
        {"a link that climbs out",
         {{"a/pkg/f", "x"}, {"a/pkg/d/out", std::string(LINK) + "../../secret"}},
         "\r\na:\\pkg\\d\\out: a link that leads outside the tree is not copied\r\n", {}},
        {"a FIFO",
         {{"a/pkg/f", "x"}, {"a/pkg/pipe", FIFO}},
         "\r\na:\\pkg\\pipe: a device, pipe or socket is not copied\r\n", {}},
        {"a name the script's paths cannot hold",
         {{"a/pkg/a\\b", "x"}},
         "\r\na:\\pkg\\a\\b: a name with \\ or : is not copied\r\n", {}},
        {"a missing source", {}, "\r\na:\\pkg: no such directory\r\n", {}},
        {"a file as the source", {{"a/pkg", "x"}}, "\r\na:\\pkg: not a directory\r\n", {}},
        {"a file where a directory of the tree goes",
         {{"a/pkg/lib/f", "x"}, {"c/app/lib", "a file"}},
         "",
         {"Making directory c:\\app\\lib", "Can't create directory c:\\app\\lib", "Press <Enter> to exit."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Disk disk(c.files);
        const auto before = disk.tree_of_c();
        RunResult r = disk.run(TREE_SCRIPT);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(shown_lines(), c.lines);
        auto after = disk.tree_of_c();
        after.erase("c/install.dat");
        auto expected = before;
        expected.erase("c/install.dat");
        EXPECT_EQ(after, expected);
    }
}

// The room for the whole tree is counted before anything is written: its
// files' blocks against the bytes free, and its new files, links and
// directories against the files the file system can still make.
TEST(CopyTree, RoomForTheWholeTreeInBytesAndFiles) {
    FsRoom room;
    {
        Disk probe({});
        DriveMap map({{'C', probe.t.host("c")}}, probe.t.host("c"));
        ASSERT_EQ(fs_room("c:\\", room), 0);
    }
    const std::string five(5000, '5');
    const unsigned long long need = 2 * ((5000 + room.block - 1) / room.block * room.block);
    // c:\app, d, d\one, two, link: five new entries.
    const std::map<std::string, std::string> files = {
        {"a/pkg/d/one", five}, {"a/pkg/two", five}, {"a/pkg/link", std::string(LINK) + "two"}};
    struct Case {
        const char *name;
        long long free_bytes, free_files;
        const char *message;  // "" when it fits
    };
    const std::string bytes_short = "Not enough room on drive C: " + std::to_string((need + 1023) / 1024) +
                                    " KB needed, " + std::to_string((need - 1) / 1024) + " KB free";
    const Case cases[] = {
        {"room enough", static_cast<long long>(need), 5, ""},
        {"a byte short", static_cast<long long>(need) - 1, 5, bytes_short.c_str()},
        {"a file short", static_cast<long long>(need), 4, "Not enough room on drive C: 5 files needed, 4 free"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Disk disk(files);
        fs_fault_reset();
        fs_fault_set_room(c.free_bytes);
        fs_fault_set_room_files(c.free_files);
        RunResult r = disk.run(TREE_SCRIPT);
        fs_fault_reset();
        if (*c.message == '\0') {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(disk.t.read("c/app/d/one"), five);
            continue;
        }
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(shown_lines(), (std::vector<std::string>{c.message, "Press <Enter> to exit."}));
        EXPECT_FALSE(disk.t.exists("c/app"));
    }
}

// The third word is "tree" and nothing else; --check looks through the
// tree as the run would and says what the room check will count.
TEST(CopyTree, CheckerAndCheck) {
    struct Case {
        const char *script;
        std::map<std::string, std::string> files;
        int exit_code;
        const char *out;
    };
    const Case cases[] = {
        {"copy \"a:\\pkg\" \"c:\\app\" \"Tree\"", {}, 1, "../a/install.dat:1: error: bad command at string \"Tree\"\n"},
        {"copy \"a:\\pkg\" \"c:\\app\" \"tree\" \"tree\"", {}, 1,
         "../a/install.dat:1: error: bad command at string \"tree\"\n"},
        {"copy \"a:\\pkg\" \"c:\\app\" tree", {}, 1, "../a/install.dat:1: error: bad command at \"tree\"\n"},
        {TREE_SCRIPT, {{"a/pkg/d/f", std::string(3000, 'x')}, {"a/pkg/.g", "y"}, {"a/pkg/e", DIRECTORY}}, 0,
         "../a/install.dat:1: note: \"a:\\pkg\" copies 2 files in 2 directories, 3 KB\n"},
        {TREE_SCRIPT, {}, 1, "../a/install.dat:1: error: \"a:\\pkg\" does not exist\n"},
        {TREE_SCRIPT, {{"a/pkg", "x"}}, 1, "../a/install.dat:1: error: \"a:\\pkg\" is not a directory\n"},
        {TREE_SCRIPT, {{"a/pkg/p", FIFO}, {"a/pkg/l", std::string(LINK) + "/"}}, 1,
         "../a/install.dat:1: error: \"a:\\pkg\\l\" is a link that leads outside the tree\n"
         "../a/install.dat:1: error: \"a:\\pkg\\p\" is a device, pipe or socket\n"
         "../a/install.dat:1: note: \"a:\\pkg\" copies 0 files in 0 directories, 0 KB\n"},
        {"copy \"%src%\" \"c:\\app\" \"tree\" set src = \"a:\\pkg\"", {}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        Disk disk(c.files);
        RunResult r = disk.run(c.script, {"--check"}, true);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, c.out);
    }
}
