// The guide's promises on the real program: its recipes, copied from
// docs/scripting.md by the tests so that the text and the program cannot
// drift apart, run as printed in a distribution directory holding a copy
// of build/install; the commands on journals with --log; and scripts
// named in messages as the person would name them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;

// A word for sh, whatever it holds.
std::string quoted(const std::string &text) {
    std::string out = "'";
    for (char ch : text)
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

struct ShellRun {
    int exit_code = -1;
    std::string out, err;
};

// Runs command through sh in cwd, standard input empty, with drive A
// unmapped and the exports given ("NAME=value" each).
ShellRun run_shell(const TempDir &dir, const std::string &command, const std::string &cwd,
                   const std::vector<std::string> &exports = {}) {
    std::string line = "cd " + quoted(cwd) + " && unset INSTALL_DRIVE_A COMSPEC &&";
    for (const std::string &e : exports)
        line += " export " + quoted(e) + " &&";
    line += " { " + command + "\n} </dev/null >" + quoted(dir.host(".sh.out")) + " 2>" + quoted(dir.host(".sh.err"));
    int status = std::system(line.c_str());
    ShellRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = dir.read(".sh.out");
    run.err = dir.read(".sh.err");
    return run;
}

// The demo of examples/ as a shipped distribution in dir/relative: the
// script, its files and a copy of the program beside them.
void ship_demo(const TempDir &dir, const std::string &relative) {
    stdfs::create_directories(dir.host(relative));
    for (const char *name : {"install.dat", "readme.txt", "disk1.id", "disk1", "docs"})
        stdfs::copy(stdfs::path(EXAMPLES_DIR) / name, dir.host(relative) + "/" + name, stdfs::copy_options::recursive);
    stdfs::copy_file(INSTALL_BINARY, dir.host(relative + "/install"));
}

// The log's events without their time stamps.
std::vector<std::string> log_events(const std::string &log) {
    std::vector<std::string> events;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        events.push_back(line.substr(line.find(' ') + 1));
    return events;
}

}  // namespace

// --log goes with --undo, --uninstall and --verify and keeps what each
// did; -b and --plain are taken and change nothing; a journal refused is
// logged as the error it is. Options only a run takes stay usage errors.
TEST(GuideE2e, JournalCommandsKeepALog) {
    TempDir dir("install-guide-e2e");
    dir.write("c/src/a.txt", "alpha");
    dir.write("install.dat", "mkdir \"c:\\app\"\ncopy \"c:\\src\\a.txt\" \"c:\\app\"\n");
    const std::string journal = dir.host("run.journal");
    PlainRun run = run_without_terminal({"--plain", "--journal", journal, "install.dat"}, dir.path,
                                        {{"INSTALL_DRIVE_C", dir.host("c")}});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    run = run_without_terminal({"--verify", journal, "--log", "verify.log", "--plain", "-b"}, dir.path);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "1 files as installed\n");
    EXPECT_EQ(log_events(dir.read("verify.log")),
              (std::vector<std::string>{"start options=--verify " + journal + " --log verify.log --plain -b",
                                        "1 files as installed", "end exit code 0"}));

    run = run_without_terminal({"--uninstall=" + journal, "--log=uninstall.log", "-b", "--plain"}, dir.path);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_FALSE(dir.exists("c/app"));
    std::vector<std::string> events = log_events(dir.read("uninstall.log"));
    ASSERT_EQ(events.size(), 5u) << dir.read("uninstall.log");
    EXPECT_EQ(events[0], "start options=--uninstall=" + journal + " --log=uninstall.log -b --plain");
    EXPECT_EQ(events[1].rfind("Removing the installation of ", 0), 0u) << events[1];
    EXPECT_EQ(events[2], "removed " + dir.host("c/app/a.txt"));
    EXPECT_EQ(events[3], "removed directory " + dir.host("c/app"));
    EXPECT_EQ(events[4], "end exit code 0");

    run = run_without_terminal({"--undo", journal, "--log", "undo.log"}, dir.path);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(log_events(dir.read("undo.log")),
              (std::vector<std::string>{"start options=--undo " + journal + " --log undo.log",
                                        "error " + journal + ": the installation finished: install --uninstall removes it",
                                        "end exit code 1"}));

    for (const std::vector<std::string> &args : {std::vector<std::string>{"--undo", journal, "--answers", "a.txt"},
                                                 {"--record", "r.txt", "--verify", journal},
                                                 {"--check", "--verify", journal}}) {
        run = run_without_terminal(args, dir.path);
        EXPECT_EQ(run.exit_code, 1) << args[0];
        EXPECT_NE(run.err.find("Usage: install"), std::string::npos) << args[0];
    }
}

// A script named on the command line is named as typed; one the installer
// finds beside the program or in the current directory, by its path from
// the current directory, or in full when it lies elsewhere: in --check's
// lines and in the errors of a run alike.
TEST(GuideE2e, MessagesNameTheScriptAsThePersonWould) {
    TempDir dir("install-guide-e2e");
    ship_demo(dir, "dist");
    dir.write("dist/install.dat", "title \"x\"\nshow \"a\"\nshow ;\n");
    dir.mkdir("dist/sub");
    dir.mkdir("elsewhere");
    const std::string full = dir.host("dist/install.dat");
    struct Case {
        std::string cwd, command, named;
    };
    const Case cases[] = {
        {"dist", "./install", "install.dat"},
        {"", "dist/install", "dist/install.dat"},
        {"dist/sub", "../install", full},
        {"elsewhere", "../dist/install", full},
        {"elsewhere", "../dist/install ../dist/install.dat", "../dist/install.dat"},
        {"dist", "./install install.dat", "install.dat"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cwd + ": " + c.command);
        ShellRun check = run_shell(dir, c.command.substr(0, c.command.find(' ')) + " --check" +
                                            (c.command.find(' ') == std::string::npos ? "" : c.command.substr(c.command.find(' '))),
                                   dir.host(c.cwd));
        EXPECT_EQ(check.exit_code, 1);
        EXPECT_EQ(check.out, c.named + ":3: error: unrecognized symbol at \";\"\n");
        ShellRun run = run_shell(dir, c.command, dir.host(c.cwd));
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "\r\n" + c.named + " 3: unrecognized symbol\r\n");
    }
}
