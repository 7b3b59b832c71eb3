// Runs of one distribution that follow each other, through build/install:
// the distribution's name in the journals, the list of journals, an
// installation's own commands, and a run after one that did not finish.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

// A distribution directory dist/NAME, drive C at c, the journals in state.
struct Site {
    TempDir t{"install-runs-e2e"};
    Site() {
        t.mkdir("c");
        t.mkdir("state");
        t.write("answers.txt", "");
    }
    void distribution(const std::string &name, const std::string &script,
                      const std::vector<std::pair<std::string, std::string>> &files = {}) const {
        t.write("dist/" + name + "/install.dat", script);
        for (const auto &[file, bytes] : files)
            t.write("dist/" + name + "/" + file, bytes);
    }
    std::vector<std::pair<std::string, std::string>> env(const std::string &name) const {
        return {{"INSTALL_DRIVE_A", t.host("dist/" + name)},
                {"INSTALL_DRIVE_C", t.host("c")},
                {"XDG_STATE_HOME", t.host("state")}};
    }
    // An unattended run of dist/NAME.
    PlainRun run(const std::string &name) const {
        return run_without_terminal({"--answers", t.host("answers.txt"), "install.dat"}, t.host("dist/" + name),
                                    env(name));
    }
    // A command on journals, run from drive C.
    PlainRun command(const std::vector<std::string> &args) const {
        return run_without_terminal(args, t.host("c"), {{"XDG_STATE_HOME", t.host("state")}});
    }
};

const std::string CONFIGURE = "copy \"A:\\app.conf\" \"C:\\app\"\n"
                              "cd \"C:\\app\"\n"
                              "exec \"echo configured >> app.conf\" \"\"\n";

}  // namespace

// What a run's own command does to a file it installed is the installed
// state: the next run neither takes it for the user's edit nor keeps it,
// and --verify finds it as installed; with a digest from SHA256SUMS and
// without.
TEST(RunsE2e, ARunsOwnCommandIsNoUsersEdit) {
    for (bool sums : {false, true}) {
        SCOPED_TRACE(sums ? "with SHA256SUMS" : "without SHA256SUMS");
        Site site;
        site.distribution("cafe-1.0", CONFIGURE, {{"app.conf", "x\n"}});
        if (sums) {
            std::string sum = "cd '" + site.t.host("dist/cafe-1.0") + "' && sha256sum app.conf > SHA256SUMS";
            ASSERT_EQ(std::system(sum.c_str()), 0);
        }
        for (int run = 1; run <= 2; ++run) {
            PlainRun r = site.run("cafe-1.0");
            ASSERT_EQ(r.exit_code, 0) << run << r.out << r.err;
        }
        EXPECT_EQ(site.t.read("c/app/app.conf"), "x\nconfigured\n");
        EXPECT_FALSE(site.t.exists("c/app/app.conf.new"));
        PlainRun verify = site.command({"--verify", "cafe"});
        EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
        EXPECT_NE(verify.out.find("1 files as installed"), std::string::npos) << verify.out;
    }
}

