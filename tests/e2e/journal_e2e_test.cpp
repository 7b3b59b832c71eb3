// Taking an installation back with the installer itself on a terminal:
// --rollback after SIGTERM during a command and after Ctrl-C at a prompt,
// and --undo after a kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

// Every entry below dir but the script, hidden ones included, with its
// bytes and its modification time (directories end in /).
std::map<std::string, std::string> entries(const TempDir &dir) {
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir.path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string relative = it->path().string().substr(dir.path.size() + 1);
        if (relative == "install.dat")
            continue;
        struct stat st;
        ::lstat(it->path().c_str(), &st);
        std::string time = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISDIR(st.st_mode))
            found[relative + "/"] = time;
        else
            found[relative] = dir.read(relative) + " @" + time;
    }
    return found;
}

// Copies three files into c:\app, one of them over an existing file, and
// deletes another, before it goes on.
const std::string INSTALL = "title \"Rollback\" newscreen "
                            "copy \"c:\\dist\\*.*\" \"c:\\app\\bin\" "
                            "write \"c:\\app\\app.conf\" \"new\" "
                            "delete \"c:\\app\\old.log\" ";

void lay_out(const TempDir &dir) {
    dir.write("dist/one", "1");
    dir.write("dist/two", "2");
    dir.write("app/app.conf", "the old settings");
    dir.write("app/old.log", "log");
}

const char *const UNDONE = "The installation did not finish: every change it made has been undone.";

}  // namespace

// SIGTERM while a command runs: the command is given the signal and waited
// for, the terminal restored, the changes undone, and the line that says so
// stands below the last screen; the process ends by the signal.
TEST(JournalE2e, SigtermDuringACommandUndoesTheRunUnderRollback) {
    TempDir dir("install-journal-e2e"), state("install-journal-e2e");
    lay_out(dir);
    const auto before = entries(dir);
    PtyScreen term;
    start_script(term, dir, INSTALL + "exec \"echo\" \"ready; sleep 30\" show \"never\"",
                 {"--rollback", "--journal", state.host("run.journal")}, {}, {"COMSPEC"});
    ASSERT_TRUE(term.wait_for_text("ready")) << term.screen_text();
    EXPECT_EQ(dir.read("app/app.conf"), "new");
    term.kill_program(SIGTERM);
    EXPECT_EQ(term.wait_exit(20000), 128 + SIGTERM);
    EXPECT_TRUE(term.wait_for_text(UNDONE)) << term.screen_text();
    EXPECT_TRUE(term.terminal_restored());
    EXPECT_EQ(entries(dir), before);
    std::string journal = state.read("run.journal");
    const std::string tail = "\techo ready; sleep 30\nend\tsignal 15\nundone\n";
    EXPECT_EQ(journal.substr(journal.size() - std::min(journal.size(), tail.size())), tail) << journal;
}

// Ctrl-C at a prompt stops the run with exit code 0; under --rollback its
// changes are undone first.
TEST(JournalE2e, CtrlCAtAPromptUndoesTheRunUnderRollback) {
    TempDir dir("install-journal-e2e");
    lay_out(dir);
    const auto before = entries(dir);
    PtyScreen term;
    start_script(term, dir, INSTALL + "getkey \"Press a key\"", {"--rollback"});
    ASSERT_TRUE(term.wait_for_text("Press a key"));
    term.send("\x03");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(term.wait_for_text(UNDONE)) << term.screen_text();
    EXPECT_EQ(entries(dir), before);
}

// Killed outright while a command runs, the run leaves its journal; --undo
// (no terminal needed) puts everything back and names the command, which
// was still running.
TEST(JournalE2e, UndoAfterAKill) {
    TempDir dir("install-journal-e2e"), state("install-journal-e2e");
    lay_out(dir);
    const auto before = entries(dir);
    PtyScreen term;
    start_script(term, dir, INSTALL + "exec \"echo\" \"ready; sleep 30\"",
                 {"--journal", state.host("run.journal")}, {}, {"COMSPEC"});
    ASSERT_TRUE(term.wait_for_text("ready"));
    term.kill_program(SIGKILL);
    EXPECT_EQ(term.wait_exit(), 128 + SIGKILL);
    EXPECT_NE(entries(dir), before);
    PlainRun undo = run_without_terminal({"--undo", state.host("run.journal")}, state.path);
    EXPECT_EQ(undo.exit_code, 0) << undo.err;
    EXPECT_NE(undo.out.find("Commands it ran, which cannot be undone:\n"
                            "  echo ready; sleep 30 (still running when the installation ended)\n"),
              std::string::npos)
        << undo.out;
    EXPECT_EQ(entries(dir), before);
}

