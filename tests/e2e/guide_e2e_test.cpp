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

// The guide as the repository holds it.
std::string guide() {
    std::ifstream in(std::string(EXAMPLES_DIR) + "/../docs/scripting.md", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of the guide's first example block (lines indented by four
// blanks, blank lines inside it kept) after the line holding marker; none
// when the marker is missing.
std::vector<std::string> block_after(const std::string &marker) {
    std::string text = guide();
    std::size_t at = text.find(marker);
    std::vector<std::string> lines;
    if (at == std::string::npos)
        return lines;
    std::istringstream in(text.substr(text.find('\n', at) + 1));
    bool started = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("    ", 0) == 0) {
            started = true;
            lines.push_back(line.substr(4));
        } else if (!line.empty() && started) {
            break;
        } else if (started) {
            lines.push_back("");
        }
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

std::string joined(const std::vector<std::string> &lines, std::size_t from = 0) {
    std::string text;
    for (std::size_t i = from; i < lines.size(); ++i)
        text += lines[i] + "\n";
    return text;
}

// Where the parts of an example output between "..." lines do not stand
// in text, each whole and in order: the first part missing, "" when all are.
std::string parts_not_in_order(const std::string &text, const std::vector<std::string> &example) {
    std::vector<std::string> parts{""};
    for (const std::string &line : example) {
        if (line == "...")
            parts.emplace_back();
        else
            parts.back() += line + "\n";
    }
    std::size_t at = 0;
    for (const std::string &part : parts) {
        std::size_t found = text.find(part, at);
        if (found == std::string::npos)
            return part;
        at = found + part.size();
    }
    return "";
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
                                        "error " + journal + ": the installation was removed already",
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

// The recipe of recorded answers, run as printed in the distribution's
// directory: an installation by hand on a terminal records its answers,
// and the second line replays them into a fresh drive C with no key typed.
TEST(GuideE2e, RecordedAnswersRecipe) {
    std::vector<std::string> recipe = block_after("Record the answers of one installation done by hand");
    ASSERT_EQ(recipe.size(), 2u) << joined(recipe);
    TempDir dir("install-guide-e2e");
    ship_demo(dir, "dist");
    dir.mkdir("by-hand");
    dir.mkdir("replayed");
    // exec: the installer is the process whose waits for a key are watched.
    PtyScreen term;
    ASSERT_TRUE(term.start({"/bin/sh", "-c", "exec " + recipe[0]}, {{"INSTALL_DRIVE_C", dir.host("by-hand")}}, dir.host("dist"),
                           {"INSTALL_DRIVE_A", "COMSPEC"}));
    ASSERT_TRUE(enter_until(term, "demo has finished", 80)) << term.screen_text();
    ASSERT_EQ(term.wait_exit(), 0);
    EXPECT_NE(dir.read("dist/answers.txt").find("\nprogdir=C:\\KESTOV\n"), std::string::npos)
        << dir.read("dist/answers.txt");

    PtyScreen replay;
    ASSERT_TRUE(replay.start({"/bin/sh", "-c", "exec " + recipe[1]}, {{"INSTALL_DRIVE_C", dir.host("replayed")}},
                             dir.host("dist"), {"INSTALL_DRIVE_A", "COMSPEC"}));
    ASSERT_EQ(replay.wait_exit(20000), 0) << replay.screen_text();
    EXPECT_TRUE(replay.contains("demo has finished")) << replay.screen_text();
    for (const char *file : {"KESTOV/kestov.ini", "KESTOV/kestov.dat", "KESTOV/DOCS/manual.txt"}) {
        EXPECT_TRUE(dir.exists(std::string("replayed/") + file)) << file;
        EXPECT_EQ(dir.read(std::string("replayed/") + file), dir.read(std::string("by-hand/") + file)) << file;
    }
}

// The CI recipe: the guide's answers file and command give a transcript
// that holds the guide's excerpt of it, with drive C mapped to a staging
// tree as a CI job would.
TEST(GuideE2e, TranscriptRecipe) {
    std::vector<std::string> answers = block_after("An answers file holds one `name=value` line");
    std::vector<std::string> recipe = block_after("so the job's log shows the whole installation:");
    ASSERT_FALSE(answers.empty());
    ASSERT_GE(recipe.size(), 3u);
    TempDir dir("install-guide-e2e");
    ship_demo(dir, "dist");
    dir.mkdir("stage");
    dir.write("dist/answers.txt", joined(answers));
    ShellRun run = run_shell(dir, recipe[0], dir.host("dist"), {"INSTALL_DRIVE_C=" + dir.host("stage")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> excerpt(recipe.begin() + 1, recipe.end());
    while (!excerpt.empty() && excerpt.front().empty())
        excerpt.erase(excerpt.begin());
    std::string transcript = dir.read("dist/install-transcript.txt");
    EXPECT_EQ(parts_not_in_order(transcript, excerpt), "") << transcript;
    EXPECT_TRUE(dir.exists("stage/APP/kestov.dat"));
}

// The guide's --check examples: each command and its output as printed,
// on a script (or answers file) that has the mistake the output names.
TEST(GuideE2e, CheckExamples) {
    std::vector<std::string> first = block_after("so editors and CI mark the line:");
    std::vector<std::string> quote_script = block_after("missing closing quote is the likely cause. For");
    std::vector<std::string> quote_output = block_after("the check says");
    std::vector<std::string> answers = block_after("Check an answers file against the script before you ship it");
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(answers.size(), 3u);
    ASSERT_FALSE(quote_script.empty());
    struct Case {
        std::string command, output, file, contents;
    };
    const Case cases[] = {
        {first[0], joined(first, 1), "install.dat", "title \"Hello\"\n\n\n\n\n\nif instaldir show \"x\" endif\n"},
        {"$ ./install --check", joined(quote_output), "install.dat", joined(quote_script)},
        {answers[0], joined(answers, 1), "answers.txt", "# the demo\ntarget=C\nprogdri=C:\\APP\nmanuals=yes\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(c.command.rfind("$ ", 0), 0u);
        TempDir dir("install-guide-e2e");
        ship_demo(dir, "dist");
        dir.write("dist/" + c.file, c.contents);
        ShellRun run = run_shell(dir, c.command.substr(2), dir.host("dist"));
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, c.output);
        EXPECT_EQ(run.err, "");
    }
}

// ./run.sh installs only what building and running take; ./test.sh the
// rest too. scripts/deps.sh runs with apt-get and its helpers replaced by
// stubs that report nothing installed and write down what is asked.
TEST(GuideE2e, RunInstallsOnlyWhatBuildingAndRunningNeed) {
    TempDir dir("install-guide-e2e");
    dir.write("bin/id", "#!/bin/sh\necho 0\n");
    dir.write("bin/dpkg-query", "#!/bin/sh\nexit 1\n");
    dir.write("bin/apt-cache", "#!/bin/sh\nexit 0\n");
    dir.write("bin/clang", "#!/bin/sh\necho 'Debian clang version 14.0.6'\n");
    dir.write("bin/apt-get", "#!/bin/sh\n[ \"$1\" = update ] || echo \"$*\" >> \"$APT_LOG\"\n");
    for (const char *tool : {"id", "dpkg-query", "apt-cache", "clang", "apt-get"})
        stdfs::permissions(dir.host(std::string("bin/") + tool), stdfs::perms::owner_all);
    const std::string deps = std::string(EXAMPLES_DIR) + "/../scripts/deps.sh";
    const std::vector<std::string> env = {"PATH=" + dir.host("bin") + ":/usr/bin:/bin"};
    ShellRun run = run_shell(dir, "APT_LOG=run.log bash " + quoted(deps) + " run", dir.path, env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(dir.read("run.log"), "install -y -qq g++ cmake make libncurses-dev libssl-dev libzstd-dev\n");
    run = run_shell(dir, "APT_LOG=test.log bash " + quoted(deps) + " test", dir.path, env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(dir.read("test.log"), "install -y -qq g++ cmake make libncurses-dev libssl-dev libzstd-dev\n"
                                    "install -y -qq pkg-config libgtest-dev libvterm-dev clang\n"
                                    "install -y -qq minisign\n"
                                    "install -y -qq --no-install-recommends ansible-core\n"
                                    "install -y -qq libclang-rt-14-dev\n");
}
