// The file statements run in whole scripts: files laid out on drives A and
// C in a fresh directory, the script run, then the files and the screen.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/memory_console.h"
#include "base/sha256.h"
#include "console/screen.h"
#include "fs/fs.h"
#include "fs/manifest.h"
#include "support/harness.h"

namespace {

constexpr const char *ABSENT = "<absent>";
constexpr const char *DIRECTORY = "<dir>";
constexpr const char *LINK = "<link>";  // followed by the link's target

// Drive A is t/a, drive C is t/c and the working directory; the script
// lies in t/c. Each path in files is made with its bytes, as a directory
// when the bytes are DIRECTORY, or as a symbolic link after LINK.
struct Disk {
    TempDir t;
    explicit Disk(const std::map<std::string, std::string> &files = {}) {
        t.mkdir("a");
        t.mkdir("c");
        for (const auto &[path, bytes] : files) {
            if (bytes == DIRECTORY)
                t.mkdir(path);
            else if (bytes.rfind(LINK, 0) == 0)
                EXPECT_EQ(::symlink(bytes.substr(std::strlen(LINK)).c_str(), t.host(path).c_str()), 0);
            else
                t.write(path, bytes);
        }
    }
    // What a path holds now: its bytes, DIRECTORY or ABSENT.
    std::string holds(const std::string &path) const {
        struct stat st;
        if (::lstat(t.host(path).c_str(), &st) != 0)
            return ABSENT;
        return S_ISDIR(st.st_mode) ? DIRECTORY : t.read(path);
    }
    // Ctrl-C arrives at this poll of a copy (0: never).
    int interrupt_at_poll = 0;
    std::vector<std::string> options;  // before the script
    RunResult run(const std::string &script, std::vector<int> keys = {}) {
        t.write("c/install.dat", script);
        DriveMap map({{'A', t.host("a")}, {'C', t.host("c")}}, t.host("c"));
        static MemoryConsole con;
        con = MemoryConsole{};
        con.keys.assign(keys.begin(), keys.end());
        con.interrupt_at_poll = interrupt_at_poll;
        std::vector<std::string> args = options;
        args.push_back("install.dat");
        return run_installer(args, con);
    }
};

struct Case {
    const char *name;
    std::map<std::string, std::string> files;
    const char *script;
    int exit_code;
    std::map<std::string, std::string> after;  // path -> bytes, DIRECTORY or ABSENT
    std::vector<std::string> lines;            // every non-blank row, in order
    const char *err = "";                      // standard error, CR LF as written
};

void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Disk disk(c.files);
        RunResult r = disk.run(c.script, {ENTER});
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_FALSE(r.keys_exhausted);
        EXPECT_EQ(r.err, c.err);
        for (const auto &[path, bytes] : c.after)
            EXPECT_EQ(disk.holds(path), bytes) << path;
        EXPECT_EQ(shown_lines(), c.lines);
    }
}

std::string pad30(const std::string &text) { return text + std::string(text.size() < 30 ? 30 - text.size() : 0, ' '); }

std::string copy_line(const std::string &source, const std::string &target) {
    return pad30("Copying " + source) + " to " + target;
}

// Temporary files of copy and write left in a directory of the disk.
std::vector<std::string> leftovers(const Disk &disk, const std::string &dir) {
    return temp_files_in(disk.t.host(dir));
}

unsigned mode_of(const Disk &disk, const std::string &path) {
    struct stat st;
    return ::stat(disk.t.host(path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(CopyStatement, SingleFiles) {
    std::string five_k(5000, 'x');
    run_cases({
        {"a missing destination is made first; the name as written",
         {{"a/README.TXT", "hello"}},
         "copy \"a:\\readme.txt\" \"c:\\app\"",
         0,
         {{"c/app/readme.txt", "hello"}, {"c/app/README.TXT", ABSENT}},
         {"Making directory c:\\app", copy_line("a:\\readme.txt", "c:\\app\\readme.txt")}},
        {"missing parents are made from the outermost in",
         {{"a/f", "1"}},
         "copy \"a:\\f\" \"c:\\x\\y\\z\"",
         0,
         {{"c/x/y/z/f", "1"}},
         {"Making directory c:\\x", "Making directory c:\\x\\y", "Making directory c:\\x\\y\\z",
          copy_line("a:\\f", "c:\\x\\y\\z\\f")}},
        {"an existing destination and an existing target",
         {{"a/f.txt", "new"}, {"c/App/F.TXT", "old contents"}},
         "copy \"a:\\f.txt\" \"C:\\APP\\\"",
         0,
         {{"c/App/F.TXT", "new"}, {"c/App/f.txt", ABSENT}},
         {copy_line("a:\\f.txt", "C:\\APP\\f.txt")}},
        {"a long source gets no blanks",
         {{"a/a_long_directory_name/file.txt", "x"}},
         "copy \"a:\\a_long_directory_name\\file.txt\" \"c:\\\"",
         0,
         {{"c/file.txt", "x"}},
         {"Copying a:\\a_long_directory_name\\file.txt to c:\\file.txt"}},
        {"a destination under four characters is never made: c: gives c:name",
         {{"a/f", "x"}, {"c/sub", DIRECTORY}},
         "cd \"c:\\sub\" copy \"a:\\f\" \"c:\"",
         0,
         {{"c/sub/f", "x"}},
         {copy_line("a:\\f", "c:f")}},
        {"an empty destination is the current directory",
         {{"a/f", "x"}},
         "copy \"a:\\f\" \"\"",
         0,
         {{"c/f", "x"}},
         {copy_line("a:\\f", "f")}},
        {"a missing source, after the directory and the line",
         {},
         "copy \"a:\\missing.txt\" \"c:\\app\"",
         1,
         {{"c/app", DIRECTORY}, {"c/app/missing.txt", ABSENT}},
         {"Making directory c:\\app", copy_line("a:\\missing.txt", "c:\\app\\missing.txt"),
          "Can't open a:\\missing.txt", "Press <Enter> to exit."}},
        {"a directory where the destination should be a file",
         {{"a/f", "x"}, {"c/f", DIRECTORY}},
         "copy \"a:\\f\" \"c:\\\"",
         1,
         {{"c/f", DIRECTORY}},
         {copy_line("a:\\f", "c:\\f"), "Can't create c:\\f", "Press <Enter> to exit."}},
        {"a file where the destination directory should be",
         {{"a/f", "x"}, {"c/app", "a file"}},
         "copy \"a:\\f\" \"c:\\app\"",
         1,
         {{"c/app", "a file"}},
         {"Making directory c:\\app", "Can't create directory c:\\app", "Press <Enter> to exit."}},
        {"a file onto itself keeps its contents",
         {{"c/app/x.txt", five_k}},
         "copy \"c:\\app\\x.txt\" \"c:\\app\"",
         1,
         {{"c/app/x.txt", five_k}},
         {copy_line("c:\\app\\x.txt", "c:\\app\\x.txt"), "Can't create c:\\app\\x.txt",
          "Press <Enter> to exit."}},
        {"a symbolic link loop as the source",
         {{"a/loop", std::string(LINK) + "loop"}},
         "copy \"a:\\loop\" \"c:\\\"",
         1,
         {{"c/loop", ABSENT}},
         {copy_line("a:\\loop", "c:\\loop"), "Can't open a:\\loop", "Press <Enter> to exit."}},
        {"a device: it would never end",
         {{"a/zero", std::string(LINK) + "/dev/zero"}},
         "copy \"a:\\zero\" \"c:\\\"",
         1,
         {{"c/zero", ABSENT}},
         {copy_line("a:\\zero", "c:\\zero"), "Can't open a:\\zero", "Press <Enter> to exit."}},
        {"an unmapped drive as the source",
         {},
         "copy \"q:\\f\" \"c:\\\"",
         1,
         {},
         {copy_line("q:\\f", "c:\\f"), "Can't open q:\\f", "Press <Enter> to exit."}},
        {"an unmapped drive as the destination",
         {{"a/f", "x"}},
         "copy \"a:\\f\" \"q:\\app\"",
         1,
         {},
         {"Making directory q:\\app", "Can't create directory q:\\app", "Press <Enter> to exit."}},
    });
}

// A file that another program holds locked is found, read and copied; it
// is not replaced. A copy onto its own source is refused whatever name the
// target has: the same name, a hard link, a symbolic link.
TEST(FileStatements, LockedFilesAreReadAndTheSourceIsNeverItsOwnTarget) {
    Disk disk({{"a/db", "one two"}, {"c/app/db", "old"}, {"c/hard", DIRECTORY}, {"c/soft", DIRECTORY},
               {"c/soft/db", std::string(LINK) + "../app/db"}});
    ASSERT_EQ(::link(disk.t.host("c/app/db").c_str(), disk.t.host("c/hard/db").c_str()), 0);
    int held_source = ::open(disk.t.host("a/db").c_str(), O_RDONLY | O_CLOEXEC);
    int held_target = ::open(disk.t.host("c/app/db").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held_source, LOCK_EX), 0);
    ASSERT_EQ(::flock(held_target, LOCK_EX), 0);
    RunResult r = disk.run("if (exists \"a:\\db\") write \"c:\\found\" \"yes\" endif\n"
                           "getwords \"a:\\db\" w1 w2 write \"c:\\words\" \"%w1%-%w2%\"\n"
                           "copy \"a:\\db\" \"c:\\new\" copy \"a:\\db\" \"c:\\app\"",
                           {ENTER});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(disk.holds("c/found"), "yes");
    EXPECT_EQ(disk.holds("c/words"), "one-two");
    EXPECT_EQ(disk.holds("c/new/db"), "one two");
    std::vector<std::string> lines = shown_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Can't create c:\\app\\db") << "locked by another program";
    EXPECT_EQ(disk.holds("c/app/db"), "old");
    ::close(held_source);
    ::close(held_target);
    for (const char *destination : {"c:\\app", "c:\\hard", "c:\\soft"}) {
        SCOPED_TRACE(destination);
        r = disk.run(std::string("copy \"c:\\app\\db\" \"") + destination + "\"", {ENTER});
        EXPECT_EQ(r.exit_code, 1);
        lines = shown_lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], std::string("Can't create ") + destination + "\\db");
        EXPECT_EQ(disk.holds("c/app/db"), "old");
        EXPECT_TRUE(leftovers(disk, std::string("c/") + (destination + 3)).empty());
    }
}

