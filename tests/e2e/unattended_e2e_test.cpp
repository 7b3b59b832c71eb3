// The distributor's options on the real program: an unattended run without
// a terminal (its plain lines on standard output), answers recorded on a
// pseudo-terminal and replayed, and the event log, also of a killed run.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

const std::string BANNER = "Kestov Install v2.3\r\nScript-driven installer for text terminals\r\n";

// The lines that are missing from text, or out of order: each must stand
// whole on a line after the one before it.
std::string lines_not_in_order(const std::string &text, const std::vector<std::string> &lines) {
    std::size_t at = 0;  // the line end of the last line found
    for (const std::string &line : lines) {
        std::size_t found = text.find("\n" + line + "\n", at);
        if (found == std::string::npos)
            return line;
        at = found + line.size() + 1;
    }
    return "";
}

// Every regular file under root, by relative path, with its bytes.
std::map<std::string, std::string> files_under(const TempDir &dir, const std::string &root) {
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.host(root)))
        if (entry.is_regular_file()) {
            std::string relative = std::filesystem::relative(entry.path(), dir.path).string();
            files[relative] = dir.read(relative);
        }
    return files;
}

// The log's lines without their time stamps, each of which must be a local
// time in ISO 8601 with its offset.
// The journal of a run in the default place (this test process's
// XDG_STATE_HOME) stands as JOURNAL_EVENT, its name holding the time.
const std::string JOURNAL_EVENT = "journal <in the default place>";

std::vector<std::string> log_events(const std::string &log) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d )");
    const std::string name = std::string(std::getenv("XDG_STATE_HOME")) +
                             R"(/install/[A-Za-z0-9_.-]+-\d{8}-\d{6}(-\d+)?\.journal)";
    const std::regex journal("^journal " + name + "$"), undo("^(unfinished: .*; install --undo )" + name + "$");
    std::vector<std::string> events;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(line, m, stamp)) << line;
        std::string event = m.empty() ? line : line.substr(static_cast<std::size_t>(m.length(0)));
        if (std::regex_match(event, m, undo))
            event = m[1].str() + "<the journal>";
        events.push_back(std::regex_match(event, journal) ? JOURNAL_EVENT : event);
    }
    return events;
}

}  // namespace

