// Start-up: the banner, the command line, finding the script and the
// built-in variables; the process-level cases run build/install itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <filesystem>
#include <unistd.h>

#include "base/messages.h"
#include "interp/variables.h"
#include "script/errors.h"
#include "startup/startup.h"
#include "support/harness.h"

extern char **environ;

namespace {

const std::string USAGE =
    "\r\nUsage: install [ -b ] [ scriptfile ]\r\nor     install [ -b ] fromdisk todisk\r\n"
    "-b avoids using color during installation\r\n";

struct Process {
    int exit_code = -1;
    std::string out, err;
};

std::string slurp(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<std::size_t>(n));
    return s;
}

// Runs build/install with args in cwd, with only the drive variables given.
Process run_binary(const std::vector<std::string> &args, const std::string &cwd,
                   const std::vector<std::string> &env) {
    std::vector<std::string> argv_s{INSTALL_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv, envp;
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = env;
    env_s.push_back("PATH=/usr/bin:/bin");
    for (auto &e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    char out_name[] = "/tmp/install-out-XXXXXX", err_name[] = "/tmp/install-err-XXXXXX";
    int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    std::string old = std::filesystem::current_path();
    std::filesystem::current_path(cwd);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    std::filesystem::current_path(old);
    posix_spawn_file_actions_destroy(&actions);
    Process p;
    if (rc == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        p.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    lseek(out_fd, 0, SEEK_SET);
    lseek(err_fd, 0, SEEK_SET);
    p.out = slurp(out_fd);
    p.err = slurp(err_fd);
    close(out_fd);
    close(err_fd);
    unlink(out_name);
    unlink(err_name);
    return p;
}

}  // namespace

// The usage, after a line that says what was wrong.
TEST(StartupProcess, UsageErrors) {
    TempDir dir;
    const std::string two_drives = "two arguments are two drives (fromdisk todisk): ";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-B"}, "unknown option -B"},
        {{"-x"}, "unknown option -x"},
        {{"-"}, "unknown option -"},
        {{"/"}, "unknown option /"},
        {{"/B"}, "unknown option /B"},
        {{"/x"}, "unknown option /x"},
        {{"/tmp"}, "unknown option /tmp"},
        {{"setup.dat", "-b"}, two_drives + "\"setup.dat\" is not one; options come before the script"},
        {{"a:", "c:", "d:"}, "too many arguments"},
        {{"a:\\", "c:"}, two_drives + "\"a:\\\" is not one; options come before the script"},
        {{""}, "an empty argument names nothing"},
        {{"-b", ""}, "an empty argument names nothing"},
        // Long options: unknown, without their file, or after the script.
        {{"--"}, "unknown option --"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--answer=a.txt"}, "unknown option --answer"},
        {{"--log"}, "--log needs a file"},
        {{"--record="}, "--record needs a file"},
        {{"--answers", ""}, "--answers needs a file"},
        {{"--undo"}, "--undo needs a journal"},
        {{"--check=yes"}, "--check takes no value"},
        {{"setup.dat", "--log", "x.log"}, "too many arguments"},
        // Options that do not go together.
        {{"--no-journal", "--journal", "j"}, "--no-journal and --journal do not go together"},
        {{"--no-journal", "--rollback"}, "--rollback needs a journal: not with --no-journal"},
        {{"--undo", "j", "--verify", "j"}, "one of --undo, --uninstall and --verify at a time"},
        {{"--undo", "j", "--answers", "a"}, "--undo runs no script: --answers is for a run"},
        {{"--verify", "j", "setup.dat"}, "a command on a journal runs no script: \"setup.dat\" is not wanted"},
        {{"--journals", "--undo", "j"}, "--journals and --undo do not go together"},
        {{"--json"}, "--json goes with --journals"},
        {{"--journals", "--log", "l", "--rollback"}, "--journals runs no script: --rollback is for a run"},
    };
    for (const auto &[args, why] : cases) {
        Process p = run_binary(args, dir.path, {"INSTALL_DRIVE_C=" + dir.path});
        EXPECT_EQ(p.exit_code, 1) << args[0];
        EXPECT_EQ(p.out, BANNER);
        EXPECT_EQ(p.err, "\r\n" + why + " (install --help lists the options)" + USAGE) << args[0];
    }
}

TEST(StartupProcess, ScriptNotFound) {
    TempDir dir;
    const std::string c = "INSTALL_DRIVE_C=" + dir.path;
    const std::string long_path(5000, 'p');
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "a:\\install.dat"},          // the last place searched
        {{"-bw"}, "a:\\install.dat"},     // characters after the b are not looked at
        {{"-bogus"}, "a:\\install.dat"},  // nor is a word after it, nor a directory after /
        {{"/bin"}, "a:\\install.dat"},
        {{"/boot"}, "a:\\install.dat"},
        {{"b"}, "b:\\install.dat"},
        {{"B:", "c:"}, "B:\\install.dat"},  // the letter keeps its case
        {{"setup.dat"}, "setup.dat"},
        {{long_path}, long_path},
    };
    for (const auto &[args, name] : cases) {
        Process p = run_binary(args, dir.path, {c});
        EXPECT_EQ(p.exit_code, 1);
        EXPECT_EQ(p.out, BANNER);
        EXPECT_EQ(p.err, "\r\n" + name + ": can't open\r\n") << name.substr(0, 20);
    }
}