TEST(CopyStatement, OneDotForEverySecondBlock) {
    const std::pair<std::size_t, int> sizes[] = {{0, 0}, {8192, 0}, {8193, 1}, {16384, 1}, {16385, 1},
                                                 {24577, 2}, {40000, 2}, {40961, 3}, {300000, 18}};
    for (auto [size, dots] : sizes) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7 + i / 8192);
        Disk disk({{"a/f.bin", bytes}});
        RunResult r = disk.run("copy \"a:\\f.bin\" \"c:\\\"");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(disk.holds("c/f.bin"), bytes);
        // Dots past the right edge go on at the start of the next row.
        std::string line = pad30("Copying a:\\f.bin") + " to c:\\f.bin " + std::string(static_cast<std::size_t>(dots), '.');
        std::string both;
        for (int row = 0; row < screen.rows; ++row)
            both += row_text(row);
        EXPECT_EQ(both.substr(0, both.find_last_not_of(' ') + 1), line.substr(0, line.find_last_not_of(' ') + 1));
    }
}

TEST(CopyStatement, PatternsAndDirectories) {
    run_cases({
        {"a pattern: found names as the disk has them, the directory part as written",
         {{"a/DISK1/SETUP.EXE", "exe"}, {"a/DISK1/README.TXT", "txt"}},
         "copy \"A:\\DISK1\\*.EXE\" \"c:\\app\"",
         0,
         {{"c/app/SETUP.EXE", "exe"}, {"c/app/setup.exe", ABSENT}, {"c/app/README.TXT", ABSENT}},
         {"Making directory c:\\app", copy_line("A:\\DISK1\\SETUP.EXE", "c:\\app\\SETUP.EXE")}},
        {"upper case and blanks arrive as they are; a name with a backslash is left out",
         {{"a/d/Makefile", "m"}, {"a/d/Release Notes.txt", "r"}, {"a/d/b\\c.txt", "b"}},
         "copy \"a:\\d\\*.*\" \"c:\\app\" delete \"c:\\app\\*.TXT\"",
         0,
         {{"c/app/Makefile", "m"}, {"c/app/makefile", ABSENT}, {"c/app/Release Notes.txt", ABSENT},
          {"c/app/b\\c.txt", ABSENT}, {"c/app/c.txt", ABSENT}},
         {"Making directory c:\\app", copy_line("a:\\d\\Makefile", "c:\\app\\Makefile"),
          copy_line("a:\\d\\Release Notes.txt", "c:\\app\\Release Notes.txt")}},
        {"a target there under another case is replaced, keeping its name; a new one arrives as found",
         {{"a/d/readme.txt", "new"}, {"a/d/Setup.exe", "exe"}, {"c/app/README.TXT", "old"}},
         "copy \"a:\\d\\*.*\" \"c:\\app\"",
         0,
         {{"c/app/README.TXT", "new"}, {"c/app/readme.txt", ABSENT}, {"c/app/Setup.exe", "exe"}},
         {copy_line("a:\\d\\readme.txt", "c:\\app\\readme.txt"),
          copy_line("a:\\d\\Setup.exe", "c:\\app\\Setup.exe")}},
        {"a directory with no ordinary file",
         {{"a/disk1/sub/f", "x"}, {"a/disk1/.hidden", "h"}},
         "copy \"a:\\disk1\" \"c:\\app\"",
         1,
         {{"c/app", ABSENT}},
         {},
         "\r\na:\\disk1\\*.*: no matches\r\n"},
        {"a pattern that matches nothing",
         {{"a/f.txt", "x"}},
         "copy \"a:\\*.exe\" \"c:\\app\"",
         1,
         {{"c/app", ABSENT}},
         {},
         "\r\na:\\*.exe: no matches\r\n"},
        {"a source that is not there and holds a wildcard in a directory",
         {},
         "copy \"a:\\no*\\f\" \"c:\\app\"",
         1,
         {},
         {},
         "\r\na:\\no*\\f: no matches\r\n"},
    });
}

TEST(CopyStatement, DirectorySourceCopiesItsOrdinaryFilesOnly) {
    Disk disk({{"a/disk1/One.txt", "1"}, {"a/disk1/two", "2"}, {"a/disk1/.hidden", "h"},
               {"a/disk1/sub/inner", "i"}, {"a/top", "t"}});
    ::symlink("loop", disk.t.host("a/disk1/loop").c_str());
    RunResult r = disk.run("copy \"a:\\disk1\" \"c:\\app\" copy \"a:\" \"c:\\root\"");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(disk.holds("c/app/One.txt"), "1");
    EXPECT_EQ(disk.holds("c/app/two"), "2");
    EXPECT_EQ(disk.holds("c/app/.hidden"), ABSENT);
    EXPECT_EQ(disk.holds("c/app/sub"), ABSENT);
    EXPECT_EQ(disk.holds("c/app/loop"), ABSENT);
    EXPECT_EQ(disk.holds("c/root/top"), "t");
    std::set<std::string> lines;
    for (const std::string &line : shown_lines())
        lines.insert(line);
    EXPECT_EQ(lines, (std::set<std::string>{"Making directory c:\\app", copy_line("a:\\disk1\\One.txt", "c:\\app\\One.txt"),
                                            copy_line("a:\\disk1\\two", "c:\\app\\two"), "Making directory c:\\root",
                                            copy_line("a:top", "c:\\root\\top")}));
}

TEST(CopyStatement, FiftyMatchesAtMost) {
    for (int count : {50, 51}) {
        SCOPED_TRACE(count);
        std::map<std::string, std::string> files;
        for (int i = 0; i < count; ++i)
            files["a/src/f" + std::to_string(i) + ".dat"] = std::to_string(i);
        Disk disk(files);
        RunResult r = disk.run("copy \"a:\\src\\*.dat\" \"c:\\app\"", {ENTER});
        if (count == 50) {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(disk.holds("c/app/f49.dat"), "49");
            EXPECT_EQ(disk.holds("c/app/f0.dat"), "0");
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, "\r\na:\\src\\*.dat: too many matches\r\n");
            EXPECT_EQ(disk.holds("c/app"), ABSENT) << "nothing of the statement is done";
        }
    }
}

