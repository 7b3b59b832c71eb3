// Taking installations back: a whole installation stopped at each of its
// file-system steps (SIGKILL, SIGTERM, Ctrl-C, a failing call) and then
// undone, compared entry by entry with the tree it started from; uninstall,
// verify, the journals refused, upgrades over files the user changed, and
// the room check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/memory_console.h"
#include "console/screen.h"
#include "fs/fs.h"
#include "fs/journal.h"
#include "startup/startup.h"
#include "support/harness.h"

namespace {

namespace stdfs = std::filesystem;

// Every entry under root, hidden ones included, as a line: its kind,
// permission bits, size, modification time, inode and contents (or a hash
// of large contents). Access times are left out: reading moves them; so
// are inodes without inodes.
std::map<std::string, std::string> tree(const std::string &root, bool inodes = true) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    std::vector<std::string> paths = {root};
    for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec))
        paths.push_back(it->path().string());
    for (const std::string &path : paths) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        std::string line = S_ISDIR(st.st_mode) ? "dir" : S_ISREG(st.st_mode) ? "file" : "other";
        line += " mode " + std::to_string(st.st_mode & 07777) + " size " +
                std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_size) + " mtime " + std::to_string(st.st_mtim.tv_sec) +
                "." + std::to_string(st.st_mtim.tv_nsec);
        if (inodes)
            line += " inode " + std::to_string(st.st_ino);
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            line += bytes.size() <= 40 ? " \"" + bytes + "\"" : " hash " + std::to_string(std::hash<std::string>()(bytes));
        }
        entries[path.substr(root.size())] = line;
    }
    return entries;
}