TEST(StartupProcess, ScriptErrorBeforeTheScreen) {
    TempDir dir;
    dir.write("setup.dat", "show \"a\"\n\nshow ;\n");
    Process p = run_binary({"setup.dat"}, dir.path, {"INSTALL_DRIVE_C=" + dir.path});
    EXPECT_EQ(p.exit_code, 1);
    EXPECT_EQ(p.out, BANNER);
    EXPECT_EQ(p.err, "\r\nsetup.dat 3: unrecognized symbol\r\n");
}

TEST(StartupProcess, NeedsATerminalToRun) {
    TempDir dir;
    dir.write("install.dat", "show \"hello\"\n");
    Process p = run_binary({}, dir.path, {"INSTALL_DRIVE_C=" + dir.path});
    EXPECT_EQ(p.exit_code, 1);
    EXPECT_EQ(p.out, BANNER);
    EXPECT_NE(p.err.find("terminal"), std::string::npos) << p.err;
    EXPECT_EQ(p.err.substr(p.err.size() - 2), "\r\n");  // like every fatal message
}

// An argument beginning with / is a path when it holds a further / or names
// an existing file; -b and /b stay options.
TEST(Startup, ScriptPathsBeginningWithASlash) {
    TempDir dir;
    dir.write("install.dat", "# the current directory's\n");
    dir.write("dist/setup.dat", "# named on the command line\n");
    const std::string path = dir.host("dist/setup.dat");
    ASSERT_EQ(path[0], '/');
    struct {
        std::vector<std::string> args;
        bool no_color;
    } cases[] = {{{path}, false}, {{"/b", path}, true}, {{"-b", path}, true}};
    for (const auto &c : cases) {
        DriveMap map({{'C', "/"}}, dir.path);  // as without INSTALL_DRIVE_C
        MemoryConsole con;
        RunResult r = run_installer(c.args, con);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << r.err;
        EXPECT_EQ(script_errors.script_name, path) << c.args[0];
        EXPECT_EQ(startup_options.no_color, c.no_color) << c.args[0];
    }
}

TEST(Startup, DriveSpecs) {
    for (const char *yes : {"a", "C", "d:", "Z:"})
        EXPECT_TRUE(is_drive_spec(yes)) << yes;
    for (const char *no : {"a:\\", "ab", "1", "", ":", "1:", "\xe9"})
        EXPECT_FALSE(is_drive_spec(no)) << no;
}