TEST(UnattendedE2e, DemoInstallsFromAnswersWithoutATerminal) {
    TempDir target("install-unattended-e2e");
    target.write("answers.txt", "# the demo, unattended\nprogdir=C:\\APP\n");
    PlainRun run = run_without_terminal({"--answers", "answers.txt", "a:", "c:"}, target.path,
                                        {{"INSTALL_DRIVE_A", EXAMPLES_DIR}, {"INSTALL_DRIVE_C", target.path}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.out.substr(0, BANNER.size()), BANNER);
    std::string stream = run.out.substr(BANNER.size());
    EXPECT_EQ(stream.find('\033'), std::string::npos);  // plain text, no terminal codes
    EXPECT_EQ(stream.find("Press Enter"), std::string::npos);  // nobody is asked to press a key
    const std::string title = "Kestov Demo 2.3 Installation          from drive A: to drive C:";
    // Every text, every question with the answer taken, every file: also
    // what is shown between two waits (the copy lines, the result, the
    // file shown after the setup step).
    std::string missing = lines_not_in_order(
        "\n" + stream, {"", title, "", "Welcome to the Kestov Demo 2.3 installation.", "Press any key to continue.",
                        "Install on which drive? Type its letter and press Enter (C):",
                        "***** Contents of file A:\\readme.txt ******", "End of the read me.",
                        "Choose where the demo goes. Up and Down move between the fields.",
                        "1. Program directory: C:\\KESTOV",
                        "   The directory for the program files.",
                        "Program directory (C:\\KESTOV): C:\\APP", "Manual directory (C:\\APP\\DOCS):",
                        "Install the manuals [yes/no] (Yes):", "Run the setup step [yes/no] (Yes):",
                        "Program directory: C:\\APP", "Install the files now? [yes/no] (Yes):",
                        "Making directory C:\\APP", "Copying A:\\disk1\\kestov.dat    to C:\\APP\\kestov.dat",
                        "Making directory C:\\APP\\DOCS", "Deleting C:\\APP\\setup.tmp",
                        "Installed version 2.3 of Kestov Demo (manuals: Yes).",
                        "***** Contents of file setup.log ******", "Setup complete.", "", title, "",
                        "The Kestov Demo 2.3 demo has finished on drive C:.", "",
                        "This screen stays as it is; the installer ends with exit code 0."});
    EXPECT_EQ(missing, "") << stream;
    EXPECT_EQ(stream.substr(stream.size() - 66), "\nThis screen stays as it is; the installer ends with exit code 0.\n");
    EXPECT_EQ(target.read("APP/kestov.dat").size(), 55000u);
    EXPECT_EQ(target.read("APP/kestov.ini"), "[Kestov]\r\nversion=2.3\r\nmanuals=Yes\r\n");
    EXPECT_EQ(target.read("APP/version.txt"), "2.3 Yes");
    EXPECT_NE(target.read("APP/setup.log").find("Setup complete."), std::string::npos);
    EXPECT_FALSE(target.exists("APP/setup.tmp"));
    EXPECT_TRUE(target.exists("APP/DOCS/manual.txt"));
    EXPECT_TRUE(target.exists("APP/DOCS/readme.txt"));
    EXPECT_FALSE(target.exists("KESTOV"));
}

// With a terminal the screens are drawn as in an interactive run, and
// nothing waits for a key.
TEST(UnattendedE2e, AnswersOnATerminalDrawWithoutWaiting) {
    TempDir dir("install-unattended-e2e");
    dir.write("answers.txt", "go=No\n");
    PtyScreen term;
    start_script(term, dir, "title \"Unattended\" newscreen getkey \"Press a key\" yesno go \"Go on?\" show \"Chose %go%\"",
                 {"--answers", "answers.txt"});
    EXPECT_EQ(term.wait_exit(), 0);
    // The last screen stays (moved up a row for the shell's prompt).
    EXPECT_TRUE(term.contains("Press a key")) << term.screen_text();
    EXPECT_TRUE(term.contains("Go on?No"));
    EXPECT_TRUE(term.contains("Chose No"));
    EXPECT_EQ(term.output().find("Go on? [yes/no]"), std::string::npos);  // no plain lines
    EXPECT_TRUE(term.terminal_restored());
}

// A terminal the installer cannot draw on is no reason to stop a run that
// needs nobody: it goes out as plain lines.
TEST(UnattendedE2e, AnswersOnATerminalItCannotUseGoOutAsText) {
    TempDir dir("install-unattended-e2e");
    dir.write("answers.txt", "go=No\n");
    PtyScreen term;
    start_script(term, dir, "title \"Unattended\" newscreen yesno go \"Go on?\" show \"Chose %go%\"",
                 {"--answers", "answers.txt"}, {{"TERM", "dumb"}});
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_NE(term.output().find("Go on? [yes/no] (No): No\r\n\r\nChose No\r\n"), std::string::npos) << term.output();
    EXPECT_EQ(term.output().find("cannot use the terminal"), std::string::npos);
    EXPECT_TRUE(term.terminal_restored());
}

TEST(UnattendedE2e, RecordedAnswersReplayTheSameInstallation) {
    const std::string script = R"(title "Record"
newscreen
askdisk drive "Install on drive:"
set dest = "%drive%:\APP", extras = "No"
menu "Choose"
dir dest "Directory" "Where the files go."
yesno extras "Extras" "Copy the extras too."
endmenu
newscreen
mkdir dest
copy "c:\src\main.bin" dest
if (extras)
    copy "c:\src\extra.bin" dest
endif
write "%dest%\app.ini" "dest=%dest%"
getkey "Done."
)";
    auto prepare = [](const TempDir &dir) {
        dir.write("src/main.bin", std::string(20000, 'm'));
        dir.write("src/extra.bin", "extra");
    };
    TempDir first("install-unattended-e2e");
    prepare(first);
    PtyScreen term;
    start_script(term, first, script, {"--record", "answers.rec"});
    ASSERT_TRUE(term.wait_for_text("Install on drive:"));
    term.send("c\r");
    ASSERT_TRUE(term.wait_for_text("Where the files go."));
    term.send("\x0b" "C:\\OTHER\r \r");  // Ctrl-K empties the field; Space gives Yes
    ASSERT_TRUE(term.wait_for_text("Done."));
    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(term.terminal_restored());
    const std::string recorded = first.read("answers.rec");
    EXPECT_EQ(recorded, "# Answers recorded by install; replay with --answers\n"
                        "drive=C\ndest=C:\\OTHER\nextras=Yes\n");

    TempDir second("install-unattended-e2e");
    prepare(second);
    second.write("install.dat", script);
    second.write("answers.rec", recorded);
    PlainRun run = run_without_terminal({"--answers", "answers.rec", "install.dat"}, second.path,
                                        {{"INSTALL_DRIVE_C", second.path}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::map<std::string, std::string> installed = files_under(first, "OTHER");
    EXPECT_EQ(installed.size(), 3u);
    EXPECT_EQ(files_under(second, "OTHER"), installed);
}

TEST(UnattendedE2e, LogHoldsEveryActionInOrder) {
    TempDir dir("install-unattended-e2e");
    dir.write("src/a.txt", "hello");
    // A name that would put the terminal in red, were it written raw.
    dir.write("odd/e\x1b[31m.txt", "odd");
    dir.write("install.dat", R"(title "Logged"
newscreen
askdisk drive "Drive:"
mkdir "c:\out\sub"
copy "c:\src\a.txt" "c:\out"
copy "c:\odd\*.txt" "c:\out"
write "c:\out\b.ini" "x
y"
delete "c:\out\a.txt"
exec "exit" "3"
exec "kill" "-9 $$"
error "Stopped at c:\out
here."
)");
    dir.write("answers.txt", "drive=c\n");
    PlainRun run = run_without_terminal({"--answers", "answers.txt", "--log=install.log", "install.dat"}, dir.path,
                                        {{"INSTALL_DRIVE_C", dir.path}});
    EXPECT_EQ(run.exit_code, 1);
    const std::string &d = dir.path;
    const std::vector<std::string> expected = {
        "start script=install.dat fromdisk=A todisk= options=--answers answers.txt --log=install.log",
        JOURNAL_EVENT,
        "screen Logged",
        "answer drive=C",
        "mkdir " + d + "/out",
        "mkdir " + d + "/out/sub",
        "copy " + d + "/src/a.txt -> " + d + "/out/a.txt 5 bytes",
        "copy " + d + "/odd/e\\x1b[31m.txt -> " + d + "/out/e\\x1b[31m.txt 3 bytes",
        "write " + d + "/out/b.ini 4 bytes",
        "delete " + d + "/out/a.txt",
        "exec exit 3: exit status 3",
        "exec kill -9 $$: signal 9",
        "error Stopped at c:\\\\out\\nhere.",
        "unfinished: 8 changes; install --undo <the journal>",
        "end exit code 1",
    };
    EXPECT_EQ(log_events(dir.read("install.log")), expected);

    // A script error while the script is checked: the start, the error, the end.
    dir.write("install.dat", "show \"a\"\nshow ;\n");
    run = run_without_terminal({"--log", "error.log", "install.dat"}, dir.path, {{"INSTALL_DRIVE_C", dir.path}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(log_events(dir.read("error.log")),
              (std::vector<std::string>{"start script=install.dat fromdisk=A todisk= options=--log error.log",
                                        "error install.dat 2: unrecognized symbol", "end exit code 1"}));
}

// The log tells a stop by the user from a finished run, though both end
// with exit code 0, and names the system's reason for a failure beside the
// message the screen shows.
TEST(UnattendedE2e, LogTellsStopsAndReasons) {
    {
        TempDir dir("install-unattended-e2e");
        PtyScreen term;
        start_script(term, dir, "title \"Waiting\" newscreen getkey \"Press a key\"", {"--log", "run.log"});
        ASSERT_TRUE(term.wait_for_text("Press a key"));
        term.send("\x03");
        EXPECT_EQ(term.wait_exit(), 0);
        std::vector<std::string> events = log_events(dir.read("run.log"));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "end stopped by the user, exit code 0");
    }
    TempDir dir("install-unattended-e2e");
    dir.write("file", "not a directory");
    dir.write("install.dat", "title \"T\" newscreen write \"c:\\file\\x.ini\" \"a\"\n");
    PlainRun run = run_without_terminal({"--answers", "/dev/null", "--log", "run.log", "install.dat"}, dir.path,
                                        {{"INSTALL_DRIVE_C", dir.path}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("Can't create c:\\file\\x.ini\n"), std::string::npos) << run.out;
    std::vector<std::string> events = log_events(dir.read("run.log"));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "error Can't create c:\\\\file\\\\x.ini: Not a directory");
    EXPECT_EQ(events.back(), "end exit code 1");
}

// A run that a signal ends has its log up to that moment and the signal as
// its end: on a terminal, and in an unattended run without one.
TEST(UnattendedE2e, LogOfARunEndedBySigterm) {
    const std::string tail = "end signal 15 (SIGTERM)";
    {
        TempDir dir("install-unattended-e2e");
        PtyScreen term;
        start_script(term, dir, "title \"Waiting\" newscreen getkey \"Press a key\"", {"--log", "run.log"});
        ASSERT_TRUE(term.wait_for_text("Press a key"));
        term.kill_program(SIGTERM);
        EXPECT_EQ(term.wait_exit(), 128 + SIGTERM);
        EXPECT_TRUE(term.terminal_restored());
        EXPECT_EQ(log_events(dir.read("run.log")),
                  (std::vector<std::string>{"start script=install.dat fromdisk=A todisk= options=--log run.log",
                                            JOURNAL_EVENT, "screen Waiting", tail}));
    }
    {
        TempDir dir("install-unattended-e2e");
        // The command running when the signal comes is given it too.
        dir.write("install.dat",
                  "title \"Killed\" newscreen exec \"trap\" "
                  "\"'echo passed > passed.txt; exit 0' TERM; kill -TERM $PPID; while :; do :; done\" "
                  "show \"never\"");
        dir.write("answers.txt", "");
        PlainRun run = run_without_terminal({"--answers", "answers.txt", "--log", "run.log", "install.dat"},
                                            dir.path, {{"INSTALL_DRIVE_C", dir.path}});
        EXPECT_EQ(run.exit_code, 128 + SIGTERM);
        std::vector<std::string> events = log_events(dir.read("run.log"));
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[1], JOURNAL_EVENT);
        EXPECT_EQ(events[2], "screen Killed");
        EXPECT_EQ(events[3], tail);
        EXPECT_EQ(dir.read("passed.txt"), "passed\n");
    }
}

// Without a terminal, SIGINT and SIGQUIT during exec are met as outside it:
// the command's group is given the signal and waited for, and the run ends
// by the signal, its log with it.
TEST(UnattendedE2e, InterruptDuringExecWithoutATerminalEndsCommandAndRun) {
    struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct Case {
        int sig;
        const char *name;
    } cases[] = {{SIGINT, "INT"}, {SIGQUIT, "QUIT"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("install-unattended-e2e");
        dir.write("install.dat", std::string("title \"Stopped\" newscreen exec \"echo $$ > sh.pid; kill -") + c.name +
                                     " $PPID; sleep 10\" \"\" write \"c:\\after\" \"x\"");
        dir.write("answers.txt", "");
        PlainRun run = run_without_terminal({"--answers", "answers.txt", "--log", "run.log", "install.dat"},
                                            dir.path, {{"INSTALL_DRIVE_C", dir.path}});
        EXPECT_EQ(run.exit_code, 128 + c.sig);
        std::vector<std::string> events = log_events(dir.read("run.log"));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "end signal " + std::to_string(c.sig) + " (SIG" + c.name + ")");
        EXPECT_FALSE(dir.exists("after"));
        pid_t group = std::atoi(dir.read("sh.pid").c_str());
        ASSERT_GT(group, 0);
        EXPECT_TRUE(::kill(-group, 0) != 0 && errno == ESRCH) << "the command's group is gone";
    }
}

namespace {

std::string sha256_of(const TempDir &dir, const std::string &relative) {
    std::string out;
    FILE *pipe = ::popen(("sha256sum '" + dir.host(relative) + "'").c_str(), "r");
    char buf[128];
    while (pipe && std::fgets(buf, sizeof buf, pipe))
        out += buf;
    if (pipe)
        ::pclose(pipe);
    return out.substr(0, 64);
}

}  // namespace

// A script that SHA256SUMS lists is checked like every file read from the
// distribution: changed after the list was written, it does not run.
TEST(UnattendedE2e, AScriptThatSha256sumsListsIsChecked) {
    TempDir dir("install-unattended-e2e");
    const std::string script = "title \"T\" write \"c:\\out.txt\" \"ran\"\n";
    dir.write("dist/install.dat", script);
    dir.write("dist/SHA256SUMS", sha256_of(dir, "dist/install.dat") + "  install.dat\n");
    dir.write("answers.txt", "");
    std::vector<std::pair<std::string, std::string>> env = {{"INSTALL_DRIVE_C", dir.host("target")}};
    dir.mkdir("target");

    PlainRun good = run_without_terminal({"--answers", "answers.txt", "dist/install.dat"}, dir.path, env);
    EXPECT_EQ(good.exit_code, 0) << good.err;
    EXPECT_EQ(dir.read("target/out.txt"), "ran");

    std::filesystem::remove(dir.host("target/out.txt"));
    dir.write("dist/install.dat", "title \"T\" write \"c:\\out.txt\" \"changed\"\n");
    PlainRun damaged = run_without_terminal({"--answers", "answers.txt", "dist/install.dat"}, dir.path, env);
    EXPECT_EQ(damaged.exit_code, 1);
    EXPECT_NE(damaged.err.find("File dist/install.dat is damaged"), std::string::npos) << damaged.err;
    EXPECT_FALSE(dir.exists("target/out.txt"));
    PlainRun check = run_without_terminal({"--check", "dist/install.dat"}, dir.path, env);
    EXPECT_EQ(check.out, "dist/SHA256SUMS:1: error: \"install.dat\" is damaged\n");
    EXPECT_EQ(check.exit_code, 1);
}

// --check --answers takes the answers a run takes: in a UTF-8 script a
// field takes any character it can show; in a code page 437 script,
// printable ASCII only.
TEST(UnattendedE2e, CheckOfAnswersDecidesAsTheRunDoes) {
    struct Case {
        const char *what;
        std::string title;
        bool taken;
    } cases[] = {{"UTF-8", "Caf\xc3\xa9", true}, {"code page 437", "Caf\x82", false}};
    for (const Case &c : cases) {
        TempDir dir("install-unattended-e2e");
        dir.write("install.dat", "title \"" + c.title + "\" newscreen dir owner \"Owner:\" show \"[%owner%]\"\n");
        dir.write("answers.txt", "owner=Zo\xc3\xab\n");
        std::vector<std::pair<std::string, std::string>> env = {{"INSTALL_DRIVE_C", dir.path}};
        PlainRun check = run_without_terminal({"--check", "--answers", "answers.txt", "install.dat"}, dir.path, env);
        PlainRun run = run_without_terminal({"--answers", "answers.txt", "install.dat"}, dir.path, env);
        if (c.taken) {
            EXPECT_EQ(check.out, "install.dat:1: note: the script's text is UTF-8, as its bytes decide\n") << c.what;
            EXPECT_EQ(check.exit_code, 0) << c.what;
            EXPECT_EQ(run.exit_code, 0) << c.what << run.err;
            EXPECT_NE(run.out.find("[Zo\xc3\xab]"), std::string::npos) << c.what << run.out;
        } else {
            EXPECT_NE(check.out.find("answers.txt:1: error: Answer owner=Zo\xc3\xab refused"), std::string::npos)
                << c.what << check.out;
            EXPECT_EQ(check.exit_code, 1) << c.what;
            EXPECT_EQ(run.exit_code, 1) << c.what;
        }
    }
}

// An upgrade that keeps a file the user changed says so in plain lines as
// on the screen, and lists what it kept once more at the end.
TEST(UnattendedE2e, PlainRunsTellWhatAnUpgradeKept) {
    TempDir dir("install-unattended-e2e");
    dir.write("dist/install.dat", "title \"App\" copy \"a:\\app.conf\" \"c:\\app\" show \"Done.\"\n");
    dir.write("dist/app.conf", "version 1\n");
    dir.write("answers.txt", "");
    dir.mkdir("target");
    std::vector<std::pair<std::string, std::string>> env = {{"INSTALL_DRIVE_C", dir.host("target")}};
    ASSERT_EQ(run_without_terminal({"--answers", "answers.txt", "dist/install.dat"}, dir.path, env).exit_code, 0);
    dir.write("target/app/app.conf", "version 1, edited\n");
    dir.write("dist/app.conf", "version 2\n");
    PlainRun second = run_without_terminal({"--answers", "answers.txt", "dist/install.dat"}, dir.path, env);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(lines_not_in_order(second.out, {"Kept c:\\app\\app.conf: changed since it was installed",
                                              "New version in c:\\app\\app.conf.new", "Done.",
                                              "Kept because they were changed since they were installed:",
                                              "  c:\\app\\app.conf (new version in c:\\app\\app.conf.new)"}),
              "")
        << second.out;
    EXPECT_EQ(dir.read("target/app/app.conf"), "version 1, edited\n");
    EXPECT_EQ(dir.read("target/app/app.conf.new"), "version 2\n");
}
