// Taking an installation back with the installer itself on a terminal:
// --rollback after SIGTERM during a command and after Ctrl-C at a prompt,
// and --undo after a kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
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