TEST(CopyStatement, KeepsTheSourceTimeStamps) {
    Disk disk({{"a/f", "x"}, {"a/empty", ""}});
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, disk.t.host("a/f").c_str(), times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, disk.t.host("a/empty").c_str(), times, 0), 0);
    EXPECT_EQ(disk.run("copy \"a:\\*.*\" \"c:\\app\"").exit_code, 0);
    for (const char *name : {"c/app/f", "c/app/empty"}) {
        struct stat st;
        ASSERT_EQ(::stat(disk.t.host(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1234567890) << name;
        EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << name;
        EXPECT_EQ(st.st_atim.tv_sec, 1000000000) << name << ": the access time as it was before the copy";
    }
    EXPECT_EQ(disk.holds("c/app/empty"), "");
}

TEST(CopyStatement, BetweenFileSystemsAndFromSpecialFiles) {
    // /dev/shm is another file system than /tmp, so the bytes go by reads
    // and writes; a file of /proc that cannot be read is a read error.
    char templ[] = "/dev/shm/install-test-XXXXXX";
    if (!::mkdtemp(templ))
        GTEST_SKIP() << "no /dev/shm";
    std::string shm = templ;
    std::string bytes(100000, 'q');
    Disk disk;
    disk.t.write("a/big", bytes);
    RunResult r;
    {
        disk.t.write("c/install.dat",
                     "copy \"a:\\big\" \"s:\\out\" copy \"p:\\sys\\kernel\\ostype\" \"s:\\out\" "
                     "copy \"p:\\self\\mem\" \"s:\\out\"");
        DriveMap map({{'A', disk.t.host("a")}, {'C', disk.t.host("c")}, {'S', shm}, {'P', "/proc"}},
                     disk.t.host("c"));
        static MemoryConsole con;
        con = MemoryConsole{};
        con.keys = {ENTER};
        r = run_installer({"install.dat"}, con);
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_FALSE(r.keys_exhausted);
    std::vector<std::string> lines = shown_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Error reading p:\\self\\mem");
    std::string copied;
    {
        std::FILE *f = std::fopen((shm + "/out/big").c_str(), "rb");
        ASSERT_TRUE(f);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            copied.append(buf, n);
        std::fclose(f);
    }
    EXPECT_EQ(copied, bytes);
    struct stat st;
    EXPECT_NE(::stat((shm + "/out/mem").c_str(), &st), 0);
    EXPECT_EQ(::stat((shm + "/out/ostype").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 6);  // "Linux\n"
    EXPECT_EQ(std::system(("rm -rf " + shm).c_str()), 0);
}

// Runs script in a child whose file-size limit stands for a full disk; the
// child's exit code is the installer's, plus 10 when every expected line was
// shown.
int run_with_full_disk(Disk &disk, const std::string &script, const std::vector<std::string> &expected_lines,
                       rlim_t limit_bytes = 20000) {
    pid_t child = ::fork();
    if (child == 0) {
        struct rlimit limit = {limit_bytes, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        RunResult r = disk.run(script, {ENTER});
        std::vector<std::string> lines = shown_lines();
        bool shown = true;
        for (const std::string &expected : expected_lines)
            shown = shown && std::find(lines.begin(), lines.end(), expected) != lines.end();
        ::_exit(r.exit_code + (shown ? 10 : 0));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(CopyStatement, FullDiskRemovesThePartialTarget) {
    char templ[] = "/dev/shm/install-test-XXXXXX";
    bool have_shm = ::mkdtemp(templ) != nullptr;
    for (bool other_fs : {false, true}) {
        if (other_fs && !have_shm)
            continue;
        SCOPED_TRACE(other_fs ? "by reads and writes" : "inside the system");
        Disk disk({{"a/small", "s"}, {"a/big", std::string(100000, 'b')}});
        if (!other_fs)
            disk.t.mkdir("c/app");
        // The other file system is reached through a link on drive C.
        std::string dest = other_fs ? "c:\\shm" : "c:\\app";
        if (other_fs)
            ::symlink(templ, disk.t.host("c/shm").c_str());
        // Three whole blocks and a part of the fourth fit: the fourth earns
        // no dot, so one dot stands.
        EXPECT_EQ(run_with_full_disk(disk, "copy \"a:\\small\" \"" + dest + "\" copy \"a:\\big\" \"" + dest + "\"",
                                     {copy_line("a:\\big", dest + "\\big") + " .", "Disk full writing " + dest + "\\big"},
                                     3 * 8192 + 100),
                  11);
        EXPECT_EQ(disk.holds("c/" + dest.substr(3) + "/small"), "s") << "files copied before stay";
        EXPECT_EQ(disk.holds("c/" + dest.substr(3) + "/big"), ABSENT);
    }
    if (have_shm) {
        EXPECT_EQ(std::system((std::string("rm -rf ") + templ).c_str()), 0);
    }
}

TEST(WriteStatement, FullDiskLeavesTheOldFileOrNone) {
    for (const char *old : {static_cast<const char *>(nullptr), "[Kestov]\r\nversion=2.2\r\n"}) {
        SCOPED_TRACE(old ? "an existing file" : "a new file");
        Disk disk;
        if (old)
            disk.t.write("c/out.txt", old);
        std::string script = "set a = \"" + std::string(4000, 'w') +
                             "\" set t = \"%a%%a%%a%%a%%a%%a%%a%%a%\" write \"c:\\out.txt\" t";
        EXPECT_EQ(run_with_full_disk(disk, script, {"Disk full writing c:\\out.txt"}), 11);
        EXPECT_EQ(disk.holds("c/out.txt"), old ? old : ABSENT);
        EXPECT_TRUE(leftovers(disk, "c").empty());
    }
}

// The source's permission bits less the umask, as cp gives them; write
// gives a new file 0666 less the umask and keeps the bits of one it
// replaces.
// A link at a target's name is followed only where root (or the user
// running the installer) made it in a directory root (or that user) owns:
// never one that another user planted or could have swapped in, which
// would aim the installer's file, and its permission bits, anywhere; that
// is stricter than the system's protected-symlinks rule, which follows
// another user's link outside sticky directories that anyone may write.
TEST(FileStatements, LinksPlantedInASharedDirectoryAreNotFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user needs root to make; not run";
    const uid_t other = 65534;  // nobody
    struct LinkCase {
        const char *name;
        mode_t dir_mode;
        uid_t dir_owner, link_owner;
        bool followed;
    } cases[] = {
        {"another user's link in a sticky directory anyone may write", 01777, 0, other, false},
        {"the installer's own link there", 01777, 0, 0, true},
        {"the directory owner's link there", 01777, other, other, false},
        {"another user's link in a directory that is not sticky", 0777, 0, other, false},
        {"another user's link in a sticky directory not everyone may write", 01775, 0, other, false},
        {"the installer's own link in another user's directory", 0755, other, 0, false},
        {"the installer's own link in its own directory anyone may write", 0777, 0, 0, true},
    };
    for (const LinkCase &c : cases) {
        for (const char *statement : {"copy \"a:\\app.cfg\" \"c:\\shared\"", "write \"c:\\shared\\app.cfg\" \"new\""}) {
            SCOPED_TRACE(std::string(c.name) + ": " + statement);
            Disk disk({{"a/app.cfg", "new"}, {"c/shared", DIRECTORY}, {"victim", "precious"}});
            ::chmod(disk.t.host("a/app.cfg").c_str(), 0755);
            ::chmod(disk.t.host("victim").c_str(), 0600);
            ASSERT_EQ(::chmod(disk.t.host("c/shared").c_str(), c.dir_mode), 0);
            ASSERT_EQ(::chown(disk.t.host("c/shared").c_str(), c.dir_owner, 0), 0);
            std::string link = disk.t.host("c/shared/app.cfg");
            ASSERT_EQ(::symlink(disk.t.host("victim").c_str(), link.c_str()), 0);
            ASSERT_EQ(::lchown(link.c_str(), c.link_owner, 0), 0);
            RunResult r = disk.run(statement, {ENTER});
            EXPECT_EQ(r.exit_code, c.followed ? 0 : 1);
            EXPECT_EQ(disk.holds("victim"), c.followed ? "new" : "precious");
            if (!c.followed) {
                std::vector<std::string> lines = shown_lines();
                ASSERT_GE(lines.size(), 2u);
                EXPECT_EQ(lines[lines.size() - 2], "Can't create c:\\shared\\app.cfg");
                EXPECT_EQ(mode_of(disk, "victim"), 0600u);
            }
            struct stat st;
            EXPECT_EQ(::lstat(link.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
            EXPECT_TRUE(leftovers(disk, "c/shared").empty());
            EXPECT_TRUE(leftovers(disk, "").empty());
        }
    }
}

TEST(FileStatements, PermissionBits) {
    struct ModeCase {
        const char *name;
        unsigned source_mode;  // of a/f, or of an existing c/f when written
        unsigned umask;
        const char *script;
        unsigned expected;
    };
    const ModeCase cases[] = {
        {"a program", 0755, 022, "copy \"a:\\f\" \"c:\\\"", 0755},
        {"a text file", 0644, 022, "copy \"a:\\f\" \"c:\\\"", 0644},
        {"a private file", 0600, 022, "copy \"a:\\f\" \"c:\\\"", 0600},
        {"a program, umask 077", 0755, 077, "copy \"a:\\f\" \"c:\\\"", 0700},
        {"a text file, umask 077", 0644, 077, "copy \"a:\\f\" \"c:\\\"", 0600},
        {"a private file, umask 077", 0600, 077, "copy \"a:\\f\" \"c:\\\"", 0600},
        {"set-user-ID and set-group-ID are not copied", 06755, 022, "copy \"a:\\f\" \"c:\\\"", 0755},
        {"over an older target of other bits", 0755, 022, "write \"c:\\f\" \"old\" copy \"a:\\f\" \"c:\\\"", 0755},
        {"write, a new file", 0, 022, "write \"c:\\f\" \"x\"", 0644},
        {"write, a new file, umask 077", 0, 077, "write \"c:\\f\" \"x\"", 0600},
        {"write over a file keeps its bits", 0640, 022, "write \"c:\\g\" \"x\"", 0640},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Disk disk({{"a/f", "#!/bin/sh\n"}, {"c/g", "old"}});
        ::chmod(disk.t.host("a/f").c_str(), c.source_mode);
        ::chmod(disk.t.host("c/g").c_str(), c.source_mode);
        mode_t old_umask = ::umask(c.umask);
        RunResult r = disk.run(c.script);
        ::umask(old_umask);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::string written = std::strstr(c.script, "c:\\g") ? "c/g" : "c/f";
        EXPECT_EQ(mode_of(disk, written), c.expected) << std::oct << mode_of(disk, written);
    }
}

// Runs script twice: once to count the calls of the file layer, then with
// the fault that a case asks for. Copies go by reads and writes (the first
// in-system copy fails as between file systems), so that a read error can
// be placed.
struct FaultCase {
    const char *name;
    FsOp op;
    int nth;  // of op's calls; for reads, counted back from the last one
    int error;
    const char *message;
    bool replacing_only = false;  // a new target is linked in under its name: no rename
};

TEST(CopyStatement, AFailedCopyLeavesTheTargetAsItWas) {
    // 600,000 bytes: three reads of data and the one that finds the end.
    std::string bytes(600000, 'n');
    const FaultCase cases[] = {
        {"a read error at the first read", FS_OP_READ, -3, EIO, "Error reading a:\\big"},
        {"a read error after the first block", FS_OP_READ, -2, EIO, "Error reading a:\\big"},
        {"a write error", FS_OP_WRITE, 2, EIO, "An error occured writing c:\\app\\big"},
        {"a full disk found at the close", FS_OP_CLOSE, 1, EDQUOT, "Disk full writing c:\\app\\big"},
        {"an error found at the close", FS_OP_CLOSE, 1, EIO, "An error occured writing c:\\app\\big"},
        {"the link refused", FS_OP_LINK, 1, EACCES, "An error occured writing c:\\app\\big"},
        {"the rename refused", FS_OP_RENAME, 1, EACCES, "Can't create c:\\app\\big", true},
        {"the temporary file refused", FS_OP_OPEN, 0, EACCES, "Can't create c:\\app\\big"},
    };
    const std::string script = "copy \"a:\\big\" \"c:\\app\"";
    for (const FaultCase &c : cases) {
        for (bool existing : {true, false}) {
            if (c.replacing_only && !existing)
                continue;
            SCOPED_TRACE(std::string(c.name) + (existing ? ", an existing target" : ", a new target"));
            Disk disk({{"a/big", bytes}, {"c/app", DIRECTORY}});
            if (existing)
                disk.t.write("c/app/big", "the old version");
            fs_fault_reset();
            fs_fault_arm(1, EXDEV, FS_OP_COPY);
            // The dry run leaves no journal: it installed nothing that a
            // later run would take as an earlier installation.
            disk.options = {"--no-journal"};
            ASSERT_EQ(disk.run(script).exit_code, 0);
            disk.options.clear();
            int calls = fs_fault_calls(c.op);
            // Back to the state before the dry run.
            if (existing)
                disk.t.write("c/app/big", "the old version");
            else
                ::unlink(disk.t.host("c/app/big").c_str());
            fs_fault_reset();
            fs_fault_arm(1, EXDEV, FS_OP_COPY);
            // The temporary file is the last open of the run.
            fs_fault_arm(c.nth > 0 ? c.nth : calls + c.nth, c.error, c.op);
            RunResult r = disk.run(script, {ENTER});
            fs_fault_reset();
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_FALSE(r.keys_exhausted);
            std::vector<std::string> lines = shown_lines();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2], c.message);
            EXPECT_EQ(disk.holds("c/app/big"), existing ? "the old version" : ABSENT);
            EXPECT_TRUE(leftovers(disk, "c/app").empty());
        }
    }
    // A full disk, as a file-size limit, likewise.
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "full disk, an existing target" : "full disk, a new target");
        Disk disk({{"a/big", bytes}, {"c/app", DIRECTORY}});
        if (existing)
            disk.t.write("c/app/big", "the old version");
        EXPECT_EQ(run_with_full_disk(disk, script, {"Disk full writing c:\\app\\big"}), 11);
        EXPECT_EQ(disk.holds("c/app/big"), existing ? "the old version" : ABSENT);
        EXPECT_TRUE(leftovers(disk, "c/app").empty());
    }
}

// A source that another program cuts short or lengthens while it is copied
// would give a target that is neither the old file nor the new one: its
// size when opened and its end must agree with the bytes copied, else it is
// a read error and the target stays as it was.
TEST(CopyStatement, ASourceThatChangesWhileCopiedIsAReadError) {
    const std::string bytes(600000, 'n');
    struct ChangeCase {
        const char *name;
        bool in_kernel;     // the in-system copy, else reads and writes
        FsOp op;
        int nth;
        off_t size;         // the source's size from then on
    } cases[] = {
        {"cut short before the in-system copy", true, FS_OP_COPY, 1, 100000},
        {"lengthened before the in-system copy", true, FS_OP_COPY, 1, 700000},
        // (The script is read too: the writes count the copy's reads.)
        {"cut short after the first read", false, FS_OP_WRITE, 1, 300000},
        {"lengthened after the first read", false, FS_OP_WRITE, 1, 900000},
        {"emptied before the last read", false, FS_OP_WRITE, 2, 0},
    };
    for (const ChangeCase &c : cases) {
        for (bool existing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", an existing target" : ", a new target"));
            Disk disk({{"a/big", bytes}, {"c/app", DIRECTORY}});
            if (existing)
                disk.t.write("c/app/big", "the old version");
            std::string source = disk.t.host("a/big");
            fs_fault_reset();
            if (!c.in_kernel)
                fs_fault_arm(1, EXDEV, FS_OP_COPY);
            fs_fault_act(c.nth, c.op, [&] { ASSERT_EQ(::truncate(source.c_str(), c.size), 0); });
            RunResult r = disk.run("copy \"a:\\big\" \"c:\\app\"", {ENTER});
            fs_fault_reset();
            EXPECT_EQ(r.exit_code, 1);
            std::vector<std::string> lines = shown_lines();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2], "Error reading a:\\big");
            EXPECT_EQ(disk.holds("c/app/big"), existing ? "the old version" : ABSENT);
            EXPECT_TRUE(leftovers(disk, "c/app").empty());
        }
    }
}

