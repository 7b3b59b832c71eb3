// The file layer on drives mapped into a fresh temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "fs/fs.h"
#include "support/harness.h"

namespace {

std::string read_all(int handle) {
    std::string text;
    char buffer[7];
    long n;
    while ((n = fs_read(handle, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Opens, reads all and closes; "<fail>" when the open fails.
std::string slurp(const std::string &path) {
    int h = fs_open_read(path);
    if (h < 0)
        return "<fail>";
    std::string text = read_all(h);
    EXPECT_EQ(fs_close(h), 0);
    return text;
}

}  // namespace

TEST(Drives, CurrentDriveIsLongestPrefixOfWorkingDirectory) {
    TempDir t;
    t.mkdir("c/home/ann/dist");
    t.mkdir("d/x");
    {
        DriveMap map({{'C', t.host("c")}, {'D', t.host("c/home")}}, t.host("c/home/ann/dist"));
        EXPECT_EQ(fs_current_drive(), 4);
        EXPECT_EQ(fs_current_dir(), "D:\\ann\\dist\\");
    }
    {
        DriveMap map({{'C', t.host("c")}, {'D', t.host("d")}}, t.host("c/home/ann"));
        EXPECT_EQ(fs_current_drive(), 3);
        EXPECT_EQ(fs_current_dir(), "C:\\home\\ann\\");
    }
    {
        // At a drive's root the text is exactly three characters.
        DriveMap map({{'C', t.host("c")}}, t.host("c"));
        EXPECT_EQ(fs_current_dir(), "C:\\");
    }
    {
        // Outside every mapped drive: C at its root.
        DriveMap map({{'C', t.host("c")}, {'D', t.host("d")}}, t.path);
        EXPECT_EQ(fs_current_drive(), 3);
        EXPECT_EQ(fs_current_dir(), "C:\\");
    }
}

TEST(Drives, CDefaultsToTheHostRoot) {
    TempDir t;
    DriveMap map({}, t.path);
    std::string host;
    ASSERT_TRUE(fs_host_path("C:\\", host));
    EXPECT_EQ(host, "/");
    EXPECT_EQ(fs_current_drive(), 3);
    std::string expected = "C:" + t.path + "\\";
    for (char &c : expected)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(fs_current_dir(), expected);
    EXPECT_FALSE(fs_host_path("D:\\x", host)) << "D is not mapped";
}

TEST(Drives, HostPaths) {
    TempDir t;
    t.write("c/App/Data/ReadMe.TXT", "x");
    t.mkdir("d");
    DriveMap map({{'C', t.host("c")}, {'D', t.host("d")}}, t.host("c/App"));
    struct Case {
        const char *dos, *host;
    } cases[] = {
        {"C:\\App\\Data\\ReadMe.TXT", "c/App/Data/ReadMe.TXT"},
        {"c:\\app\\DATA\\readme.txt", "c/App/Data/ReadMe.TXT"},  // case ignored
        {"c:/app/data/new.txt", "c/App/Data/new.txt"},           // a new name keeps its case
        {"C:\\App\\Missing\\Sub", "c/App/Missing/Sub"},
        {"data\\readme.txt", "c/App/Data/ReadMe.TXT"},           // relative to C's current dir
        {"\\app", "c/App"},                                      // absolute on the current drive
        {"C:data", "c/App/Data"},                                // relative on drive C
        {"D:file", "d/file"},
        {"C:\\..\\..\\App\\.\\Data\\..", "c/App"},               // never above the root
        {"..\\..\\..", "c"},
        {"C:\\App\\", "c/App/"},
    };
    for (const Case &c : cases) {
        std::string host;
        ASSERT_TRUE(fs_host_path(c.dos, host)) << c.dos;
        EXPECT_EQ(host, t.host(c.host)) << c.dos;
    }
    std::string host;
    EXPECT_FALSE(fs_host_path("E:\\x", host));
    EXPECT_FALSE(fs_host_path("1:\\x", host));
}

TEST(Drives, DosPathOfAHostPath) {
    TempDir t;
    t.write("c/bin/install", "");
    t.mkdir("d");
    DriveMap map({{'C', t.host("c")}, {'D', t.host("d")}}, t.path);
    std::string path;
    ASSERT_TRUE(fs_dos_path(t.host("c/bin/install"), path));
    EXPECT_EQ(path, "C:\\bin\\install");
    ASSERT_TRUE(fs_dos_path(t.host("d"), path));
    EXPECT_EQ(path, "D:\\");
    EXPECT_FALSE(fs_dos_path(t.path, path));
}

TEST(Drives, LongPathsAreNotCut) {
    TempDir t;
    DriveMap map({{'C', t.path}}, t.path);
    std::string dos = "C:";
    for (int i = 0; i < 500; ++i)
        dos += "\\abcdefghi";
    std::string host;
    ASSERT_TRUE(fs_host_path(dos, host));
    EXPECT_EQ(host.size(), t.path.size() + 5000);
    EXPECT_EQ(fs_open_read(dos), -ENAMETOOLONG);
}

TEST(FsRead, OpenReadClose) {
    TempDir t;
    t.write("DIR/File.Txt", "hello, world\n");
    DriveMap map({{'C', t.path}}, t.path);
    EXPECT_EQ(slurp("C:\\DIR\\File.Txt"), "hello, world\n");
    EXPECT_EQ(slurp("c:\\dir\\file.txt"), "hello, world\n");
    EXPECT_EQ(slurp("dir/FILE.TXT"), "hello, world\n");
}

TEST(FsRead, OpenFailures) {
    TempDir t;
    t.write("file", "x");
    t.write("locked", "x");
    t.mkdir("dir");
    ::symlink("loop1", t.host("loop2").c_str());
    ::symlink("loop2", t.host("loop1").c_str());
    ::mkfifo(t.host("fifo").c_str(), 0600);
    t.write("unreadable", "x");
    ::chmod(t.host("unreadable").c_str(), 0);
    DriveMap map({{'C', t.path}}, t.path);
    // Each failure gives the system's reason, as a negative errno value.
    struct Case {
        const char *path;
        int error;
    } cases[] = {{"C:\\missing", ENOENT}, {"C:\\dir", EISDIR}, {"C:\\loop1", ELOOP},
                 {"E:\\file", ENXIO},     {"", ENOENT},           {"C:\\file\\x", ENOTDIR},
                 {"C:\\dir\\C:\\file", EINVAL}, {"dir:file", EINVAL}};
    for (const Case &c : cases) {
        EXPECT_EQ(fs_open_read(c.path), -c.error) << c.path;
        EXPECT_FALSE(fs_exists(c.path)) << c.path;
    }
    EXPECT_TRUE(fs_exists("c:\\FILE"));
    if (::geteuid() != 0) {
        EXPECT_EQ(fs_open_read("C:\\unreadable"), -EACCES);
    }
    // A named pipe with no writer opens without hanging and reads as empty.
    EXPECT_EQ(slurp("C:\\fifo"), "");
}

TEST(FsRead, ReadersShareAFile) {
    TempDir t;
    t.write("f", "abc");
    DriveMap map({{'C', t.path}}, t.path);
    int a = fs_open_read("C:\\f");
    int b = fs_open_read("C:\\F");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(read_all(a), "abc");
    EXPECT_EQ(read_all(b), "abc");
    fs_close(a);
    fs_close(b);
    EXPECT_EQ(fs_read(a, nullptr, 0), -EBADF) << "a closed handle";
}

namespace {

// Writes text through fs_create and fs_write; false when the create fails.
bool create_with(const std::string &path, const std::string &text) {
    int h = fs_create(path);
    if (h < 0)
        return false;
    EXPECT_EQ(fs_write(h, text.data(), text.size()), static_cast<long>(text.size()));
    fs_close(h);
    return true;
}

std::set<std::string> find_all(const std::string &pattern) {
    std::set<std::string> found;
    FindRecord record;
    for (int r = fs_find_first(record, pattern); r == 0; r = fs_find_next(record))
        EXPECT_TRUE(found.insert(record.path).second) << record.path;
    return found;
}

}  // namespace

TEST(FsWrite, CreateEmptiesAnExistingFile) {
    TempDir t;
    t.write("old", std::string(10000, 'x'));
    DriveMap map({{'C', t.path}}, t.path);
    int h = fs_create("C:\\OLD");
    ASSERT_GE(h, 0);
    EXPECT_EQ(t.read("old"), "");
    EXPECT_EQ(fs_write(h, "abc", 3), 3);
    fs_close(h);
    EXPECT_EQ(t.read("old"), "abc");
    EXPECT_FALSE(t.exists("OLD")) << "the existing name is used, not a second file";
    ASSERT_TRUE(create_with("C:\\New.Txt", "n"));
    EXPECT_EQ(t.read("New.Txt"), "n");
}

TEST(FsWrite, CreateFailures) {
    TempDir t;
    t.write("file", "keep");
    t.mkdir("dir");
    ::symlink("nowhere", t.host("dangling").c_str());
    ::mkfifo(t.host("fifo").c_str(), 0600);
    DriveMap map({{'C', t.path}}, t.path);
    // Not through a dangling link; a named pipe with no reader does not hang.
    const char *paths[] = {"C:\\dir", "C:\\missing\\f", "C:\\file\\f", "E:\\f", "", "C:\\dangling", "C:\\fifo"};
    for (const char *p : paths)
        EXPECT_LT(fs_create(p), 0) << p;
    EXPECT_EQ(t.read("file"), "keep");
    EXPECT_FALSE(t.exists("nowhere"));
}

// Another program's lock (flock, as databases take them) keeps nobody from
// reading the file, but keeps it from being replaced or emptied; reading
// through the layer takes no lock of its own.
TEST(FsWrite, LocksOfOtherProgramsStopReplacingNotReading) {
    TempDir t;
    t.write("f", "contents");
    DriveMap map({{'C', t.path}}, t.path);
    for (int kind : {LOCK_EX, LOCK_SH}) {
        SCOPED_TRACE(kind == LOCK_EX ? "an exclusive lock" : "a shared lock");
        int other = ::open(t.host("f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(other, kind), 0);
        EXPECT_EQ(slurp("C:\\f"), "contents");
        EXPECT_TRUE(fs_exists("c:\\F"));
        FsPending p;
        EXPECT_EQ(fs_create_temp("C:\\f", p), -EWOULDBLOCK);
        EXPECT_EQ(fs_create("C:\\f"), -EWOULDBLOCK);
        ::close(other);
        EXPECT_EQ(t.read("f"), "contents");
    }
    int reading = fs_open_read("C:\\f");
    ASSERT_GE(reading, 0);
    FsPending p;
    EXPECT_GE(fs_create_temp("C:\\f", p), 0) << "a reader of the layer holds nothing";
    fs_discard(p);
    fs_close(reading);
}

TEST(FsWrite, FullDiskGivesTheCountWrittenNeverMinusOne) {
    TempDir t;
    DriveMap map({{'C', t.path}}, t.path);
    // The file-size limit stands for a full disk, in a child so that it
    // touches nothing else.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {5000, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string block(8192, 'b');
        int h = fs_create("C:\\big");
        long first = fs_write(h, block.data(), block.size());
        long second = fs_write(h, block.data(), block.size());
        ::_exit(h >= 0 && first == 5000 && second == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(t.read("big").size(), 5000u);
}

// A file written whole has no name while it is written where the file
// system allows, so that even SIGKILL leaves nothing; it gets a hidden name
// only to be renamed over its target. Elsewhere it is made under a hidden
// name at once, which names planted beforehand cannot block. Either way a
// discarded file leaves nothing and the target as it was.
TEST(FsPending, TemporaryFilesUnnamedOrUnderNamesNobodyCanGuess) {
    TempDir t;
    t.write("cfg", "old");
    for (int n = 1; n <= 200; ++n)
        t.write(".install-" + std::to_string(::getpid()) + "-" + std::to_string(n), "planted");
    const std::size_t planted = temp_files_in(t.path).size();
    DriveMap map({{'C', t.path}}, t.path);
    for (bool named : {false, true}) {
        for (bool kept : {true, false}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (kept ? ", put in place" : ", discarded"));
            t.write("cfg", "old");
            fs_fault_reset();
            // The lock on the target is the first open, the unnamed file the
            // second.
            if (named)
                fs_fault_arm(2, EOPNOTSUPP, FS_OP_OPEN);
            FsPending p;
            int fd = fs_create_temp("C:\\CFG", p);
            fs_fault_reset();
            ASSERT_GE(fd, 0);
            if (!named && !p.unnamed)
                GTEST_SKIP() << "the file system of " << t.path << " makes no unnamed files; not run";
            EXPECT_EQ(temp_files_in(t.path).size(), planted + (named ? 1 : 0));
            EXPECT_EQ(fs_write(fd, "new", 3), 3);
            if (kept) {
                EXPECT_EQ(fs_finish(p), 0);
                EXPECT_EQ(temp_files_in(t.path).size(), planted + 1);
                EXPECT_EQ(fs_commit(p), 0);
            } else {
                fs_discard(p);
            }
            EXPECT_EQ(t.read("cfg"), kept ? "new" : "old");
            EXPECT_EQ(temp_files_in(t.path).size(), planted);
        }
    }
}

// A new target gets its unnamed file by one link under its own name, with
// no hidden name on the way; a file made there meanwhile is not lost to a
// failed link: the new file goes in by a hidden name and the rename, as
// over any existing target.
TEST(FsPending, ANewTargetIsLinkedInUnderItsOwnName) {
    TempDir t;
    DriveMap map({{'C', t.path}}, t.path);
    for (bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "the name taken meanwhile" : "the name free");
        ::unlink(t.host("new").c_str());
        FsPending p;
        int fd = fs_create_temp("C:\\new", p);
        ASSERT_GE(fd, 0);
        if (!p.unnamed)
            GTEST_SKIP() << "the file system of " << t.path << " makes no unnamed files; not run";
        EXPECT_EQ(fs_write(fd, "new", 3), 3);
        if (taken)
            t.write("new", "made meanwhile");
        EXPECT_EQ(fs_finish(p), 0);
        EXPECT_EQ(temp_files_in(t.path).size(), taken ? 1u : 0u);
        EXPECT_EQ(t.read("new"), taken ? "made meanwhile" : "new");
        EXPECT_EQ(p.lock >= 0, taken) << "a file made meanwhile is replaced as one found at the start";
        EXPECT_EQ(fs_commit(p), 0);
        EXPECT_EQ(t.read("new"), "new");
        EXPECT_TRUE(temp_files_in(t.path).empty());
    }
}

// While the index is held, a name that the directory's listing lacks is
// taken for new without asking the system; a file that another program
// makes there after the listing still goes in whole, and a directory whose
// listing could not be read is asked.
TEST(FsPending, AHeldListingTellsANewTarget) {
    TempDir t;
    t.mkdir("dir");
    DriveMap map({{'C', t.path}}, t.path);
    fs_index_hold();
    std::string host;
    bool listed = true;
    ASSERT_TRUE(fs_host_path_in(t.host("dir"), "late", host, listed));
    EXPECT_FALSE(listed);
    ASSERT_TRUE(fs_host_path_in(t.host("later"), "f", host, listed)) << "a directory not there yet";
    t.write("dir/late", "another program's");
    t.write("later/f", "another program's");

    FsPending p;
    int fd = fs_create_temp("C:\\dir\\late", p);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(p.fresh);
    EXPECT_EQ(fs_write(fd, "new", 3), 3);
    EXPECT_EQ(fs_finish(p), 0);
    EXPECT_EQ(fs_commit(p), 0);
    EXPECT_EQ(t.read("dir/late"), "new");
    EXPECT_TRUE(temp_files_in(t.host("dir")).empty());

    fd = fs_create_temp("C:\\later\\f", p);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(p.fresh) << "the file there is found";
    fs_discard(p);
    EXPECT_EQ(t.read("later/f"), "another program's");

    // What may not be replaced, made meanwhile, stays: the file goes.
    ASSERT_TRUE(fs_host_path_in(t.host("dir"), "sub", host, listed));
    fd = fs_create_temp("C:\\dir\\sub", p);
    ASSERT_GE(fd, 0);
    t.mkdir("dir/sub");
    EXPECT_EQ(fs_finish(p), 0);
    EXPECT_EQ(fs_commit(p), -EINVAL);
    EXPECT_TRUE(fs_is_directory("C:\\dir\\sub"));
    EXPECT_TRUE(temp_files_in(t.host("dir")).empty());
    fs_index_release();
}

TEST(FsWrite, WriteErrorsAreNegative) {
    TempDir t;
    t.write("f", "x");
    DriveMap map({{'C', t.path}}, t.path);
    int h = fs_open_read("C:\\f");
    EXPECT_EQ(fs_write(h, "abc", 3), -EBADF) << "a handle open for reading";
    fs_close(h);
    EXPECT_EQ(fs_write(h, "abc", 3), -EBADF) << "a closed handle";
    int w = fs_create("C:\\g");
    EXPECT_EQ(fs_write(w, "", 0), 0);
    fs_close(w);
}

TEST(FsWrite, RemoveAndMakeDir) {
    TempDir t;
    t.write("Gone.txt", "x");
    t.mkdir("sub");
    DriveMap map({{'C', t.path}}, t.path);
    EXPECT_EQ(fs_remove("C:\\gone.TXT"), 0);
    EXPECT_FALSE(t.exists("Gone.txt"));
    EXPECT_EQ(fs_remove("C:\\gone.txt"), -ENOENT);
    EXPECT_LT(fs_remove("C:\\sub"), 0) << "never a directory";
    EXPECT_TRUE(t.exists("sub"));

    EXPECT_EQ(fs_make_dir("C:\\SUB\\New"), 0);
    EXPECT_TRUE(t.exists("sub/New"));
    EXPECT_EQ(fs_make_dir("C:\\sub\\new"), -EEXIST);
    EXPECT_EQ(fs_make_dir("C:\\a\\b"), -ENOENT) << "parent missing";
    EXPECT_EQ(fs_make_dir("E:\\a"), -ENXIO);
}

TEST(FsWrite, IsDirectoryByItsFourRules) {
    TempDir t;
    t.write("file", "x");
    t.mkdir("Dir");
    ::symlink("Dir", t.host("dirlink").c_str());
    ::symlink("loop", t.host("loop").c_str());
    DriveMap map({{'C', t.path}}, t.path);
    struct Case {
        const char *path;
        bool directory;
    } cases[] = {
        {"A:", true},       {"\\", true},        {"/", true},        {":", true},
        {"A:\\*.*", false}, {"C:\\di?", false},  {"C:\\file", false}, {"C:\\DIR", true},
        {"dir\\", true},    {"C:\\dirlink", true}, {"C:\\loop", false}, {"C:\\none", false},
        {"", false},        {"E:\\", false},     {"C:\\", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fs_is_directory(c.path), c.directory) << c.path;
}

TEST(FsWrite, ChangeDirKeepsOneCurrentDirectoryPerDrive) {
    TempDir t;
    t.write("c/App/Data/f.txt", "in data");
    t.write("d/x/g.txt", "in x");
    DriveMap map({{'C', t.host("c")}, {'D', t.host("d")}}, t.host("c"));
    EXPECT_EQ(fs_change_dir("app\\data"), 0);
    EXPECT_EQ(fs_current_dir(), "C:\\App\\Data\\");
    EXPECT_EQ(slurp("f.txt"), "in data");

    EXPECT_EQ(fs_change_dir("d:\\missing"), -ENOENT);
    EXPECT_EQ(fs_current_dir(), "D:\\") << "the drive changes even when the directory does not";
    EXPECT_EQ(fs_change_dir("X"), 0);
    EXPECT_EQ(slurp("g.txt"), "in x");
    EXPECT_EQ(slurp("C:f.txt"), "in data") << "C keeps its own current directory";

    EXPECT_EQ(fs_change_dir("C:.."), 0);
    EXPECT_EQ(fs_current_dir(), "C:\\App\\");
    EXPECT_EQ(fs_change_dir("c:\\..\\.."), 0);
    EXPECT_EQ(fs_current_dir(), "C:\\");
    EXPECT_EQ(fs_change_dir("C:\\App\\Data\\f.txt"), -ENOTDIR) << "a file";
    EXPECT_EQ(fs_change_dir("E:\\"), -ENXIO);
    EXPECT_EQ(fs_current_dir(), "C:\\") << "an unmapped drive is not selected";
}

TEST(FsFind, PatternsFindOrdinaryFilesUnderTheirOwnNames) {
    TempDir t;
    for (const char *name : {"SRC/README.TXT", "SRC/Setup.Exe", "SRC/noext", "SRC/.hidden", "SRC/b.txt",
                             "SRC/Sub/inner.txt", "SRC/back\\slash.txt"})
        t.write(name, name);
    t.mkdir("SRC/DIR.TXT");
    ::symlink("loop", t.host("SRC/loop.txt").c_str());
    DriveMap map({{'A', t.path}}, t.host("SRC"));
    using S = std::set<std::string>;
    struct Case {
        const char *pattern;
        S found;
    } cases[] = {
        {"A:\\SRC\\*.TXT", S{"A:\\SRC\\README.TXT", "A:\\SRC\\b.txt"}},
        {"*.TXT", S{"README.TXT", "b.txt"}},
        {"a:*.*", S{"a:README.TXT", "a:Setup.Exe", "a:noext", "a:b.txt"}},
        {"A:/src/NOEXT.*", S{"A:/src/noext"}},
        {"A:\\SRC\\?.txt", S{"A:\\SRC\\b.txt"}},
        {"A:\\SRC\\readme.txt", S{"A:\\SRC\\README.TXT"}},
        {"A:\\SRC\\DIR.TXT", S{}},
        {"A:\\SRC\\Sub", S{}},
        {"A:\\SRC\\.hid*", S{}},
        {"A:\\SRC\\back*", S{}},
        {"A:\\SRC\\", S{}},
        {"A:\\NONE\\*.*", S{}},
        {"E:\\*.*", S{}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(find_all(c.pattern), c.found) << c.pattern;
    // Names that differ only in case count as one, the first in the
    // directory's order; every name found opens the file found.
    t.write("SRC/readme.txt", "lower");
    S found = find_all("A:\\SRC\\readme.*");
    ASSERT_EQ(found.size(), 1u);
    std::string name = *found.begin();
    EXPECT_EQ(slurp(name), name.ends_with("README.TXT") ? "SRC/README.TXT" : "lower") << name;
}

TEST(FsFind, NameMatching) {
    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.*", "noext", true},      {"*.*", "a.b.c", true},   {"*", "x.y", true},
        {"*.exe", "SETUP.EXE", true}, {"*.exe", "setup.exe.bak", false},
        {"s*p.e?e", "setup.exe", true}, {"?", "", false},       {"??", "a", false},
        {"read*.*", "readme", true}, {"readme.*", "readme.txt", true}, {"*.txt", "txt", false},
        {"a*b*c", "aXbYbZc", true},  {"a*b*c", "aXbYcZ", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fs_name_matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(FsFind, HeldIndexFollowsOwnChanges) {
    TempDir t;
    t.write("dir/ReadMe.txt", "r");
    DriveMap map({{'C', t.path}}, t.path);
    fs_index_hold();
    EXPECT_EQ(slurp("C:\\DIR\\README.TXT"), "r");
    ASSERT_TRUE(create_with("C:\\dir\\New.Bin", "n"));
    EXPECT_EQ(slurp("c:\\dir\\NEW.BIN"), "n");
    EXPECT_EQ(fs_make_dir("C:\\dir\\Sub"), 0);
    ASSERT_TRUE(create_with("C:\\DIR\\SUB\\x", "x"));
    EXPECT_TRUE(t.exists("dir/Sub/x"));
    EXPECT_EQ(fs_remove("c:\\dir\\new.bin"), 0);
    EXPECT_EQ(slurp("C:\\dir\\new.bin"), "<fail>");
    ASSERT_TRUE(create_with("C:\\dir\\readme.TXT", "again"));
    EXPECT_EQ(t.read("dir/ReadMe.txt"), "again");
    fs_index_release();
    // Released, changes made elsewhere are seen at once.
    t.write("dir/Other", "o");
    EXPECT_EQ(slurp("C:\\DIR\\OTHER"), "o");
}