TEST(Startup, BuiltInVariables) {
    TempDir dir;
    dir.write("disk/install.dat", "");
    dir.write("disk/setup.dat", "");
    dir.write("work/setup.dat", "");
    dir.mkdir("target");
    struct Case {
        std::vector<std::string> args;
        std::string fromdisk, todisk;
    };
    const Case cases[] = {
        {{"a:", "c:"}, "A", "C"},
        {{"a", "c"}, "A", "C"},
        {{"b"}, "B", ""},
        {{"setup.dat"}, "C", ""},
        {{"d:\\disk\\setup.dat"}, "D", ""},
        {{"d:disk\\setup.dat"}, "D", ""},
        {{"-b", "/b", "a:", "D:"}, "A", "D"},
    };
    for (const Case &c : cases) {
        DriveMap map({{'A', dir.host("disk")}, {'B', dir.host("disk")}, {'C', dir.host("work")}, {'D', dir.path}},
                     dir.host("work"));
        MemoryConsole con;
        RunResult r = run_installer(c.args, con);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << r.err;
        EXPECT_EQ(r.out, BANNER);
        EXPECT_EQ(get_variable("fromdisk"), c.fromdisk) << c.args[0];
        EXPECT_EQ(variables.values.count("todisk") ? variables.values.at("todisk") : "", c.todisk);
        EXPECT_EQ(get_variable("origdir"), "C:\\");
    }
}