// The file-layer calls of a clean run of script on disk: how many come
// before its statements (reading the script), and how many in all.
std::pair<int, int> count_file_calls(Disk &disk, const std::string &script) {
    fs_fault_reset();
    EXPECT_EQ(disk.run(std::string(script.size(), ' ')).exit_code, 0);
    int before = fs_fault_calls();
    fs_fault_reset();
    EXPECT_EQ(disk.run(script).exit_code, 0);
    return {before, fs_fault_calls()};
}

// Every call of the file layer made by two statements that replace files,
// failed in turn: whatever fails, the run ends with 0 or 1, each file is
// either its old version or its new one, and no temporary file is left.
// (The calls that read the script come first and are not swept.)
TEST(FileStatements, AnyFailingCallLosesNothing) {
    const std::string bytes(300000, 's');
    const std::string script = "copy \"a:\\big\" \"c:\\app\" write \"c:\\app\\cfg\" \"new\"";
    auto fresh = [&] {
        return Disk({{"a/big", bytes}, {"c/app/big", "old big"}, {"c/app/cfg", "old cfg"}});
    };
    Disk clean = fresh();
    auto [before, calls] = count_file_calls(clean, script);
    ASSERT_GT(calls - before, 5);
    for (int error : {EIO, ENOSPC}) {
        for (int nth = before + 1; nth <= calls; ++nth) {
            SCOPED_TRACE("call " + std::to_string(nth) + " fails with " + std::to_string(error));
            Disk disk = fresh();
            fs_fault_reset();
            fs_fault_arm(nth, error);
            RunResult r = disk.run(script, {ENTER, ENTER});
            fs_fault_reset();
            EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code;
            EXPECT_FALSE(r.keys_exhausted);
            std::string big = disk.holds("c/app/big"), cfg = disk.holds("c/app/cfg");
            EXPECT_TRUE(big == "old big" || big == bytes) << big.substr(0, 20);
            EXPECT_TRUE(cfg == "old cfg" || cfg == "new") << cfg;
            if (r.exit_code == 0) {
                EXPECT_EQ(big, bytes);
                EXPECT_EQ(cfg, "new");
            }
            EXPECT_TRUE(leftovers(disk, "c/app").empty());
        }
    }
}