// --journals lists the user's journals newest first, with the
// distribution's name (its directory's, the version taken off) and the
// version its title gives, the state,
// drive C and the journal; --json as JSON lines; and a distribution's name
// stands for its newest journal.
TEST(RunsE2e, TheJournalsAreListedAndFoundByName) {
    Site site;
    site.distribution("cafe-1.0", "mkdir \"C:\\app\"\nwrite \"C:\\app\\cafe\" \"1\"\n");
    site.distribution("cafe-3.0", "title \"Cafe v3.0\"\nwrite \"C:\\app\\cafe\" \"3\"\n"
                                  "write \"C:\\app\\more\" \"3\"\nerror \"Stop\"\n");
    PlainRun one = site.run("cafe-1.0");
    ASSERT_EQ(one.exit_code, 0) << one.out << one.err;
    PlainRun stopped = site.run("cafe-3.0");
    ASSERT_EQ(stopped.exit_code, 1) << stopped.out << stopped.err;

    PlainRun list = site.command({"--journals"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    // The version where the script's title gives one.
    std::size_t newest = list.out.find("cafe 3.0  "), next = list.out.find("\ncafe  ");
    ASSERT_EQ(newest, 0u) << list.out;
    ASSERT_NE(next, std::string::npos) << list.out;
    std::string first = list.out.substr(0, list.out.find('\n')), second = list.out.substr(next + 1);
    EXPECT_NE(first.find("  stopped  " + site.t.host("c") + "  " + site.t.host("state/install/cafe-3.0-")),
              std::string::npos)
        << list.out;
    EXPECT_NE(second.find("  finished  " + site.t.host("c") + "  " + site.t.host("state/install/cafe-1.0-")),
              std::string::npos)
        << list.out;

    PlainRun json = site.command({"--journals", "--json"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out.rfind("{\"distribution\":\"cafe\",\"version\":\"3.0\",\"started\":\"", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\"state\":\"stopped\",\"drive_c\":\"" + site.t.host("c") + "\",\"journal\":\""),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("}\n{\"distribution\":\"cafe\",\"version\":\"\""), std::string::npos) << json.out;

    // The name: --undo takes back the newest (the stopped run) ...
    PlainRun undo = site.command({"--undo", "cafe"});
    EXPECT_EQ(undo.exit_code, 0) << undo.out << undo.err;
    EXPECT_EQ(site.t.read("c/app/cafe"), "1");
    EXPECT_FALSE(site.t.exists("c/app/more"));
    list = site.command({"--journals"});
    EXPECT_NE(list.out.find("  undone  "), std::string::npos) << list.out;
    // ... and a name no journal has is an error that says so.
    PlainRun unknown = site.command({"--verify", "tea"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_NE(unknown.err.find("tea: no such journal, nor a journal of a distribution of this name"),
              std::string::npos)
        << unknown.err;
}

// A run after one of the same distribution into the same drive C that did
// not finish says so before anything changes, naming the --undo; the files
// that run wrote are the distribution's, not the user's: no NAME.new. A
// file the user did change is still kept.
TEST(RunsE2e, ARunAfterAnUnfinishedOneOfTheSameDistribution) {
    Site site;
    const std::string copy = "copy \"A:\\cafe\" \"C:\\app\"\ncopy \"A:\\cafe.conf\" \"C:\\app\"\n"
                             "copy \"A:\\notes\" \"C:\\app\"\n";
    site.distribution("cafe-1.0", copy, {{"cafe", "1"}, {"cafe.conf", "1"}, {"notes", "1"}});
    site.distribution("cafe-3.0", copy + "error \"Stop\"\n", {{"cafe", "3"}, {"cafe.conf", "3"}, {"notes", "3"}});
    ASSERT_EQ(site.run("cafe-1.0").exit_code, 0);
    site.t.write("c/app/notes", "the user's");
    PlainRun stopped = site.run("cafe-3.0");
    ASSERT_EQ(stopped.exit_code, 1) << stopped.out << stopped.err;
    site.distribution("cafe-3.0", copy);
    PlainRun again = site.run("cafe-3.0");
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_NE(again.err.find("An earlier installation of cafe into " + site.t.host("c") + " did not finish"),
              std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find("    install --undo " + site.t.host("state/install/cafe-3.0-")), std::string::npos)
        << again.err;
    EXPECT_EQ(site.t.read("c/app/cafe"), "3");
    EXPECT_EQ(site.t.read("c/app/cafe.conf"), "3");
    EXPECT_FALSE(site.t.exists("c/app/cafe.new"));
    EXPECT_FALSE(site.t.exists("c/app/cafe.conf.new"));
    EXPECT_EQ(site.t.read("c/app/notes"), "the user's");
    EXPECT_EQ(site.t.read("c/app/notes.new"), "3");
    // A run of another distribution into the same drive C is not told.
    site.distribution("tea-1.0", "write \"C:\\tea\" \"1\"\n");
    PlainRun other = site.run("tea-1.0");
    EXPECT_EQ(other.exit_code, 0);
    EXPECT_EQ(other.err.find("did not finish"), std::string::npos) << other.err;
}

// On a terminal the earlier unfinished run is named before the screen is
// taken, and the run waits for Enter; nothing changes before it.
TEST(RunsE2e, AnUnfinishedRunIsNamedBeforeTheScreen) {
    Site site;
    site.distribution("cafe-3.0", "write \"C:\\cafe\" \"3\"\nerror \"Stop\"\n");
    ASSERT_EQ(site.run("cafe-3.0").exit_code, 1);
    site.distribution("cafe-3.0", "write \"C:\\cafe\" \"again\"\ngetkey \"Installed\"\n");
    PtyScreen term;
    auto env = site.env("cafe-3.0");
    ASSERT_TRUE(term.start({INSTALL_BINARY, "install.dat"}, env, site.t.host("dist/cafe-3.0")));
    ASSERT_TRUE(term.wait_for_text("Press Enter to go on")) << term.screen_text();
    EXPECT_NE(term.screen_text().find("An earlier installation of cafe into"), std::string::npos) << term.screen_text();
    EXPECT_NE(term.screen_text().find("install --undo"), std::string::npos) << term.screen_text();
    EXPECT_EQ(site.t.read("c/cafe"), "3");
    term.send("\r");
    ASSERT_TRUE(term.wait_for_text("Installed")) << term.screen_text();
    EXPECT_EQ(site.t.read("c/cafe"), "again");
    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
}

// The story a user meets: install 1.0, edit its configuration, stop an
// upgrade to 2.0 half-way, run 2.0 to the end, list the journals, verify
// and uninstall the installation: the edited and the added file are kept
// and listed, nothing else stays, no hidden file of the installer's.
TEST(RunsE2e, AnInstallationAcrossRunsIsVerifiedAndRemovedAsAWhole) {
    Site site;
    const std::string upgrade = "copy \"A:\\cafe\" \"C:\\app\"\n";
    site.distribution("cafe-1.0", "copy \"A:\\*.*\" \"C:\\app\"\n",
                      {{"cafe", "1"}, {"cafe.conf", "1"}, {"old.txt", "1"}});
    site.distribution("cafe-2.0", upgrade + "error \"Stop\"\n", {{"cafe", "2"}, {"cafe.conf", "2"}});
    PlainRun one = site.run("cafe-1.0");
    ASSERT_EQ(one.exit_code, 0) << one.out << one.err;
    site.t.write("c/app/cafe.conf", "the user's");
    ASSERT_EQ(site.run("cafe-2.0").exit_code, 1);
    EXPECT_FALSE(kept_files_in(site.t.host("c/app")).empty());
    site.distribution("cafe-2.0", upgrade + "copy \"A:\\cafe.conf\" \"C:\\app\"\n");
    PlainRun two = site.run("cafe-2.0");
    ASSERT_EQ(two.exit_code, 0) << two.out << two.err;
    EXPECT_EQ(site.t.read("c/app/cafe"), "2");
    EXPECT_EQ(site.t.read("c/app/cafe.conf"), "the user's");
    EXPECT_EQ(site.t.read("c/app/cafe.conf.new"), "2");
    EXPECT_FALSE(site.t.exists("c/app/cafe.new"));
    // The stopped run is superseded: its kept files are gone, and it is no
    // longer undone alone.
    EXPECT_TRUE(kept_files_in(site.t.host("c/app")).empty());
    PlainRun list = site.command({"--journals"});
    std::size_t finished = list.out.find("  finished  "), superseded = list.out.find("  superseded  "),
                older = list.out.rfind("  finished  ");
    EXPECT_TRUE(finished < superseded && superseded < older && older != std::string::npos) << list.out;
    std::string line = list.out.substr(0, list.out.find('\n', superseded));
    PlainRun late = site.command({"--undo", line.substr(line.rfind("  ") + 2)});
    EXPECT_EQ(late.exit_code, 1);
    EXPECT_NE(late.err.find("a later run of cafe finished over this one"), std::string::npos) << late.err;
    EXPECT_EQ(site.t.read("c/app/cafe"), "2");

    site.t.write("c/app/mine.txt", "added");
    // --verify of the newest run checks the installation as it left it:
    // old.txt (and install.dat) of 1.0 as installed, the edited file changed.
    PlainRun verify = site.command({"--verify", "cafe"});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_EQ(verify.out, site.t.host("c/app/cafe.conf") + ": changed\n1 of 5 files missing or changed\n");
    PlainRun uninstall = site.command({"--uninstall", "cafe"});
    EXPECT_EQ(uninstall.exit_code, 1);  // the person's files were kept
    EXPECT_NE(uninstall.out.find("removed " + site.t.host("c/app/old.txt") + "\n"), std::string::npos)
        << uninstall.out;
    EXPECT_NE(uninstall.out.find("kept " + site.t.host("c/app/cafe.conf") + ": changed since it was installed\n"),
              std::string::npos)
        << uninstall.out;
    EXPECT_NE(uninstall.out.find("kept directory " + site.t.host("c/app") + ": not empty\n"), std::string::npos)
        << uninstall.out;
    EXPECT_FALSE(site.t.exists("c/app/cafe"));
    EXPECT_FALSE(site.t.exists("c/app/cafe.conf.new"));
    EXPECT_FALSE(site.t.exists("c/app/old.txt"));
    EXPECT_EQ(site.t.read("c/app/cafe.conf"), "the user's");
    EXPECT_EQ(site.t.read("c/app/mine.txt"), "added");
    EXPECT_TRUE(kept_files_in(site.t.host("c/app")).empty());
    EXPECT_TRUE(temp_files_in(site.t.host("c/app")).empty());
    list = site.command({"--journals"});
    EXPECT_EQ(list.out.find("  finished  "), std::string::npos) << list.out;
}