// --- journals that no other user can steer, run as root against user nobody ---

namespace {

// What user nobody (65534) makes: as root, the entry is made and then
// given to nobody, which leaves it as nobody would have made it (running
// programs as nobody is not possible everywhere the tests run).
constexpr uid_t NOBODY = 65534;
void give_to_nobody(const std::string &path) { ASSERT_EQ(::lchown(path.c_str(), NOBODY, NOBODY), 0) << path; }

#define SKIP_UNLESS_ROOT()                                                                       \
    if (::geteuid() != 0)                                                                        \
        GTEST_SKIP() << "files of user nobody need root to make: skipped";

// The installer with drive C at dir.
PlainRun run_in(const TempDir &dir, const std::vector<std::string> &args,
                std::vector<std::pair<std::string, std::string>> env = {}) {
    env.push_back({"INSTALL_DRIVE_C", dir.path});
    return run_without_terminal(args, dir.path, env);
}

// A run in dir (drive C) that writes c:\app\new.txt over nothing and
// replaces c:\app\old.txt, then ends with an error: its journal is left
// for --undo. Gives the run.
PlainRun unfinished_run(const TempDir &dir, const std::string &journal, const std::string &extra = "") {
    dir.write("answers.txt", "");
    dir.write("app/old.txt", "old");
    dir.write("install.dat", "write \"c:\\app\\new.txt\" \"new\"\n"
                             "write \"c:\\app\\old.txt\" \"replaced\"\n" +
                                 extra + "error \"Stop\"\n");
    return run_in(dir, {"--answers", "answers.txt", "--journal", journal, "install.dat"});
}

}  // namespace

// A journal that another user could have written or steered is never acted
// on: --undo, --uninstall and --verify refuse it with the reason, exit code
// 1, and touch nothing; so are a FIFO (no waiting for a writer), a device,
// a link, and a journal of the old format that names no drives. The
// genuine journal, in a directory only root may write, is undone.
TEST(JournalTrust, JournalsAnotherUserCouldSteerAreRefused) {
    SKIP_UNLESS_ROOT();
    TempDir dir("install-journal-e2e");
    ::chmod(dir.path.c_str(), 0755);
    dir.mkdir("j");
    dir.mkdir("shared");
    ::chmod(dir.host("shared").c_str(), 0777);
    dir.mkdir("sticky");
    ::chmod(dir.host("sticky").c_str(), 01777);
    const std::string genuine = dir.host("j/run.journal");
    PlainRun run = unfinished_run(dir, genuine);
    ASSERT_EQ(run.exit_code, 1) << run.err;
    ASSERT_EQ(dir.read("app/new.txt"), "new");
    const std::string text = dir.read("j/run.journal");
    // The other user's copies and tricks.
    // Written by nobody itself where setpriv can switch to it; else made
    // by root and given to nobody, which the rule cannot tell apart.
    dir.write("copy.txt", text);
    ::chmod(dir.host("copy.txt").c_str(), 0644);
    std::string as_nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'cp " + dir.host("copy.txt") +
                            " " + dir.host("sticky/theirs.journal") + " && chmod 600 " +
                            dir.host("sticky/theirs.journal") + "' 2>/dev/null";
    if (std::system(as_nobody.c_str()) != 0) {
        dir.write("sticky/theirs.journal", text);
        ::chmod(dir.host("sticky/theirs.journal").c_str(), 0600);
        give_to_nobody(dir.host("sticky/theirs.journal"));
    }
    ASSERT_EQ(::symlink(genuine.c_str(), dir.host("sticky/link.journal").c_str()), 0);
    give_to_nobody(dir.host("sticky/link.journal"));
    ASSERT_EQ(::mkfifo(dir.host("sticky/fifo.journal").c_str(), 0600), 0);
    give_to_nobody(dir.host("sticky/fifo.journal"));
    dir.mkdir("sticky/theirs");
    give_to_nobody(dir.host("sticky/theirs"));
    dir.write("sticky/theirs/root.journal", text);  // root's file in nobody's directory
    dir.write("shared/root.journal", text);         // ... in a directory anyone may write
    dir.write("j/open.journal", text);
    ::chmod(dir.host("j/open.journal").c_str(), 0666);
    std::string old = text;
    old.replace(0, old.find('\n'), "install-journal\t1\t1.000000000\tx\ty");
    dir.write("j/old.journal", old);
    const std::string nul = text.substr(0, text.find('\n') + 1) + "temp\t" + dir.host("app/new.txt") + "\\x00.x\n";
    dir.write("j/nul.journal", nul);
    dir.write("j/outside.journal", text.substr(0, text.find('\n') + 1) + "temp\t/etc/install-victim\n");
    ::chmod(dir.host("j/old.journal").c_str(), 0600);
    struct Case {
        std::string journal, reason;
    };
    const Case cases[] = {
        {dir.host("sticky/theirs.journal"), "refused: it belongs to another user"},
        {dir.host("sticky/link.journal"), "refused: it is a symbolic link"},
        {dir.host("sticky/fifo.journal"), "refused: it is a FIFO"},
        {"/dev/zero", "refused: it is a device"},
        {dir.host("sticky/theirs/root.journal"), "refused: " + dir.host("sticky/theirs") + " belongs to another user"},
        {dir.host("shared/root.journal"), "refused: others may write " + dir.host("shared")},
        {dir.host("j/open.journal"), "refused: others may write it"},
        {dir.host("j/old.journal"),
         "a journal of an earlier version of install, which does not name its drives: not acted on"},
    };
    for (const char *command : {"--undo", "--uninstall", "--verify"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(command) + " " + c.journal);
            PlainRun r = run_without_terminal({command, c.journal}, dir.path);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "\r\n" + c.journal + ": " + c.reason + "\r\n");
            EXPECT_EQ(dir.read("app/new.txt"), "new");
        }
    }
    // A NUL or a path outside the drives is a damaged record: nothing changes.
    for (const char *name : {"j/nul.journal", "j/outside.journal"}) {
        PlainRun r = run_without_terminal({"--undo", dir.host(name)}, dir.path);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "\r\n" + dir.host(name) + ":2: damaged record; nothing was changed\r\n");
        EXPECT_EQ(dir.read("app/new.txt"), "new");
    }
    PlainRun undo = run_without_terminal({"--undo", genuine}, dir.path);
    EXPECT_EQ(undo.exit_code, 0) << undo.err;
    EXPECT_FALSE(dir.exists("app/new.txt"));
    EXPECT_EQ(dir.read("app/old.txt"), "old");
}