// A whole installation with every kind of file statement, and each of its
// file-layer calls failed in turn with a read error, a full disk and a
// refused permission: the run ends with 0 or 1 and no key is left waiting
// but the message's; every file that existed is its old version or its new
// one, a new file is absent or whole, and no temporary file is left.
TEST(FileStatements, AnInstallationLosesNothingWhicheverCallFails) {
    const std::string one(200000, '1');
    const std::string script =
        "mkdir \"c:\\app\\data\"\n"
        "copy \"a:\\dist\\*.*\" \"c:\\app\"\n"
        "write \"c:\\app\\settings.ini\" \"a=1\nb=2\"\n"
        "getwords \"c:\\app\\version.txt\" v1 v2\n"
        "write \"c:\\app\\data\\v.txt\" \"%v1% %v2%\"\n"
        "delete \"c:\\app\\*.tmp\"\n";
    auto fresh = [&] {
        return Disk({{"a/dist/One.bin", one},
                     {"a/dist/two.txt", "two"},
                     {"a/dist/version.txt", "2.3 Demo\n"},
                     {"c/app/One.bin", "old one"},
                     {"c/app/settings.ini", "old settings"},
                     {"c/app/old.tmp", "tmp"}});
    };
    Disk clean = fresh();
    auto [before, calls] = count_file_calls(clean, script);
    ASSERT_EQ(clean.holds("c/app/data/v.txt"), "2.3 Demo");
    ASSERT_EQ(clean.holds("c/app/old.tmp"), ABSENT);
    ASSERT_GT(calls - before, 20);
    for (int error : {EIO, ENOSPC, EACCES}) {
        for (int nth = before + 1; nth <= calls; ++nth) {
            SCOPED_TRACE("call " + std::to_string(nth) + " fails with " + std::strerror(error));
            Disk disk = fresh();
            fs_fault_reset();
            fs_fault_arm(nth, error);
            RunResult r = disk.run(script, {ENTER});
            fs_fault_reset();
            EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code;
            EXPECT_FALSE(r.keys_exhausted);
            const std::pair<const char *, std::vector<std::string>> allowed[] = {
                {"c/app/One.bin", {"old one", one}},
                {"c/app/two.txt", {ABSENT, "two"}},
                {"c/app/version.txt", {ABSENT, "2.3 Demo\n"}},
                {"c/app/settings.ini", {"old settings", "a=1\r\nb=2"}},
                {"a/dist/One.bin", {one}},
            };
            for (const auto &[path, versions] : allowed) {
                std::string now = disk.holds(path);
                EXPECT_NE(std::find(versions.begin(), versions.end(), now), versions.end())
                    << path << " holds " << now.substr(0, 20);
            }
            if (r.exit_code == 0) {
                // Everything was written; only what the statements pass over
                // in silence (a word not read, a file not deleted) may differ.
                EXPECT_EQ(disk.holds("c/app/One.bin"), one);
                EXPECT_EQ(disk.holds("c/app/settings.ini"), "a=1\r\nb=2");
                EXPECT_NE(disk.holds("c/app/data/v.txt"), ABSENT);
            }
            EXPECT_TRUE(leftovers(disk, "c/app").empty());
            EXPECT_TRUE(leftovers(disk, "c/app/data").empty());
        }
    }
}

TEST(CopyStatement, CtrlCStopsTheCopyAndLosesNothing) {
    struct Case {
        const char *name;
        std::size_t size;
        bool by_reads;  // else in 8 MiB steps inside the system
        int poll;
    };
    const Case cases[] = {
        {"between two reads", 1000000, true, 1},
        {"between two steps inside the system", 20 << 20, false, 1},
    };
    for (const Case &c : cases) {
        for (bool existing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", an existing target" : ", a new target"));
            Disk disk({{"a/big", std::string(c.size, 'i')}, {"c/app", DIRECTORY}});
            if (existing)
                disk.t.write("c/app/big", "the old version");
            fs_fault_reset();
            if (c.by_reads)
                fs_fault_arm(1, EXDEV, FS_OP_COPY);
            disk.interrupt_at_poll = c.poll;
            RunResult r = disk.run("copy \"a:\\big\" \"c:\\app\" write \"c:\\after\" \"x\"");
            fs_fault_reset();
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_TRUE(screen_is_blank());
            EXPECT_EQ(disk.holds("c/app/big"), existing ? "the old version" : ABSENT);
            EXPECT_EQ(disk.holds("c/after"), ABSENT);
            EXPECT_TRUE(leftovers(disk, "c/app").empty());
        }
    }
}

TEST(CopyStatement, ProgressPastTheRightEdgeShowsTheShare) {
    // The copy line takes 43 columns, leaving 37 for dots.
    const std::string line = copy_line("a:\\f.bin", "c:\\f.bin") + " ";
    const std::pair<std::size_t, std::string> cases[] = {
        {74 * 8192, line + std::string(37, '.')},          // the dots just fit
        {75 * 8192, line + std::string(37, '.')},
        {76 * 8192, line + std::string(33, '.') + "100%"},  // one dot too many
        {1000000, line + std::string(33, '.') + "100%"},
    };
    for (const auto &[size, row] : cases) {
        SCOPED_TRACE(size);
        Disk disk({{"a/f.bin", std::string(size, 'p')}});
        RunResult r = disk.run("copy \"a:\\f.bin\" \"c:\\\"");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(row_text(0), row);
        EXPECT_EQ(screen_row(1), "") << "nothing runs on into the next row";
    }
}

TEST(MkdirStatement, Cases) {
    run_cases({
        {"missing levels from the outermost in", {}, "mkdir \"c:\\app\\data\"", 0,
         {{"c/app/data", DIRECTORY}}, {"Making directory c:\\app", "Making directory c:\\app\\data"}},
        {"an existing directory shows nothing", {{"c/App/Data", DIRECTORY}}, "mkdir \"C:\\APP\\data\"", 0,
         {{"c/App/Data", DIRECTORY}, {"c/APP", ABSENT}}, {}},
        {"roots and drives are never made", {}, "mkdir \"C:\\\" mkdir \"C:\" mkdir \"\\\"", 0, {}, {}},
        {"a relative path under four characters is not made", {}, "mkdir \"sub\\dir\"", 1,
         {{"c/sub", ABSENT}},
         {"Making directory sub\\dir", "Can't create directory sub\\dir", "Press <Enter> to exit."}},
        {"a trailing separator names the same directory", {}, "mkdir \"c:\\new\\\"", 0,
         {{"c/new", DIRECTORY}}, {"Making directory c:\\new"}},
        {"a file in the way: the levels above stay", {{"c/app/file", "f"}}, "mkdir \"c:\\app\\file\\sub\"", 1,
         {{"c/app/file", "f"}},
         {"Making directory c:\\app\\file", "Can't create directory c:\\app\\file", "Press <Enter> to exit."}},
        {"an unmapped drive", {}, "mkdir \"q:\\app\"", 1, {},
         {"Making directory q:\\app", "Can't create directory q:\\app", "Press <Enter> to exit."}},
        {"a colon past the drive letter: refused before anything is made", {}, "mkdir \"C:\\abc\\C:\\def\"", 1,
         {{"c/abc", ABSENT}, {"c/abc/C", ABSENT}},
         {"Can't create directory C:\\abc\\C:\\def", "Press <Enter> to exit."}},
        {"likewise in a relative path", {}, "mkdir \"abc:def\\x\"", 1, {{"c/abc", ABSENT}},
         {"Can't create directory abc:def\\x", "Press <Enter> to exit."}},
        {"a copy's destination", {{"a/f", "x"}}, "copy \"a:\\f\" \"c:\\app\\d:\\x\"", 1, {{"c/app", ABSENT}},
         {"Can't create directory c:\\app\\d:\\x", "Press <Enter> to exit."}},
        {"a written file's name", {{"c/app", DIRECTORY}}, "write \"c:\\app\\a:b\" \"x\"", 1,
         {{"c/app/a:b", ABSENT}, {"c/app/a", ABSENT}}, {"Can't create c:\\app\\a:b", "Press <Enter> to exit."}},
    });
}

TEST(FileStatements, VeryLongPathsGiveAClearMessage) {
    // 7 * 740 characters: the host refuses such paths somewhere on the way.
    std::string part;
    for (int i = 0; i < 20; ++i)
        part += "\\abcdefghijklmnopqrstuvwxyz0123456789";
    const std::pair<const char *, const char *> cases[] = {
        {"mkdir \"c:%s%%s%%s%%s%%s%%s%%s%\"", "Can't create directory c:\\abcdef"},
        {"copy \"c:%s%%s%%s%%s%%s%%s%%s%\" \"c:\\app\"", "Can't open c:\\abcdef"},
        {"write \"c:%s%%s%%s%%s%%s%%s%%s%\" \"x\"", "Can't create c:\\abcdef"},
    };
    for (const auto &[statement, message] : cases) {
        SCOPED_TRACE(statement);
        Disk disk;
        RunResult r = disk.run("set s = \"" + part + "\" " + statement, {ENTER});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_FALSE(r.keys_exhausted);
        bool said = false;
        for (const std::string &line : shown_lines())
            said = said || line.rfind(message, 0) == 0;
        EXPECT_TRUE(said);
    }
}