TEST(Startup, DefaultScriptSearchOrder) {
    TempDir dir;
    dir.write("prog/install.dat", "# beside the program\n");
    dir.write("Work/Sub/install.dat", "# in the current directory\n");
    DriveMap map({{'C', dir.path}, {'E', dir.host("prog")}}, dir.host("Work/Sub"));
    MemoryConsole con;
    reset_installer();
    console = &con;
    testing::internal::CaptureStdout();
    int code = installer_main({"install"}, dir.host("prog/install"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    // Found by its host path; drive A is its directory, as INSTALL_DRIVE_A is unset.
    EXPECT_EQ(script_errors.script_name, dir.host("prog/install.dat"));
    EXPECT_EQ(get_variable("fromdisk"), "A");
    EXPECT_EQ(get_variable("origdir"), "C:\\Work\\Sub\\");

    // Without one beside the program, the current directory's is taken.
    reset_installer();
    console = &con;
    testing::internal::CaptureStdout();
    code = installer_main({"install"}, dir.host("elsewhere/install"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(script_errors.script_name, "install.dat");
    EXPECT_EQ(get_variable("fromdisk"), "A");
    EXPECT_EQ(get_variable("origdir"), "A:\\");
    console = nullptr;
}

// Where the distribution is: drive A is the script's directory unless
// INSTALL_DRIVE_A maps it; then fromdisk is the drive that holds the script.
// The script records whether A:\marker.txt, which only dist holds, is seen.
TEST(Startup, DistributionIsWhereTheScriptIs) {
    TempDir dir;
    dir.write("dist/install.dat", "set seen = exists \"A:\\marker.txt\"\n");
    dir.write("dist/marker.txt", "");
    dir.mkdir("work");
    dir.mkdir("other");
    struct Case {
        std::vector<std::pair<char, std::string>> map;
        std::string cwd;
        std::vector<std::string> args;
        std::string program;  // the program's own path
        std::string fromdisk, seen, origdir;
    };
    const std::string dist = dir.host("dist"), work = dir.host("work"), other = dir.host("other");
    const Case cases[] = {
        // Relative to the shell's directory, which lies on no mapped drive.
        {{{'C', other}}, work, {"../dist/install.dat"}, "", "A", "Yes", "C:\\"},
        {{{'C', other}}, work, {"..\\dist\\install.dat"}, "", "A", "Yes", "C:\\"},
        // Found beside the program and in the current directory.
        {{{'C', other}}, work, {}, dir.host("dist/install"), "A", "Yes", "C:\\"},
        {{{'C', dir.path}}, dist, {}, "", "A", "Yes", "A:\\"},
        // A path on a drive keeps its own drive as fromdisk; A is still its directory.
        {{{'C', dir.path}}, work, {"c:\\dist\\install.dat"}, "", "C", "Yes", "C:\\work\\"},
        // INSTALL_DRIVE_A set: the drive whose directory holds the script,
        // the longest such prefix, else the current drive.
        {{{'A', other}, {'C', dir.path}, {'D', dist}}, work, {"../dist/install.dat"}, "", "D", "No", "C:\\work\\"},
        {{{'A', other}, {'C', dir.path}}, work, {"../dist/install.dat"}, "", "C", "No", "C:\\work\\"},
        {{{'A', other}, {'C', work}}, work, {"../dist/install.dat"}, "", "C", "No", "C:\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? c.program : c.args[0]);
        DriveMap map(c.map, c.cwd);
        MemoryConsole con;
        reset_installer();
        console = &con;
        std::vector<std::string> argv{"install"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int code = installer_main(argv, c.program);
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 0) << err;
        EXPECT_EQ(get_variable("fromdisk"), c.fromdisk);
        EXPECT_EQ(get_variable("seen"), c.seen);
        EXPECT_EQ(get_variable("origdir"), c.origdir);
    }
    console = nullptr;
}

TEST(StartupProcess, HelpAndVersion) {
    TempDir dir;
    Process help = run_binary({"--help"}, dir.path, {});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: install [ options ] [ scriptfile ]\n", 0), 0u) << help.out;
    for (const char *option : {"\n  -b ", "\n  --check ", "\n  --help ", "\n  --version "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    Process version = run_binary({"--version"}, dir.path, {});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "Kestov Install 2.3\n");
    // Not options: the usage error, after the banner.
    for (const char *wrong : {"--helpme", "--help=x"}) {
        Process p = run_binary({wrong}, dir.path, {});
        EXPECT_EQ(p.exit_code, 1) << wrong;
        EXPECT_EQ(p.out, BANNER) << wrong;
        EXPECT_NE(p.err.find(" (install --help lists the options)" + USAGE), std::string::npos) << wrong;
    }
    // Where the files go and what the exit codes say.
    for (const char *text : {"INSTALL_DRIVE_A ... INSTALL_DRIVE_Z", "~/.local/state/install/", "Exit codes: 0"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

// A check needs no terminal and writes nothing but its report: no banner.
TEST(StartupProcess, CheckNeedsNoTerminal) {
    TempDir dir;
    dir.write("install.dat", "title \"T\" newscreen show \"hello\" getkey \"press\"\n");
    dir.write("bad.dat", "show \"hello\"\nshow unknown\nendmenu\n");
    Process ok = run_binary({"--check"}, dir.path, {"INSTALL_DRIVE_C=" + dir.path});
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(ok.err, "");
    Process bad = run_binary({"--check", "bad.dat"}, dir.path, {"INSTALL_DRIVE_C=" + dir.path});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.out, "bad.dat:3: error: not in menu at \"endmenu\"\n");
    EXPECT_EQ(bad.err, "");
}

// A script that is a named pipe is read as cat reads it: the installer waits
// for the writer, however late it comes, and reads to the real end, so that
// the script's problems are found instead of an empty script passing.
TEST(StartupProcess, AScriptThatIsANamedPipeIsReadToItsEnd) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.host("p.dat").c_str(), 0600), 0);
    std::string program = INSTALL_BINARY, check = "--check", script = "p.dat";
    char *argv[] = {program.data(), check.data(), script.data(), nullptr};
    std::string drive = "INSTALL_DRIVE_C=" + dir.path;
    char *envp[] = {drive.data(), nullptr};
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path.c_str());
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The writer comes once the installer has the pipe open.
    auto has_pipe_open = [&] {
        std::error_code ec;
        for (const auto &fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
            if (std::filesystem::read_symlink(fd.path(), ec) == dir.host("p.dat"))
                return true;
        return false;
    };
    auto running = [&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    };
    bool opened = false;
    for (int i = 0; i < 5000 && !opened && running(); ++i) {
        opened = has_pipe_open();
        if (!opened)
            ::usleep(1000);
    }
    EXPECT_TRUE(opened) << "the installer went on without a writer";
    int writer = ::open(dir.host("p.dat").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
        EXPECT_EQ(::write(writer, "bogus\n", 6), 6);
        ::close(writer);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_EQ(slurp(out[0]), "p.dat:1: error: bad command at \"bogus\"\n");
    ::close(out[0]);
}