// A --journal FILE in a directory another user may write is refused before
// the run changes anything; as root, a state directory under a HOME that is
// not root's (sudo -E) is not used: the journal goes to /var/lib/install.
TEST(JournalTrust, ARunKeepsItsJournalWhereNobodyElseCanWrite) {
    SKIP_UNLESS_ROOT();
    TempDir dir("install-journal-e2e");
    ::chmod(dir.path.c_str(), 0755);
    dir.mkdir("shared");
    ::chmod(dir.host("shared").c_str(), 0777);
    PlainRun run = unfinished_run(dir, dir.host("shared/run.journal"));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "\r\n" + dir.host("shared/run.journal") + ": refused: others may write " + dir.host("shared") +
                           "\r\n");
    EXPECT_FALSE(dir.exists("app/new.txt"));
    EXPECT_FALSE(dir.exists("shared/run.journal"));

    dir.mkdir("shared/home");
    give_to_nobody(dir.host("shared/home"));
    dir.write("install.dat", "write \"c:\\app\\new.txt\" \"new\"\n");
    run = run_in(dir, {"--answers", "answers.txt", "--log", dir.host("run.log"), "install.dat"},
                 {{"HOME", dir.host("shared/home")}, {"XDG_STATE_HOME", ""}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::string log = dir.read("run.log");
    std::size_t at = log.find(" journal /var/lib/install/");
    ASSERT_NE(at, std::string::npos) << log;
    std::string journal = log.substr(at + 9, log.find('\n', at) - at - 9);
    EXPECT_FALSE(dir.exists("shared/home/.local"));
    PlainRun un = run_without_terminal({"--uninstall", journal}, dir.path);
    EXPECT_EQ(un.exit_code, 0) << un.err;
    EXPECT_FALSE(dir.exists("app/new.txt"));
    ::unlink(journal.c_str());
}

// A second --undo of a journal refuses: after an undo and a new install of
// the same files (which may get the same inodes), the old journal no longer
// speaks for them. And a file the run made that was changed since is left.
TEST(JournalUndoE2e, AJournalIsActedOnOnce) {
    TempDir dir("install-journal-e2e"), state("install-journal-e2e");
    const std::string journal = state.host("run.journal");
    ASSERT_EQ(unfinished_run(dir, journal).exit_code, 1);
    PlainRun undo = run_without_terminal({"--undo", journal}, dir.path);
    ASSERT_EQ(undo.exit_code, 0) << undo.err;
    ASSERT_EQ(unfinished_run(dir, state.host("again.journal")).exit_code, 1);
    undo = run_without_terminal({"--undo", journal}, dir.path);
    EXPECT_EQ(undo.exit_code, 1);
    EXPECT_EQ(undo.err, "\r\n" + journal + ": the installation was undone already\r\n");
    EXPECT_EQ(dir.read("app/new.txt"), "new");
    EXPECT_EQ(dir.read("app/old.txt"), "replaced");
    // The user edits the new file (same size, its time put back): its
    // change time tells it.
    struct stat st {};
    ::stat(dir.host("app/new.txt").c_str(), &st);
    int fd = ::open(dir.host("app/new.txt").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_EQ(::write(fd, "NEW", 3), 3);
    ::close(fd);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, dir.host("app/new.txt").c_str(), times, 0);
    undo = run_without_terminal({"--undo", state.host("again.journal")}, dir.path);
    EXPECT_EQ(undo.exit_code, 1);
    EXPECT_NE(undo.out.find("kept " + dir.host("app/new.txt") + ": changed since the installation made it\n"),
              std::string::npos)
        << undo.out;
    EXPECT_EQ(dir.read("app/new.txt"), "NEW");
    EXPECT_EQ(dir.read("app/old.txt"), "old");
}

// A journal whose header alone was written names no change: "nothing was
// changed", exit code 0.
TEST(JournalUndoE2e, AJournalThatNamesNoChange) {
    TempDir dir("install-journal-e2e"), state("install-journal-e2e");
    ASSERT_EQ(unfinished_run(dir, state.host("run.journal")).exit_code, 1);
    std::string text = state.read("run.journal");
    state.write("header.journal", text.substr(0, text.find('\n') + 1));
    ::chmod(state.host("header.journal").c_str(), 0600);
    PlainRun undo = run_without_terminal({"--undo", state.host("header.journal")}, dir.path);
    EXPECT_EQ(undo.exit_code, 0) << undo.err;
    EXPECT_EQ(undo.out.rfind("Nothing was changed by the installation of ", 0), 0u) << undo.out;
}

// The journal's file system full (here: a file-size limit the journal
// reaches first) ends the run as an error that names the journal, before
// the change it could not record; --undo then takes back what was done.
TEST(JournalUndoE2e, AJournalThatCannotBeWrittenEndsTheRun) {
    TempDir dir("install-journal-e2e"), state("install-journal-e2e");
    const std::string journal = state.host("run.journal");
    dir.write("answers.txt", "");
    dir.mkdir("app");
    std::string script;
    for (int i = 0; i < 40; ++i)
        script += "write \"c:\\app\\f" + std::to_string(i) + ".txt\" \"" + std::to_string(i) + "\"\n";
    dir.write("install.dat", script);
    std::string line = "ulimit -f 4 && cd " + dir.path + " && INSTALL_DRIVE_C=" + dir.path + " " + INSTALL_BINARY +
                       " --answers answers.txt --journal " + journal + " install.dat > out.txt 2> err.txt";
    int status = std::system(("sh -c '" + line + "'").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string said = dir.read("out.txt") + dir.read("err.txt");
    EXPECT_NE(said.find("Can't write the journal " + journal + " (No space left on device)\n"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("can't write the journal"), std::string::npos) << said;  // said once
    EXPECT_FALSE(dir.exists("app/f39.txt"));
    PlainRun undo = run_without_terminal({"--undo", journal}, dir.path);
    EXPECT_EQ(undo.exit_code, 0) << undo.out << undo.err;
    EXPECT_FALSE(dir.exists("app/f0.txt"));
    EXPECT_TRUE(temp_files_in(dir.host("app")).empty());
    EXPECT_TRUE(kept_files_in(dir.host("app")).empty());
}

// --answers takes a file: a FIFO with no writer is refused at once, and a
// device that never ends is not read until memory runs out.
TEST(JournalUndoE2e, AnswersThatAreNoFileAreRefused) {
    TempDir dir("install-journal-e2e");
    dir.write("install.dat", "write \"c:\\new.txt\" \"new\"\n");
    ASSERT_EQ(::mkfifo(dir.host("fifo").c_str(), 0600), 0);
    struct Case {
        std::string answers, err;
    } const cases[] = {
        {dir.host("fifo"), dir.host("fifo") + ": not a regular file"},
        {"/dev/zero", "/dev/zero: too long for an answers file"},
    };
    for (const Case &c : cases) {
        PlainRun r = run_in(dir, {"--answers", c.answers, "install.dat"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_FALSE(dir.exists("new.txt"));
    }
}

// Install history comes only from the user's own state directory, and there
// only from journals nobody else could write: a "finished" journal planted
// by another user beside --journal FILE, or in the state directory, does
// not make an upgrade keep root's file and write NAME.new.
TEST(JournalTrust, PlantedHistoryDoesNotSteerAnUpgrade) {
    SKIP_UNLESS_ROOT();
    TempDir dir("install-journal-e2e");
    ::chmod(dir.path.c_str(), 0755);
    dir.mkdir("j");
    ::chmod(dir.host("j").c_str(), 01777);
    dir.mkdir("state/install");
    dir.write("answers.txt", "");
    dir.write("dist/app.conf", "new settings");
    dir.write("app/app.conf", "root's settings");
    const std::string planted = "install-journal\t2\t1.000000000\tx\tinstall.dat\t" + dir.path + "\n" +
                                "create\t" + dir.host("app/app.conf") + "\t999\t0644\t1.000000000\t1:2\t-\t-\n" +
                                "placed\t" + dir.host("app/app.conf") + "\t1:2\t1.000000000\nend\tfinished\ncleaned\n";
    // ... also in the format of the installer's first version.
    dir.write("j/old.journal", "install-journal\t1\t1.000000000\tx\tinstall.dat\ncreate\t" + dir.host("app/app.conf") +
                                   "\t999\t0644\t1.000000000\t1:2\t-\t-\nend\tfinished\n");
    give_to_nobody(dir.host("j/old.journal"));
    for (const char *where : {"j/planted.journal", "state/install/planted.journal"}) {
        dir.write(where, planted);
        ::chmod(dir.host(where).c_str(), 0600);
        give_to_nobody(dir.host(where));
    }
    dir.write("install.dat", "copy \"c:\\dist\\app.conf\" \"c:\\app\"\n");
    PlainRun run = run_in(dir, {"--answers", "answers.txt", "--journal", dir.host("j/run.journal"), "install.dat"},
                          {{"XDG_STATE_HOME", dir.host("state")}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(dir.read("app/app.conf"), "new settings");
    EXPECT_FALSE(dir.exists("app/app.conf.new"));
}

// A run that changed files and did not finish ends by naming how many
// changes it made and the command that takes them back, on standard
// output once the terminal is given back; that command, as printed, does.
TEST(JournalUndoE2e, AStoppedRunNamesTheWayBack) {
    const std::string prefix = "The installation did not finish: it made 2 changes. To take them back:\n"
                               "    install --undo ";
    // Stopped by the script's own error, unattended.
    {
        TempDir dir("install-journal-e2e");
        dir.write("install.dat", "mkdir \"c:\\app\"\nwrite \"c:\\app\\a.txt\" \"x\"\nerror \"Stop\"\n");
        dir.write("answers.txt", "");
        PlainRun run = run_without_terminal({"--answers", "answers.txt", "install.dat"}, dir.path,
                                            {{"INSTALL_DRIVE_C", dir.path}});
        EXPECT_EQ(run.exit_code, 1);
        std::size_t at = run.out.rfind(prefix);
        ASSERT_NE(at, std::string::npos) << run.out;
        std::string journal = run.out.substr(at + prefix.size());
        ASSERT_FALSE(journal.empty());
        journal.pop_back();  // the line end
        EXPECT_EQ(journal.find('\n'), std::string::npos) << journal;
        PlainRun undo = run_without_terminal({"--undo", journal}, dir.path);
        EXPECT_EQ(undo.exit_code, 0) << undo.out << undo.err;
        EXPECT_FALSE(dir.exists("app"));
    }
    // Stopped by Ctrl-C on the full screen: the screen is cleared, exit
    // code 0, and the way back is the last thing on the terminal.
    {
        TempDir dir("install-journal-e2e");
        PtyScreen term;
        start_script(term, dir, "mkdir \"c:\\app\"\nwrite \"c:\\app\\a.txt\" \"x\"\ngetkey \"Press a key\"\n");
        ASSERT_TRUE(term.wait_for_text("Press a key"));
        term.send("\x03");
        EXPECT_EQ(term.wait_exit(), 0);
        EXPECT_TRUE(term.wait_for_text("it made 2 changes. To take them back:")) << term.screen_text();
        EXPECT_TRUE(term.terminal_restored());
    }
}