TEST(WriteStatement, Cases) {
    ScopedEnv with_cr("WITH_CR", "x\ry\n");
    run_cases({
        {"LF becomes CR LF, nothing added at the end", {}, "write \"c:\\f.txt\" \"a\n\nb\"", 0,
         {{"c/f.txt", "a\r\n\r\nb"}}, {}},
        {"an empty text empties an existing file", {{"c/F.TXT", "old"}}, "write \"c:\\f.txt\" \"\"", 0,
         {{"c/F.TXT", ""}}, {}},
        {"a CR stays (from the environment); a trailing LF gets its CR", {}, "write \"c:\\f\" \"%WITH_CR%\"", 0,
         {{"c/f", "x\ry\r\n"}}, {}},
        {"variables expanded in both", {}, "set d = \"c:\" set v = \"1.0\" write \"%d%\\v.txt\" \"version %v%\"", 0,
         {{"c/v.txt", "version 1.0"}}, {}},
        {"a directory", {{"c/d", DIRECTORY}}, "write \"c:\\d\" \"x\"", 1, {{"c/d", DIRECTORY}},
         {"Can't create c:\\d", "Press <Enter> to exit."}},
        {"a missing directory", {}, "write \"c:\\no\\f\" \"x\"", 1, {{"c/no", ABSENT}},
         {"Can't create c:\\no\\f", "Press <Enter> to exit."}},
        {"through a link: the file it names is replaced", {{"c/real", "old"}, {"c/link", std::string(LINK) + "real"}},
         "write \"c:\\link\" \"new\"", 0, {{"c/real", "new"}}, {}},
        {"a dangling link is not written through", {{"c/link", std::string(LINK) + "nowhere"}},
         "write \"c:\\link\" \"new\"", 1, {{"c/nowhere", ABSENT}},
         {"Can't create c:\\link", "Press <Enter> to exit."}},
        {"lineends LF: each LF stays alone", {}, "set lineends = \"LF\" write \"c:\\f.cfg\" \"a\n\nb\n\"", 0,
         {{"c/f.cfg", "a\n\nb\n"}}, {}},
        {"and CRLF again", {}, "set lineends = \"LF\" set lineends = \"CRLF\" write \"c:\\f\" \"a\nb\"", 0,
         {{"c/f", "a\r\nb"}}, {}},
        {"lineends neither CRLF nor LF, or unset, keeps CR LF", {},
         "set lineends = \"lf\"\nwrite \"c:\\f\" \"a\nb\" set lineends = \"\" write \"c:\\g\" \"a\nb\"", 0,
         {{"c/f", "a\r\nb"}, {"c/g", "a\r\nb"}}, {}},
    });
}

// %name:host%: the host path of the DOS path that name holds, taken as it
// is (a % in it is no reference); a value that is no path on a mapped drive
// gives the empty string, as an unset name does.
TEST(WriteStatement, HostPathsOfDosPaths) {
    Disk disk(std::map<std::string, std::string>{{"c/Opt", DIRECTORY}});
    ScopedEnv with_percent("APPDIR", "C:\\opt\\100%\\app\\");
    RunResult r = disk.run("set q = \"A:x\"\nwrite \"c:\\app.cfg\" \"prefix=%APPDIR:host%\nsrc=%q:host%\"");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(disk.holds("c/app.cfg"), "prefix=" + disk.t.host("c/Opt/100%/app/") + "\r\nsrc=" + disk.t.host("a/x"));
    struct {
        const char *name;
        const char *setting;
    } empty[] = {
        {"an unmapped drive", "set p = \"Q:\\x\""},
        {"an empty value", "set p = \"\""},
        {"never set", ""},
    };
    for (const auto &c : empty) {
        SCOPED_TRACE(c.name);
        Disk none;
        RunResult r2 = none.run(std::string(c.setting) + "\nwrite \"c:\\f\" \"[%p:host%]\"");
        EXPECT_EQ(r2.exit_code, 0) << r2.err;
        EXPECT_EQ(none.holds("c/f"), "[]");
    }
}

TEST(GetwordsStatement, WordRules) {
    struct Case {
        const char *name;
        std::optional<std::string> bytes;  // nullopt: no file
        std::string first, second;
    };
    std::string long_word(1030, 'w');
    std::string cut_second = std::string(1000, 'a') + " " + std::string(100, 'b');
    const Case cases[] = {
        {"CR LF line end keeps the CR", "3.5 C:\\OS2\r\n", "3.5", "C:\\OS2\r"},
        {"a single word", "word", "word", ""},
        {"no file", std::nullopt, "", ""},
        {"leading white space is not skipped", " a b", "", "a"},
        {"any run of blanks, tabs and LFs", "one\t\n  \ttwo three", "one", "two"},
        {"a CR is not white space", "a\rb c", "a\rb", "c"},
        {"first word cut at 1024", long_word, std::string(1024, 'w'), ""},
        {"second word cut at 1024", cut_second, std::string(1000, 'a'), std::string(23, 'b')},
        {"an empty file", "", "", ""},
        {"a NUL byte ends a word", std::string("ab\0cd ef", 8), "ab", "ef"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Disk disk;
        if (c.bytes)
            disk.t.write("c/Words.txt", *c.bytes);
        RunResult r = disk.run("set one = \"x\" set two = \"y\" getwords \"c:\\words.txt\" one two");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(var_or_unset("one"), c.first);
        EXPECT_EQ(var_or_unset("two"), c.second);
        EXPECT_TRUE(shown_lines().empty());
    }
}

TEST(CdStatement, ChangesDriveAndDirectory) {
    run_cases({
        {"relative paths follow cd", {{"c/app/sub", DIRECTORY}}, "cd \"c:\\APP\" cd \"sub\" write \"f\" \"x\"", 0,
         {{"c/app/sub/f", "x"}}, {}},
        {"a drive named in the path becomes current", {{"a/disk", DIRECTORY}},
         "cd \"a:\\disk\" write \"f\" \"x\" write \"c:g\" \"y\"", 0, {{"a/disk/f", "x"}, {"c/g", "y"}}, {}},
        {"a missing directory: no message, the drive still changes", {},
         "cd \"a:\\missing\" write \"f\" \"x\"", 0, {{"a/f", "x"}}, {}},
        {"an unmapped drive changes nothing", {}, "cd \"q:\\x\" write \"f\" \"x\"", 0, {{"c/f", "x"}}, {}},
        {"a file changes nothing", {{"c/file", "f"}}, "cd \"c:\\file\" write \"g\" \"x\"", 0, {{"c/g", "x"}}, {}},
    });
}

TEST(DeleteStatement, Cases) {
    std::map<std::string, std::string> fifty_one;
    for (int i = 0; i < 51; ++i)
        fifty_one["c/t/f" + std::to_string(i) + ".tmp"] = "x";
    run_cases({
        {"matching ordinary files only",
         {{"c/t/A.TMP", "a"}, {"c/t/b.tmp", "b"}, {"c/t/keep.txt", "k"}, {"c/t/dir.tmp", DIRECTORY},
          {"c/t/.h.tmp", "h"}},
         "delete \"c:\\t\\*.tmp\"",
         0,
         {{"c/t/A.TMP", ABSENT}, {"c/t/b.tmp", ABSENT}, {"c/t/keep.txt", "k"}, {"c/t/dir.tmp", DIRECTORY},
          {"c/t/.h.tmp", "h"}},
         {}},
        {"a plain name, in any case", {{"c/Old.Log", "o"}}, "delete \"C:\\OLD.LOG\"", 0, {{"c/Old.Log", ABSENT}}, {}},
        {"a directory named exactly stays", {{"c/d", DIRECTORY}}, "delete \"c:\\d\"", 0, {{"c/d", DIRECTORY}}, {}},
        {"nothing matches: no message", {}, "delete \"c:\\*.none\" delete \"q:\\*.*\" write \"c:\\after\" \"\"", 0,
         {{"c/after", ""}}, {}},
        {"51 matches delete none", fifty_one, "delete \"c:\\t\\*.tmp\"", 1,
         {{"c/t/f0.tmp", "x"}, {"c/t/f50.tmp", "x"}}, {}, "\r\nc:\\t\\*.tmp: too many matches\r\n"},
    });
}

TEST(MkdirStatement, ThousandsOfLevelsEndWithoutHanging) {
    std::string levels;
    for (int i = 0; i < 2000; ++i)
        levels += "\\a";
    // 8,002 characters: made level by level until the host refuses a path;
    // 12,002: longer than any host directory path, refused before anything.
    const std::pair<std::string, bool> cases[] = {{"%x%%x%", true}, {"%x%%x%%x%", false}};
    for (const auto &[reference, makes_some] : cases) {
        Disk disk;
        RunResult r = disk.run("set x = \"" + levels + "\" mkdir \"c:" + reference + "\"", {ENTER});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(disk.t.exists("c/a"), makes_some);
        std::vector<std::string> lines = shown_lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2].rfind("Can't create directory c:\\a\\a", 0), 0u);
    }
    // However long, a path that names an existing directory makes nothing.
    Disk disk(std::map<std::string, std::string>{{"c/out", DIRECTORY}});
    std::string dots;
    for (int i = 0; i < 2000; ++i)
        dots += "\\.";
    RunResult r = disk.run("set x = \"" + dots + "\" mkdir \"c:%x%%x%%x%\\out\"");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(shown_lines().empty());
}