void set_mtime(const std::string &path, time_t seconds) {
    struct timespec times[2] = {{seconds, 111}, {seconds, 222}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A distribution in a/, the target drive C in c/ (the working directory)
// and the journals in j/.
struct Site {
    TempDir t{"install-journal-test"};
    explicit Site(const std::map<std::string, std::string> &files = {}) {
        t.mkdir("a");
        t.mkdir("c");
        t.mkdir("j");
        for (const auto &[path, bytes] : files)
            t.write(path, bytes);
    }
    std::string journal() const { return t.host("j/run.journal"); }
    // The run's arguments: options, then the script (in a/).
    std::vector<std::string> args(const std::string &script, std::vector<std::string> options) const {
        t.write("a/install.dat", script);
        options.push_back(t.host("a/install.dat"));
        return options;
    }
    RunResult run(const std::string &script, const std::vector<std::string> &options, std::vector<int> keys = {}) {
        DriveMap map({{'A', t.host("a")}, {'C', t.host("c")}}, t.host("c"));
        return run_installer(args(script, options), console_with(std::move(keys)));
    }
    static MemoryConsole &console_with(std::vector<int> keys) {
        static MemoryConsole con;
        con = MemoryConsole{};
        con.keys.assign(keys.begin(), keys.end());
        return con;
    }
    // --undo, --uninstall or --verify.
    static RunResult command(const std::vector<std::string> &args) { return run_installer(args, console_with({})); }
};

// An installation with every kind of change: directories made by mkdir
// and by copy, files created and replaced by copy and write, a delete, a
// command. c/app exists with files of old times; c/other is never touched.
const char *const INSTALLATION =
    "mkdir \"c:\\app\\data\\logs\"\n"
    "copy \"a:\\dist\\*.bin\" \"c:\\app\"\n"
    "copy \"a:\\dist\\two.txt\" \"c:\\app\"\n"
    "write \"c:\\app\\settings.ini\" \"a=1\nb=2\"\n"
    "write \"c:\\app\\data\\v.txt\" \"2.3\"\n"
    "delete \"c:\\app\\*.tmp\"\n"
    "exec \"exit\" \"0\"\n"
    "copy \"a:\\dist\\two.txt\" \"c:\\new\\deep\"\n";

struct InstallationSite : Site {
    InstallationSite()
        : Site({{"a/dist/One.bin", std::string(300000, '1')},
                {"a/dist/two.txt", "two"},
                {"c/app/One.bin", "old one"},
                {"c/app/settings.ini", "old settings"},
                {"c/app/old.tmp", "tmp"},
                {"c/app/keep.txt", "untouched"},
                {"c/other/x", "x"}}) {
        ::chmod(t.host("c/app/settings.ini").c_str(), 0640);
        ::chmod(t.host("c/app/One.bin").c_str(), 0600);
        for (const char *path : {"c/app/One.bin", "c/app/settings.ini", "c/app/old.tmp", "c/app/keep.txt",
                                 "c/other/x", "c/other", "c/app", "c"})
            set_mtime(t.host(path), 1000000000);
    }
};

// Runs the installation in a child process, unattended and without a
// terminal as the installer would run from a service, so that its own
// signal handlers are in place; sig is raised at the nth call of the file
// layer (sig 0: none, and the count of calls goes to j/calls). With
// refuse_links the file system refuses the links that keep old files.
// Gives the child's status as waitpid gives it; its standard error goes to
// j/err.
int run_in_child(Site &site, const std::vector<std::string> &options, int nth, int sig, bool refuse_links = false,
                 const char *script = INSTALLATION) {
    site.t.write("j/answers", "");
    std::vector<std::string> args = {"install", "--answers", site.t.host("j/answers")};
    std::vector<std::string> more = site.args(script, options);
    args.insert(args.end(), more.begin(), more.end());
    pid_t child = ::fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_RDWR);
        int err = ::open(site.t.host("j/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        DriveMap map({{'A', site.t.host("a")}, {'C', site.t.host("c")}}, site.t.host("c"));
        installer_reset();
        console = nullptr;
        fs_fault_reset();
        if (sig != 0)
            fs_fault_act(nth, FS_OP_ANY, [sig] { ::raise(sig); });
        for (int keep = 1; refuse_links && keep <= 10; ++keep)
            fs_fault_arm(keep, EPERM, FS_OP_KEEP);
        int code = installer_main(args, "");
        if (sig == 0)
            site.t.write("j/calls", std::to_string(fs_fault_calls()));
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// The file-layer calls of a clean run of the installation in a child.
int count_calls(bool refuse_links = false) {
    InstallationSite site;
    int status = run_in_child(site, {"--journal", site.journal()}, 0, 0, refuse_links);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return std::atoi(site.t.read("j/calls").c_str());
}

std::string last_line(const std::string &text) {
    std::size_t end = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
    std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

const char *const UNDONE_ALL = "The files are as they were before the installation.";

}  // namespace

// Killed with SIGKILL at each of its file-system steps in turn, an
// installation leaves a journal from which --undo makes the tree exactly
// what it was: every entry with its contents, bits, times and inode, no
// file more or less (no temporary or kept file); a journal that names no
// change yet says so. A second --undo refuses: the journal says it was
// undone. Killed during the clean-up after its end record, the finished
// run leaves kept files, which --undo (refusing, exit code 1) removes. The
// same where the file system refuses the links that keep old files (kept
// as copies, so put back as files of their own).
TEST(JournalUndo, AKillAtAnyStepIsTakenBackWhole) {
    for (bool refuse_links : {false, true}) {
        int calls = count_calls(refuse_links);
        ASSERT_GT(calls, 40);
        int finished = 0;
        for (int nth = 1; nth <= calls; ++nth) {
            SCOPED_TRACE("killed at call " + std::to_string(nth) + (refuse_links ? ", links refused" : ""));
            InstallationSite site;
            const auto before = tree(site.t.host("c"), !refuse_links);
            int status = run_in_child(site, {"--journal", site.journal()}, nth, SIGKILL, refuse_links);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            if (!site.t.exists("j/run.journal")) {
                EXPECT_EQ(tree(site.t.host("c"), !refuse_links), before);
                continue;
            }
            Journal journal;
            ASSERT_EQ(journal_load(site.journal(), journal), 0);
            RunResult r = Site::command({"--undo", site.journal()});
            if (journal.end == "finished") {
                ++finished;
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_NE(r.err.find("the installation finished"), std::string::npos) << r.err;
                EXPECT_TRUE(kept_files_in(site.t.host("c/app")).empty());
                EXPECT_TRUE(temp_files_in(site.t.host("c/app")).empty());
                continue;
            }
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            bool nothing = last_line(r.out).rfind("Nothing was changed by the installation of ", 0) == 0;
            EXPECT_TRUE(nothing || last_line(r.out) == UNDONE_ALL) << r.out;
            RunResult again = Site::command({"--undo", site.journal()});
            EXPECT_EQ(again.exit_code, nothing ? 0 : 1) << again.out;
            if (!nothing) {
                EXPECT_EQ(again.err, "\r\n" + site.journal() + ": the installation was undone already\r\n");
            }
            EXPECT_EQ(tree(site.t.host("c"), !refuse_links), before);
        }
        EXPECT_GE(finished, 3);  // the end record and the kept files removed one by one
    }
}

// A tree copy over an earlier version of the tree: new directories, files
// and links, a file and a link replaced, a link where a file was.
const char *const TREE_INSTALLATION = "copy \"a:\\pkg\" \"c:\\app\" \"tree\"\n";

struct TreeSite : InstallationSite {
    TreeSite() {
        t.write("a/pkg/bin/tool", std::string(20000, 't'));
        t.write("a/pkg/.hidden", "h");
        t.write("a/pkg/lib/libx.so.2", "two");
        t.mkdir("a/pkg/share/empty");
        EXPECT_EQ(::symlink("libx.so.2", t.host("a/pkg/lib/libx.so").c_str()), 0);
        EXPECT_EQ(::symlink("lib/libx.so.2", t.host("a/pkg/One.bin").c_str()), 0);
        EXPECT_EQ(::symlink("bin/tool", t.host("a/pkg/keep.txt").c_str()), 0);
        t.write("c/app/lib/libx.so.1", "one");
        EXPECT_EQ(::symlink("libx.so.1", t.host("c/app/lib/libx.so").c_str()), 0);
        for (const char *path : {"c/app/lib/libx.so.1", "c/app/lib", "c/app"})
            set_mtime(t.host(path), 1000000000);
        struct timespec times[2] = {{1000000000, 1}, {1000000000, 2}};
        ::utimensat(AT_FDCWD, t.host("c/app/lib/libx.so").c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
};

// Killed at each file-system step of a tree copy, the run is taken back
// whole by --undo: the links it made or replaced too.
TEST(JournalUndo, AKillDuringATreeCopyIsTakenBackWhole) {
    int calls = 0;
    {
        TreeSite site;
        int status = run_in_child(site, {"--journal", site.journal()}, 0, 0, false, TREE_INSTALLATION);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << site.t.read("j/err");
        calls = std::atoi(site.t.read("j/calls").c_str());
        char text[64] = {};
        ASSERT_GT(::readlink(site.t.host("c/app/One.bin").c_str(), text, sizeof text - 1), 0);
        EXPECT_STREQ(text, "lib/libx.so.2");
        EXPECT_EQ(site.t.read("c/app/lib/libx.so"), "two");
    }
    ASSERT_GT(calls, 20);
    for (int nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE("killed at call " + std::to_string(nth));
        TreeSite site;
        const auto before = tree(site.t.host("c"));
        int status = run_in_child(site, {"--journal", site.journal()}, nth, SIGKILL, false, TREE_INSTALLATION);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        if (site.t.exists("j/run.journal")) {
            Journal journal;
            ASSERT_EQ(journal_load(site.journal(), journal), 0);
            RunResult r = Site::command({"--undo", site.journal()});
            // Killed while it removed what it had kept, the run had
            // finished: --undo refuses and ends the clean-up.
            if (journal.end == "finished") {
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_NE(r.err.find("the installation finished"), std::string::npos) << r.err;
                EXPECT_TRUE(kept_files_in(site.t.host("c/app/lib")).empty());
                continue;
            }
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            bool nothing = last_line(r.out).rfind("Nothing was changed by the installation of ", 0) == 0;
            EXPECT_TRUE(nothing || last_line(r.out) == UNDONE_ALL) << r.out;
        }
        EXPECT_EQ(tree(site.t.host("c")), before);
    }
}

// A finished run killed during its clean-up leaves kept files; the next
// run of the same user (its journal in the default place) removes them
// before it starts, and notes in the journal that they went.
TEST(JournalUndo, TheNextRunEndsACleanUpCutShort) {
    InstallationSite site;
    // The last call writes "cleaned"; the one before removes the last kept file.
    int status = run_in_child(site, {}, count_calls() - 1, SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_FALSE(kept_files_in(site.t.host("c/app")).empty());
    EXPECT_EQ(site.run("show \"next\"", {}).exit_code, 0);
    EXPECT_TRUE(kept_files_in(site.t.host("c/app")).empty());
    EXPECT_EQ(site.t.read("c/app/data/v.txt"), "2.3");
}

// An undo that is itself cut short (it works newest change first: the
// newest ones done, the rest not) is run again and ends the job.
TEST(JournalUndo, AnUndoCutShortRunsAgain) {
    int calls = count_calls();
    // Half way, and at the last step before the end record (after it the
    // run stands and only its clean-up is left).
    int last = calls;
    for (bool finished = true; finished && last > 1;) {
        InstallationSite site;
        run_in_child(site, {"--journal", site.journal()}, last, SIGKILL);
        Journal journal;
        ASSERT_EQ(journal_load(site.journal(), journal), 0);
        finished = journal.end == "finished";
        last -= finished;
    }
    for (int nth : {calls / 2, last}) {
        Journal whole;
        {
            InstallationSite site;
            run_in_child(site, {"--journal", site.journal()}, nth, SIGKILL);
            ASSERT_EQ(journal_load(site.journal(), whole), 0);
        }
        for (std::size_t done = 1; done < whole.records.size(); ++done) {
            SCOPED_TRACE(std::to_string(done) + " newest records undone of the run killed at " + std::to_string(nth));
            InstallationSite site;
            const auto before = tree(site.t.host("c"));
            run_in_child(site, {"--journal", site.journal()}, nth, SIGKILL);
            Journal journal;
            ASSERT_EQ(journal_load(site.journal(), journal), 0);
            std::vector<JournalRecord> newest(journal.records.end() - static_cast<long>(done), journal.records.end());
            journal_undo(newest);
            RunResult r = Site::command({"--undo", site.journal()});
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_EQ(tree(site.t.host("c")), before);
        }
    }
}

// Under --rollback, SIGTERM and SIGINT (Ctrl-C where there is no terminal)
// at any step undo the run before the process dies of the signal; the
// journal ends "undone" and standard error says so.
// After the end record the run stands.
TEST(JournalRollback, ASignalAtAnyStepUndoesTheRun) {
    int calls = count_calls();
    for (int sig : {SIGTERM, SIGINT}) {
        for (int nth = 1; nth <= calls; ++nth) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " at call " + std::to_string(nth));
            InstallationSite site;
            const auto before = tree(site.t.host("c"));
            int status = run_in_child(site, {"--rollback", "--journal", site.journal()}, nth, sig);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
            Journal journal;
            if (site.t.exists("j/run.journal") && journal_load(site.journal(), journal) == 0 &&
                journal.end == "finished") {
                // During the clean-up after the end record the run stands;
                // the next command on its journal ends the clean-up.
                EXPECT_EQ(Site::command({"--verify", site.journal()}).exit_code, 0);
                EXPECT_TRUE(kept_files_in(site.t.host("c/app")).empty());
                continue;
            }
            EXPECT_EQ(tree(site.t.host("c")), before);
            if (site.t.exists("j/run.journal")) {
                EXPECT_EQ(last_line(site.t.read("j/run.journal")), "undone");
                EXPECT_EQ(site.t.read("j/err"),
                          "\r\nThe installation did not finish: every change it made has been undone.\r\n");
            }
        }
    }
}

// Under --rollback a failing call at any step ends the run with its
// message and undoes it; a run that still finishes (a delete that failed
// is passed over) keeps its changes.
TEST(JournalRollback, AnErrorAtAnyStepUndoesTheRun) {
    int calls = count_calls();
    int undone = 0;
    for (int nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE("call " + std::to_string(nth) + " fails");
        InstallationSite site;
        const auto before = tree(site.t.host("c"));
        fs_fault_reset();
        fs_fault_arm(nth, EIO);
        RunResult r = site.run(INSTALLATION, {"--rollback", "--journal", site.journal()}, {ENTER});
        fs_fault_reset();
        EXPECT_FALSE(r.keys_exhausted);
        if (r.exit_code == 0) {
            EXPECT_EQ(site.t.read("c/app/data/v.txt"), "2.3");
            continue;
        }
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(tree(site.t.host("c")), before);
        undone += site.t.exists("j/run.journal");
    }
    EXPECT_GT(undone, calls / 2);
}

// Ctrl-C at a prompt after the files are in place stops the run (exit
// code 0) and, under --rollback, undoes it; without, the changes stay
// for --undo.
TEST(JournalRollback, CtrlCUndoesTheRunOnlyUnderRollback) {
    const std::string script = std::string(INSTALLATION) + "getkey \"Done?\"\n";
    for (bool rollback : {true, false}) {
        SCOPED_TRACE(rollback ? "--rollback" : "without --rollback");
        InstallationSite site;
        const auto before = tree(site.t.host("c"));
        std::vector<std::string> options = {"--journal", site.journal()};
        if (rollback)
            options.push_back("--rollback");
        RunResult r = site.run(script, options, {CTRL_C});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, rollback ? "\r\nThe installation did not finish: every change it made has been undone.\r\n"
                                  : "");
        EXPECT_EQ(tree(site.t.host("c")) == before, rollback);
        if (!rollback) {
            EXPECT_EQ(kept_files_in(site.t.host("c/app")).size(), 3u);  // One.bin, settings.ini, old.tmp
            RunResult undo = Site::command({"--undo", site.journal()});
            EXPECT_EQ(undo.exit_code, 0);
            EXPECT_EQ(tree(site.t.host("c")), before);
        }
    }
}

// Where the file system refuses a second link to a file about to be
// replaced, the old file is kept as a copy with its bits and times, and an
// undo puts that back (a file of its own now); a finished run drops it.
TEST(JournalUndo, OldFilesKeptAsCopiesWhereLinksAreRefused) {
    for (bool finish : {false, true}) {
        SCOPED_TRACE(finish ? "finished" : "stopped by an error");
        InstallationSite site;
        const auto before = tree(site.t.host("c"), false);
        fs_fault_reset();
        for (int nth = 1; nth <= 10; ++nth)
            fs_fault_arm(nth, EPERM, FS_OP_KEEP);
        RunResult r = site.run(INSTALLATION + std::string(finish ? "" : "error \"Stop\"\n"),
                               {"--journal", site.journal()}, {ENTER});
        EXPECT_EQ(fs_fault_calls(FS_OP_KEEP), 2);  // One.bin, settings.ini
        fs_fault_reset();
        EXPECT_EQ(r.exit_code, finish ? 0 : 1);
        EXPECT_EQ(kept_files_in(site.t.host("c/app")).size(), finish ? 0u : 3u);
        EXPECT_TRUE(temp_files_in(site.t.host("c/app")).empty());
        if (finish)
            continue;
        RunResult undo = Site::command({"--undo", site.journal()});
        EXPECT_EQ(undo.exit_code, 0) << undo.out;
        EXPECT_EQ(tree(site.t.host("c"), false), before);
    }
}

// A fatal signal while an old file is being kept as a copy (no --rollback)
// leaves no temporary file: the copy is in the registry that the signal
// handler empties, with the file being written.
TEST(JournalUndo, ASignalWhileAnOldFileIsCopiedLeavesNoTemporaryFile) {
    InstallationSite site;
    fs_fault_reset();
    for (int nth = 1; nth <= 10; ++nth)
        fs_fault_arm(nth, EPERM, FS_OP_KEEP);
    std::vector<std::string> left;
    bool signalled = false;
    // The first rename is the kept copy's, complete under its temporary name.
    fs_fault_act(1, FS_OP_RENAME, [&] {
        signalled = true;
        fs_on_fatal_signal(SIGTERM);
        left = temp_files_in(site.t.host("c/app"));
    });
    site.run(INSTALLATION, {"--journal", site.journal()}, {ENTER});
    fs_fault_reset();
    journal_reset();
    ASSERT_TRUE(signalled);
    EXPECT_TRUE(left.empty()) << left.front();
}

// Another program makes a file under a new target's name while the copy
// runs: the file made meanwhile is replaced as one found at the start
// would be, kept, and put back by --undo. Where the file system makes no
// unnamed files, the finished file's rename takes the name only while it
// is free, with the same outcome.
TEST(JournalUndo, AFileMadeMeanwhileIsPutBack) {
    for (bool unnamed_refused : {false, true}) {
        SCOPED_TRACE(unnamed_refused ? "no unnamed files" : "unnamed files");
        Site site({{"a/dist/two.txt", "two"}, {"c/app/keep.txt", "untouched"}});
        fs_fault_reset();
        fs_fault_refuse_unnamed(unnamed_refused);
        fs_fault_act(1, unnamed_refused ? FS_OP_RENAME : FS_OP_LINK, [&] { site.t.write("c/app/two.txt", "theirs"); });
        RunResult r = site.run("copy \"a:\\dist\\*.txt\" \"c:\\app\"\nerror \"Stop\"\n",
                               {"--journal", site.journal()}, {ENTER});
        fs_fault_reset();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(site.t.read("c/app/two.txt"), "two");
        RunResult undo = Site::command({"--undo", site.journal()});
        EXPECT_EQ(undo.exit_code, 0) << undo.out;
        EXPECT_EQ(site.t.read("c/app/two.txt"), "theirs");
        EXPECT_TRUE(kept_files_in(site.t.host("c/app")).empty());
        EXPECT_TRUE(temp_files_in(site.t.host("c/app")).empty());
    }
}

// A run of more records than the journal first makes room for (each file
// over an old one gives replace, placed and kept): undone whole.
TEST(JournalUndo, ManyChangesAreUndoneWhole) {
    Site site;
    std::string script;
    for (int i = 0; i < 100; ++i) {
        site.t.write("c/app/f" + std::to_string(i), "old " + std::to_string(i));
        script += "write \"c:\\app\\f" + std::to_string(i) + "\" \"new\"\n";
    }
    const auto before = tree(site.t.host("c"));
    RunResult r = site.run(script + "error \"Stop\"\n", {"--journal", site.journal()}, {ENTER});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(site.t.read("c/app/f99"), "new");
    RunResult undo = Site::command({"--undo", site.journal()});
    EXPECT_EQ(undo.exit_code, 0) << undo.out << undo.err;
    EXPECT_EQ(tree(site.t.host("c")), before);
}

// A finished run keeps no old files; --undo lists what it takes back,
// newest first, and the commands it cannot.
TEST(JournalUndo, ListsWhatItDoesAndTheCommandsRun) {
    InstallationSite site;
    const auto before = tree(site.t.host("c"));
    RunResult r = site.run(INSTALLATION + std::string("error \"Stop\"\n"), {"--journal", site.journal()}, {ENTER});
    EXPECT_EQ(r.exit_code, 1);
    const std::string c = site.t.host("c");
    RunResult undo = Site::command({"--undo", site.journal()});
    EXPECT_EQ(undo.exit_code, 0);
    Journal journal;
    ASSERT_EQ(journal_load(site.journal(), journal), 0);
    EXPECT_EQ(undo.out, "Undoing the installation of " + journal.start_text + " (" + site.t.host("a/install.dat") +
                            "):\n"
                            "removed " + c + "/new/deep/two.txt\n"
                            "removed directory " + c + "/new/deep\n"
                            "removed directory " + c + "/new\n"
                            "restored " + c + "/app/old.tmp\n"
                            "removed " + c + "/app/data/v.txt\n"
                            "restored " + c + "/app/settings.ini\n"
                            "removed " + c + "/app/two.txt\n"
                            "restored " + c + "/app/One.bin\n"
                            "removed directory " + c + "/app/data/logs\n"
                            "removed directory " + c + "/app/data\n"
                            "Commands it ran, which cannot be undone:\n"
                            "  exit 0 (exit 0)\n" +
                            UNDONE_ALL + "\n");
    EXPECT_EQ(tree(c), before);
    EXPECT_EQ(journal.end, "error");
    EXPECT_TRUE(journal.undone);
}

// A finished installation, then the user edits one file and adds another
// in a directory it made: --uninstall removes the files it created or
// replaced that are unchanged, keeps and lists the edited one and the
// directory that is not empty, removes the other directories it made, and
// touches nothing else. --verify tells missing and changed files.
TEST(JournalUninstall, KeepsWhatTheUserChangedAndTouchesNothingElse) {
    InstallationSite site;
    RunResult r = site.run(INSTALLATION, {"--journal", site.journal()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string c = site.t.host("c");
    EXPECT_TRUE(kept_files_in(c + "/app").empty());
    RunResult verify = Site::command({"--verify", site.journal()});
    EXPECT_EQ(verify.exit_code, 0);
    EXPECT_EQ(verify.out, "5 files as installed\n");

    site.t.write("c/app/settings.ini", "edited by the user");
    site.t.write("c/app/data/mine.txt", "the user's own");
    site.t.write("c/new/deep/two.txt", "");  // same name, other contents
    verify = Site::command({"--verify", site.journal()});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_EQ(verify.out, c + "/app/settings.ini: changed\n" + c + "/new/deep/two.txt: changed\n" +
                              "2 of 5 files missing or changed\n");

    // What was kept is the person's to look at: exit code 1.
    RunResult un = Site::command({"--uninstall", site.journal()});
    EXPECT_EQ(un.exit_code, 1) << un.err;
    Journal journal;
    ASSERT_EQ(journal_load(site.journal(), journal), 0);
    EXPECT_EQ(un.out, "Removing the installation of " + journal.start_text + " (" + site.t.host("a/install.dat") +
                          "):\n"
                          "removed " + c + "/app/One.bin\n"
                          "removed " + c + "/app/two.txt\n"
                          "removed " + c + "/app/data/v.txt\n"
                          "removed directory " + c + "/app/data/logs\n"
                          "kept " + c + "/app/settings.ini: changed since it was installed\n"
                          "kept " + c + "/new/deep/two.txt: changed since it was installed\n"
                          "kept directory " + c + "/new/deep: not empty\n"
                          "kept directory " + c + "/new: not empty\n"
                          "kept directory " + c + "/app/data: not empty\n"
                          "Commands it ran, which are not undone:\n"
                          "  exit 0 (exit 0)\n");
    EXPECT_TRUE(journal.uninstalled);
    std::map<std::string, std::string> left;
    for (const auto &[path, line] : tree(c))
        left[path] = line.substr(0, line.find(' '));
    EXPECT_EQ(left, (std::map<std::string, std::string>{{"", "dir"},
                                                        {"/app", "dir"},
                                                        {"/app/keep.txt", "file"},
                                                        {"/app/settings.ini", "file"},
                                                        {"/app/data", "dir"},
                                                        {"/app/data/mine.txt", "file"},
                                                        {"/new", "dir"},
                                                        {"/new/deep", "dir"},
                                                        {"/new/deep/two.txt", "file"},
                                                        {"/other", "dir"},
                                                        {"/other/x", "file"}}));
    verify = Site::command({"--verify", site.journal()});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_EQ(last_line(verify.out), "5 of 5 files missing or changed");
}

// A copy checked against SHA256SUMS records its digest: --verify then tells
// changed contents even where the size and the time were kept.
TEST(JournalVerify, ComparesTheContentsOfCheckedCopies) {
    Site site({{"a/dist/tool.bin", "good bytes"}, {"a/dist/other.txt", "other"}});
    // The manifest as sha256sum writes it, for the two files.
    ASSERT_EQ(std::system(("cd " + site.t.host("a") + " && sha256sum dist/tool.bin dist/other.txt > SHA256SUMS")
                              .c_str()),
              0);
    RunResult r = site.run("copy \"a:\\dist\\*.*\" \"c:\\app\"\n", {"--journal", site.journal()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Site::command({"--verify", site.journal()}).out, "2 files as installed\n");

    const std::string tool = site.t.host("c/app/tool.bin");
    struct stat before {};
    ASSERT_EQ(::stat(tool.c_str(), &before), 0);
    site.t.write("c/app/tool.bin", "evil bytes");  // the same size
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, tool.c_str(), times, 0), 0);
    RunResult verify = Site::command({"--verify", site.journal()});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_EQ(verify.out, tool + ": changed\n1 of 2 files missing or changed\n");
}

// Journals that cannot be read, are not journals, are damaged before their
// end or belong to a run still going on are refused with exit code 1 and
// nothing changed; so are an undo of a finished run and an uninstall of one
// that did not finish.
TEST(JournalCommands, RefuseWhatTheyCannotTakeBack) {
    InstallationSite site;
    RunResult r = site.run(INSTALLATION, {"--journal", site.journal()});
    ASSERT_EQ(r.exit_code, 0);
    const std::string finished = site.journal(), unfinished = site.t.host("j/unfinished.journal");
    site.t.write("j/unfinished.journal", site.t.read("j/run.journal").substr(0, site.t.read("j/run.journal").rfind("end\t")));
    std::string text = site.t.read("j/run.journal");
    std::size_t third = text.find('\n', text.find('\n', text.find('\n') + 1) + 1);
    site.t.write("j/damaged.journal", text.substr(0, third + 1) + "mkdir\n" + text.substr(third + 1));
    site.t.write("j/text.journal", "just some text\n");
    site.t.write("j/empty.journal", "");
    int locked = ::open(unfinished.c_str(), O_RDONLY);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string j = site.t.host("j/");
    const Case cases[] = {
        {{"--undo", j + "none.journal"}, "\r\n" + j + "none.journal: can't open\r\n"},
        {{"--verify", j + "text.journal"}, "\r\n" + j + "text.journal: not an installation journal\r\n"},
        {{"--uninstall", j + "empty.journal"}, "\r\n" + j + "empty.journal: not an installation journal\r\n"},
        {{"--undo", j}, "\r\n" + j + ": refused: it is a directory\r\n"},
        {{"--undo", finished}, "\r\n" + finished + ": the installation finished: install --uninstall removes it\r\n"},
        {{"--uninstall", unfinished},
         "\r\n" + unfinished + ": the installation did not finish: install --undo takes it back\r\n"},
        {{"--uninstall", j + "damaged.journal"}, "\r\n" + j + "damaged.journal:4: damaged record; nothing was changed\r\n"},
        {{"--undo", unfinished}, "\r\n" + unfinished + ": the installation that writes this journal is still running\r\n"},
        {{"--verify", unfinished}, "\r\n" + unfinished + ": the installation that writes this journal is still running\r\n"},
    };
    const auto before = tree(site.t.host("c"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        if (c.err.find("still running") != std::string::npos) {
            ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);
        }
        RunResult result = Site::command(c.args);
        ::flock(locked, LOCK_UN);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(tree(site.t.host("c")), before);
    }
    ::close(locked);
    // A damaged record is no reason not to check what the journal names.
    // A damaged record is no reason not to check what the journal names:
    // --verify passes over it, names it and reads on, and ends with exit
    // code 1 since not everything could be checked.
    RunResult verify = Site::command({"--verify", j + "damaged.journal"});
    EXPECT_EQ(verify.err, j + "damaged.journal:4: damaged record; not checked\r\n");
    EXPECT_EQ(verify.out, "5 files as installed\n1 of its records could not be read; the files they name are not checked\n");
    EXPECT_EQ(verify.exit_code, 1);
    // Options that do not go together are the usage error.
    for (std::vector<std::string> args : {std::vector<std::string>{"--undo", finished, "--verify", finished},
                                          {"--undo", finished, "x.dat"},
                                          {"--no-journal", "--rollback", "x.dat"},
                                          {"--no-journal", "--journal", "j", "x.dat"},
                                          {"--rollback", "--uninstall", finished}}) {
        RunResult usage = Site::command(args);
        EXPECT_EQ(usage.exit_code, 1);
        EXPECT_NE(usage.err.find("Usage: install"), std::string::npos);
    }
}

// Where the journal goes: a run that changes nothing leaves none; a
// --journal FILE that exists is never written over and ends the run before
// anything changes; a default place that cannot be made is a warning (the
// run goes on without a journal), unless --rollback needs one.
TEST(JournalPlace, DefaultsAndFailures) {
    const std::string state = std::getenv("XDG_STATE_HOME");
    auto journals = [&]() {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto &entry : stdfs::directory_iterator(state + "/install", ec))
            names.push_back(entry.path().filename().string());
        return names;
    };
    {
        InstallationSite site;
        std::size_t had = journals().size();
        EXPECT_EQ(site.run("show \"nothing changes\"", {}).exit_code, 0);
        EXPECT_EQ(journals().size(), had);
        EXPECT_EQ(site.run(INSTALLATION, {}).exit_code, 0);
        std::vector<std::string> now = journals();
        ASSERT_EQ(now.size(), had + 1);
        EXPECT_TRUE(std::any_of(now.begin(), now.end(), [](const std::string &name) {
            return name.rfind("a-", 0) == 0 && name.size() == std::string("a-20260101-120000.journal").size();
        }));
    }
    {
        InstallationSite site;
        const auto before = tree(site.t.host("c"));
        site.t.write("j/run.journal", "an earlier run's");
        RunResult r = site.run(INSTALLATION, {"--journal", site.journal()});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "\r\n" + site.journal() + ": can't create\r\n");
        EXPECT_EQ(site.t.read("j/run.journal"), "an earlier run's");
        EXPECT_EQ(tree(site.t.host("c")), before);
    }
    {
        InstallationSite site;
        site.t.write("j/state", "a file where the state directory should be");
        ScopedEnv env("XDG_STATE_HOME", site.t.host("j/state").c_str());
        RunResult r = site.run(INSTALLATION, {});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, site.t.host("j/state") +
                             "/install: can't keep a journal here (Not a directory); the installation goes on "
                             "without one\r\n");
        EXPECT_EQ(site.t.read("c/app/data/v.txt"), "2.3");
        EXPECT_TRUE(kept_files_in(site.t.host("c/app")).empty());
        const auto before = tree(site.t.host("c"));
        r = site.run(INSTALLATION, {"--rollback"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "\r\n" + site.t.host("j/state") +
                             "/install: can't keep the journal that --rollback needs (Not a directory)\r\n");
        EXPECT_EQ(tree(site.t.host("c")), before);
    }
    {
        // A target the system refuses to change (a read-only file system):
        // the run fails and, having changed nothing, leaves no journal.
        InstallationSite site;
        fs_fault_reset();
        fs_fault_arm(1, EROFS, FS_OP_MKDIR);
        RunResult r = site.run("mkdir \"c:\\app\\new\"\n", {"--journal", site.journal()}, {ENTER});
        fs_fault_reset();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_FALSE(site.t.exists("j/run.journal"));
    }
    {
        InstallationSite site;
        std::size_t had = journals().size();
        EXPECT_EQ(site.run(INSTALLATION, {"--no-journal"}).exit_code, 0);
        EXPECT_EQ(journals().size(), had);
        EXPECT_EQ(site.t.read("c/app/data/v.txt"), "2.3");
    }
}

// An upgrade over files an earlier finished installation put there: those
// unchanged since are replaced; one the user changed (size or time) stays,
// the new version beside it as NAME.new, with a line on the screen and in
// the log. Files the same run wrote are its own to write again.
TEST(JournalUpgrade, KeepsWhatTheUserChanged) {
    Site site({{"a/dist/app.conf", "conf 1"}, {"a/dist/prog", "prog 1"}});
    const std::string script = "copy \"a:\\dist\\*.*\" \"c:\\app\"\n"
                               "write \"c:\\app\\notes.txt\" \"notes %v%\"\n"
                               "write \"c:\\app\\notes.txt\" \"notes %v% again\"\n";
    auto install = [&](const char *version, std::vector<std::string> options = {}) {
        site.t.write("a/dist/app.conf", std::string("conf ") + version);
        site.t.write("a/dist/prog", std::string("prog ") + version);
        ScopedEnv v("v", version);
        options.push_back("--log");
        options.push_back(site.t.host("j/log"));
        return site.run(script, options);
    };
    ASSERT_EQ(install("1").exit_code, 0);
    site.t.write("c/app/app.conf", "conf 1, edited");
    site.t.write("c/app/notes.txt", "notes 1, edited");
    RunResult r = install("2");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(site.t.read("c/app/app.conf"), "conf 1, edited");
    EXPECT_EQ(site.t.read("c/app/app.conf.new"), "conf 2");
    EXPECT_EQ(site.t.read("c/app/prog"), "prog 2");
    EXPECT_EQ(site.t.read("c/app/notes.txt"), "notes 1, edited");
    EXPECT_EQ(site.t.read("c/app/notes.txt.new"), "notes 2 again");
    bool shown = false;
    for (int row = 0; row + 1 < screen.rows; ++row)
        shown = shown || (screen_row(row) == "Kept c:\\app\\app.conf: changed since it was installed" &&
                          screen_row(row + 1) == "New version in c:\\app\\app.conf.new");
    EXPECT_TRUE(shown);
    // The end of the run lists them again, whatever the screens since.
    std::string last_screen;
    for (int row = 0; row < screen.rows; ++row)
        last_screen += screen_row(row) + "\n";
    EXPECT_NE(last_screen.find("Kept because they were changed since they were installed:\n"
                               "  c:\\app\\app.conf (new version in c:\\app\\app.conf.new)\n"
                               "  c:\\app\\notes.txt (new version in c:\\app\\notes.txt.new)\n"),
              std::string::npos)
        << last_screen;
    std::string log = site.t.read("j/log");
    EXPECT_NE(log.find(" keep " + site.t.host("c/app/app.conf") + " changed since it was installed; new version " +
                       site.t.host("c/app/app.conf.new") + "\n"),
              std::string::npos);
    // The user's files stay the user's in later upgrades too; a file the
    // user removed is installed again.
    ::unlink(site.t.host("c/app/prog").c_str());
    EXPECT_EQ(install("3").exit_code, 0);
    EXPECT_EQ(site.t.read("c/app/app.conf"), "conf 1, edited");
    EXPECT_EQ(site.t.read("c/app/app.conf.new"), "conf 3");
    EXPECT_EQ(site.t.read("c/app/prog"), "prog 3");
    // An earlier run that was uninstalled installed nothing any more.
    Site fresh(std::map<std::string, std::string>{{"a/dist/app.conf", "conf 1"}});
    ASSERT_EQ(fresh.run("copy \"a:\\dist\\app.conf\" \"c:\\\"", {"--journal", fresh.t.host("j/one.journal")}).exit_code,
              0);
    EXPECT_EQ(Site::command({"--uninstall", fresh.t.host("j/one.journal")}).exit_code, 0);
    fresh.t.write("c/app.conf", "the user's own");
    EXPECT_EQ(fresh.run("copy \"a:\\dist\\app.conf\" \"c:\\\"", {"--journal", fresh.t.host("j/two.journal")}).exit_code,
              0);
    EXPECT_EQ(fresh.t.read("c/app.conf"), "conf 1");
    EXPECT_FALSE(fresh.t.exists("c/app.conf.new"));
}

// Before a copy writes anything it compares the room its files need (sizes
// rounded up to the blocks, less what replaced files give back when no
// journal keeps them) with the room free; when short it ends naming the
// drive and both figures, and nothing of the statement is written.
TEST(CopyRoom, ACopyThatCannotFitWritesNothing) {
    const std::string five(5000, '5');
    FsRoom room;
    {
        Site probe;
        DriveMap map({{'C', probe.t.host("c")}}, probe.t.host("c"));
        ASSERT_EQ(fs_room("c:\\", room), 0);
    }
    const unsigned long long need = 3 * ((5000 + room.block - 1) / room.block * room.block);
    struct Case {
        const char *name;
        std::vector<std::string> options;
        bool replacing;
        long long free;
        bool fits;
    };
    const Case cases[] = {
        {"room enough", {}, false, static_cast<long long>(need), true},
        {"a byte short", {}, false, static_cast<long long>(need) - 1, false},
        {"replaced files give their room back", {"--no-journal"}, true, 0, true},
        {"... unless a journal keeps them until the end", {}, true, static_cast<long long>(need) - 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Site site({{"a/dist/one", five}, {"a/dist/two", five}, {"a/dist/three", five}});
        if (c.replacing)
            for (const char *name : {"one", "two", "three"})
                site.t.write(std::string("c/app/") + name, five);
        const auto before = tree(site.t.host("c"));
        fs_fault_reset();
        fs_fault_set_room(c.free);
        RunResult r = site.run("copy \"a:\\dist\\*.*\" \"c:\\app\"", c.options, {ENTER});
        fs_fault_reset();
        if (c.fits) {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(site.t.read("c/app/two"), five);
            continue;
        }
        EXPECT_EQ(r.exit_code, 1);
        const std::string message = "Not enough room on drive C: " + std::to_string((need + 1023) / 1024) +
                                    " KB needed, " + std::to_string((need - 1) / 1024) + " KB free";
        bool shown = false;
        for (int row = 0; row < screen.rows; ++row)
            shown = shown || screen_row(row) == message;
        EXPECT_TRUE(shown) << message;
        EXPECT_EQ(tree(site.t.host("c")), before);
    }
}