// The files of one statement are made in a directory kept open for them;
// a link among the targets leads elsewhere, and the files around it still
// arrive where they belong, whatever the directory's order.
TEST(CopyStatement, ALinkAmongTheTargetsLeavesTheOthersInPlace) {
    // Every other target a link, so that in any order of the directory
    // some file comes after a link.
    std::map<std::string, std::string> files = {{"c/app", DIRECTORY}};
    for (int n = 1; n <= 9; ++n) {
        std::string name = std::to_string(n);
        files["a/d/" + name] = "new " + name;
        if (n % 2 == 0) {
            files["c/other/" + name] = "old";
            files["c/app/" + name] = std::string(LINK) + "../other/" + name;
        }
    }
    Disk disk(files);
    RunResult r = disk.run("copy \"a:\\d\\*.*\" \"c:\\app\"");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (int n = 1; n <= 9; ++n) {
        std::string name = std::to_string(n);
        EXPECT_EQ(disk.holds((n % 2 == 0 ? "c/other/" : "c/app/") + name), "new " + name);
        struct stat st;
        EXPECT_EQ(::lstat(disk.t.host("c/app/" + name).c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), n % 2 == 0);
    }
    EXPECT_EQ(shown_lines().size(), 9u);
}

TEST(CopyStatement, NamesThatDifferOnlyInCaseCountAsOne) {
    // The target's lookup ignores case: of names equal ignoring case one
    // file is copied, under its own name, so no target is written twice.
    Disk disk({{"a/d/A.TXT", "upper"}, {"a/d/a.txt", "lower"}, {"a/d/B.TXT", "b"}, {"a/d/C.txt", "c1"},
               {"a/d/c.TXT", "c2"}});
    RunResult r = disk.run("copy \"a:\\d\\*.txt\" \"c:\\app\"");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, std::string> arrived;
    for (const char *name : {"A.TXT", "a.txt", "B.TXT", "C.txt", "c.TXT"})
        if (disk.holds(std::string("c/app/") + name) != ABSENT)
            arrived[name] = disk.holds(std::string("c/app/") + name);
    EXPECT_EQ(arrived.size(), 3u);
    for (const auto &[name, bytes] : arrived)
        EXPECT_EQ(bytes, disk.holds("a/d/" + name)) << name;
    EXPECT_EQ(shown_lines().size(), 4u);  // Making directory and three copies
}
// --- SHA256SUMS: files read from the distribution (drive A) are checked ---

namespace {

std::string sums_line(const std::string &bytes, const std::string &name, bool binary = false) {
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    return sha256_hex(sha.finish()) + (binary ? " *" : "  ") + name + "\n";
}

// Bytes that differ from one place to the next, so that a moved or lost
// block shows.
std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    unsigned x = 7;
    for (char &c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::string flip_one_byte(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
}

// Larger than a copy moves through its buffer: a second reader hashes it.
const std::string BIG = patterned((3 << 20) + 5);
const std::string README = "Kestov 2.3 read me\n";
const std::string GOOD_SUMS = sums_line(BIG, "bin/tool") + sums_line(README, "readme.txt");

struct SumsCase {
    const char *name;
    std::map<std::string, std::string> files;  // besides the old targets
    const char *script;
    int exit_code;
    std::vector<std::string> tail;  // the last rows shown
    std::map<std::string, std::string> after;
};

// Each case starts with old versions of the targets, which a failure must
// leave as they were, with no temporary file beside them.
void run_sums_cases(const std::vector<SumsCase> &cases) {
    for (const SumsCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> files = c.files;
        files.insert({{"c/app/tool", "old tool"}, {"c/app/readme.txt", "old read me"}});
        Disk disk(files);
        RunResult r = disk.run(c.script, {ENTER});
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_FALSE(r.keys_exhausted);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> lines = shown_lines();
        ASSERT_GE(lines.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.tail.size()), lines.end()), c.tail);
        for (const auto &[path, bytes] : c.after)
            EXPECT_TRUE(disk.holds(path) == bytes) << path << " holds " << disk.holds(path).substr(0, 20);
        EXPECT_TRUE(leftovers(disk, "c/app").empty());
    }
}

const char COPY_BOTH[] = "copy \"a:\\bin\\tool\" \"c:\\app\" copy \"a:\\readme.txt\" \"c:\\app\" show \"done\"";

}  // namespace

TEST(Checksums, CopyChecksEveryFileOfTheDistribution) {
    const std::vector<std::string> damaged_tool = {"File a:\\bin\\tool is damaged", "Press <Enter> to exit."};
    const std::vector<std::string> damaged_readme = {"File a:\\readme.txt is damaged", "Press <Enter> to exit."};
    const std::map<std::string, std::string> old = {{"c/app/tool", "old tool"}, {"c/app/readme.txt", "old read me"}};
    const std::map<std::string, std::string> copied = {{"c/app/tool", BIG}, {"c/app/readme.txt", README}};
    run_sums_cases({
        {"a good distribution",
         {{"a/bin/tool", BIG}, {"a/readme.txt", README}, {"a/SHA256SUMS", GOOD_SUMS}},
         COPY_BOTH, 0, {"done"}, copied},
        {"a manifest in binary mode, with ./ before the names",
         {{"a/bin/tool", BIG},
          {"a/readme.txt", README},
          {"a/SHA256SUMS", sums_line(BIG, "./bin/tool", true) + sums_line(README, "./readme.txt", true)}},
         COPY_BOTH, 0, {"done"}, copied},
        {"names with blanks, by a pattern",
         {{"a/my docs/read me.txt", README}, {"a/my docs/a b", "ab"},
          {"a/SHA256SUMS", sums_line(README, "my docs/read me.txt") + sums_line("ab", "my docs/a b")}},
         "copy \"a:\\my docs\\*.*\" \"c:\\app\" show \"done\"", 0, {"done"},
         {{"c/app/read me.txt", README}, {"c/app/a b", "ab"}}},
        {"the name the disk has counts, whatever case the script writes",
         {{"a/bin/tool", BIG}, {"a/SHA256SUMS", GOOD_SUMS}},
         "copy \"A:\\BIN\\TOOL\" \"c:\\app\" show \"done\"", 0, {"done"}, {{"c/app/tool", BIG}}},
        {"one damaged byte in a large file",
         {{"a/bin/tool", flip_one_byte(BIG, BIG.size() / 2)}, {"a/readme.txt", README}, {"a/SHA256SUMS", GOOD_SUMS}},
         COPY_BOTH, 1, damaged_tool, old},
        {"one damaged byte in a small file",
         {{"a/bin/tool", BIG}, {"a/readme.txt", flip_one_byte(README, 0)}, {"a/SHA256SUMS", GOOD_SUMS}},
         COPY_BOTH, 1, damaged_readme, {{"c/app/tool", BIG}, {"c/app/readme.txt", "old read me"}}},
        {"a large file cut short by one byte",
         {{"a/bin/tool", BIG.substr(0, BIG.size() - 1)}, {"a/SHA256SUMS", GOOD_SUMS}},
         COPY_BOTH, 1, damaged_tool, old},
        {"a small file with a byte appended",
         {{"a/bin/tool", BIG}, {"a/readme.txt", README + "x"}, {"a/SHA256SUMS", GOOD_SUMS}},
         COPY_BOTH, 1, damaged_readme, {{"c/app/readme.txt", "old read me"}}},
        {"a file missing from the manifest",
         {{"a/bin/tool", BIG}, {"a/readme.txt", README}, {"a/SHA256SUMS", sums_line(BIG, "bin/tool")}},
         "copy \"a:\\readme.txt\" \"c:\\app\" show \"done\"", 1,
         {copy_line("a:\\readme.txt", "c:\\app\\readme.txt"), "File a:\\readme.txt is not in SHA256SUMS",
          "Press <Enter> to exit."},
         old},
        {"the manifest's names are exact: another case is another file",
         {{"a/bin/tool", BIG}, {"a/SHA256SUMS", sums_line(BIG, "BIN/TOOL")}},
         "copy \"a:\\bin\\tool\" \"c:\\app\" show \"done\"", 1,
         {"File a:\\bin\\tool is not in SHA256SUMS", "Press <Enter> to exit."}, old},
        {"files outside the distribution and the manifest itself are not checked",
         {{"c/src/tool", "from c"}, {"a/SHA256SUMS", GOOD_SUMS}},
         "copy \"c:\\src\\tool\" \"c:\\app\" copy \"a:\\SHA256SUMS\" \"c:\\app\" show \"done\"", 0, {"done"},
         {{"c/app/tool", "from c"}, {"c/app/SHA256SUMS", GOOD_SUMS}}},
        {"no manifest, nothing checked",
         {{"a/bin/tool", flip_one_byte(BIG, 7)}, {"a/readme.txt", README}},
         COPY_BOTH, 0, {"done"}, {{"c/app/tool", flip_one_byte(BIG, 7)}, {"c/app/readme.txt", README}}},
    });
}

// display, getwords and needdisk read files of the distribution too.
TEST(Checksums, TheStatementsThatReadFilesCheckThem) {
    const std::string bad = flip_one_byte(README, 3);
    const std::map<std::string, std::string> damaged = {
        {"a/readme.txt", bad}, {"a/SHA256SUMS", sums_line(README, "readme.txt")}};
    const std::map<std::string, std::string> unlisted = {{"a/readme.txt", README}, {"a/SHA256SUMS", ""}};
    const std::vector<std::string> is_damaged = {"File a:\\readme.txt is damaged", "Press <Enter> to exit."};
    const std::vector<std::string> not_listed = {"File a:\\readme.txt is not in SHA256SUMS", "Press <Enter> to exit."};
    run_sums_cases({
        {"good", {{"a/readme.txt", README}, {"a/SHA256SUMS", sums_line(README, "readme.txt")}},
         "display \"a:\\readme.txt\" getwords \"a:\\readme.txt\" w1 w2 needdisk \"a:\\readme.txt\" \"Kestov\" \"D1\""
         " show \"%w1% %w2%\"",
         0, {"Kestov 2.3"}, {}},
        {"display, damaged", damaged, "display \"a:\\readme.txt\"", 1, is_damaged, {}},
        {"getwords, damaged", damaged, "getwords \"a:\\readme.txt\" w1 w2 show \"%w1%\"", 1, is_damaged, {}},
        {"needdisk, damaged", damaged, "needdisk \"a:\\readme.txt\" \"Kestov\" \"Disk 1\"", 1, is_damaged, {}},
        {"display, not listed", unlisted, "display \"a:\\readme.txt\"", 1, not_listed, {}},
        {"getwords, not listed", unlisted, "getwords \"a:\\readme.txt\" w1 w2", 1, not_listed, {}},
        {"needdisk, not listed", unlisted, "needdisk \"a:\\readme.txt\" \"Kestov\" \"Disk 1\"", 1, not_listed, {}},
    });
}

// A manifest line that cannot be read ends the run before anything runs.
TEST(Checksums, AManifestLineThatCannotBeReadStopsTheStart) {
    Disk disk({{"a/readme.txt", README}, {"a/SHA256SUMS", sums_line(README, "readme.txt") + "readme.txt\n"}});
    RunResult r = disk.run("write \"c:\\ran\" \"x\"");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "\r\n" + disk.t.host("a") + "/SHA256SUMS:2: not a sha256sum line\r\n");
    EXPECT_EQ(disk.holds("c/ran"), ABSENT);
}

// A checked source is copied to its size when opened and no further: one
// that another program lengthens while it is copied still gives the file
// shipped, whose digest is checked; one cut short is a read error.
TEST(Checksums, ACheckedSourceChangedWhileCopiedGivesTheFileShippedOrNone) {
    struct ChangeCase {
        const char *name;
        off_t size;  // the source's size from the copy's first step on
        bool copied;
    } cases[] = {
        {"lengthened", static_cast<off_t>(BIG.size()) + 100000, true},
        {"cut short", 100000, false},
    };
    for (const ChangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Disk disk({{"a/bin/tool", BIG}, {"a/SHA256SUMS", sums_line(BIG, "bin/tool")}, {"c/app/tool", "old tool"}});
        std::string source = disk.t.host("a/bin/tool");
        fs_fault_reset();
        fs_fault_act(1, FS_OP_COPY, [&] { ASSERT_EQ(::truncate(source.c_str(), c.size), 0); });
        RunResult r = disk.run("copy \"a:\\bin\\tool\" \"c:\\app\" show \"done\"", {ENTER});
        fs_fault_reset();
        EXPECT_EQ(r.exit_code, c.copied ? 0 : 1);
        std::vector<std::string> lines = shown_lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - (c.copied ? 1 : 2)], c.copied ? "done" : "Error reading a:\\bin\\tool");
        EXPECT_TRUE(disk.holds("c/app/tool") == (c.copied ? BIG : "old tool"));
        EXPECT_TRUE(leftovers(disk, "c/app").empty());
    }
}

// A checked source that another program changes in place while it is
// copied (and could put back afterwards, so that the distribution still
// passes sha256sum -c) is not installed: the digest that decides is that
// of the bytes that reached the target. Small files go through the buffer,
// large ones are read back behind the copy.
TEST(Checksums, ASourceChangedInPlaceDuringTheCopyIsNotInstalled) {
    const std::string small = patterned(100000);
    for (const std::string *bytes : {&small, &BIG}) {
        SCOPED_TRACE(bytes->size());
        Disk disk({{"a/bin/tool", *bytes}, {"a/SHA256SUMS", sums_line(*bytes, "bin/tool")}, {"c/app/tool", "old tool"}});
        std::string source = disk.t.host("a/bin/tool");
        bool changed = false;
        // Once the copy has begun (and any reader ahead of it is done),
        // four bytes near the end change.
        auto change = [&] {
            if (changed)
                return;
            changed = true;
            fs_hash_ahead_wait(0, 5000);
            int fd = ::open(source.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, "XXXX", 4, static_cast<off_t>(bytes->size() - 10)), 4);
            ::close(fd);
        };
        fs_fault_reset();
        fs_fault_act(1, FS_OP_COPY, change);
        fs_fault_act(1, FS_OP_WRITE, change);
        RunResult r = disk.run("copy \"a:\\bin\\tool\" \"c:\\app\" show \"done\"", {ENTER});
        fs_fault_reset();
        std::string now = disk.holds("c/app/tool");
        EXPECT_TRUE(now == *bytes || now == "old tool") << "installed bytes that fail the check";
        if (bytes == &BIG) {
            EXPECT_EQ(r.exit_code, 1);
            std::vector<std::string> lines = shown_lines();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2], "File a:\\bin\\tool is damaged");
            EXPECT_EQ(now, "old tool");
        }
        EXPECT_TRUE(leftovers(disk, "c/app").empty());
    }
}

// A read error of the second reader, or of the whole-file check, is a read
// error of the file: every one of them in a run, failed in turn, ends it
// with that message and loses nothing.
TEST(Checksums, EveryReadOfTheCheckFailedInTurnLosesNothing) {
    const std::string script =
        "copy \"a:\\bin\\tool\" \"c:\\app\" display \"a:\\readme.txt\" getwords \"a:\\readme.txt\" w1 w2 "
        "needdisk \"a:\\readme.txt\" \"K\" \"D1\" copy \"a:\\readme.txt\" \"c:\\app\"";
    auto fresh = [] {
        return Disk({{"a/bin/tool", BIG}, {"a/readme.txt", README}, {"a/SHA256SUMS", GOOD_SUMS},
                     {"c/app/tool", "old tool"}});
    };
    // The reads of the large file come first.
    auto reads_of = [&](const std::string &part) {
        Disk clean = fresh();
        fs_fault_reset();
        EXPECT_EQ(clean.run(part).exit_code, 0);
        return fs_fault_calls(FS_OP_READ_AT);
    };
    int tool_reads = reads_of("copy \"a:\\bin\\tool\" \"c:\\app\"");
    int calls = reads_of(script);
    ASSERT_GE(tool_reads, 2);
    ASSERT_GE(calls, tool_reads + 3);
    for (int nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE("read " + std::to_string(nth));
        Disk disk = fresh();
        fs_fault_reset();
        fs_fault_arm(nth, EIO, FS_OP_READ_AT);
        RunResult r = disk.run(script, {ENTER});
        fs_fault_reset();
        EXPECT_EQ(r.exit_code, 1);
        std::vector<std::string> lines = shown_lines();
        ASSERT_GE(lines.size(), 2u);
        bool in_tool = nth <= tool_reads;
        EXPECT_EQ(lines[lines.size() - 2], in_tool ? "Error reading a:\\bin\\tool" : "Error reading a:\\readme.txt");
        EXPECT_TRUE(disk.holds("c/app/tool") == (in_tool ? "old tool" : BIG));
        EXPECT_EQ(disk.holds("c/app/readme.txt"), ABSENT);
        EXPECT_TRUE(leftovers(disk, "c/app").empty());
    }
}

// Ctrl-C while the second reader hashes: it is stopped before the source
// is closed.
TEST(Checksums, CtrlCStopsAVerifiedCopyAndLosesNothing) {
    const std::string bytes = patterned(20 << 20);
    for (bool by_reads : {false, true}) {
        SCOPED_TRACE(by_reads ? "by reads and writes" : "inside the system");
        Disk disk({{"a/big", bytes}, {"a/SHA256SUMS", sums_line(bytes, "big")}, {"c/app/big", "old"}});
        fs_fault_reset();
        if (by_reads)
            fs_fault_arm(1, EXDEV, FS_OP_COPY);
        disk.interrupt_at_poll = 1;
        RunResult r = disk.run("copy \"a:\\big\" \"c:\\app\" write \"c:\\after\" \"x\"");
        fs_fault_reset();
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(disk.holds("c/app/big"), "old");
        EXPECT_EQ(disk.holds("c/after"), ABSENT);
        EXPECT_TRUE(leftovers(disk, "c/app").empty());
    }
}
