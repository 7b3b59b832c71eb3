// The file statements on a pseudo-terminal: a copy line with its dots, and
// exec handing the terminal to a command in its normal mode and back.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

// COMSPEC is dropped so that exec runs /bin/sh.
void start(PtyScreen &term, const TempDir &dir, const std::string &script) {
    start_script(term, dir, script, {}, {}, {"COMSPEC"});
}

// Whether the words of stty -a hold word exactly.
bool has_word(const std::string &text, const std::string &word) {
    std::string padded = " " + text + " ";
    for (char &c : padded)
        if (c == '\n' || c == ';' || c == '\t')
            c = ' ';
    return padded.find(" " + word + " ") != std::string::npos;
}

// A source of 400 MiB made in an instant (a file with a hole): its copy
// lasts long enough to be caught in the middle.
constexpr off_t BIG = 400 << 20;
void make_big(const TempDir &dir, const std::string &relative) {
    dir.write(relative, "");
    int fd = ::open(dir.host(relative).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, BIG), 0);
    ::close(fd);
}

off_t size_of(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Whether a temporary file of copy or write stands in the directory.
bool has_temp_file(const std::string &dir) { return !temp_files_in(dir).empty(); }

// Whether the process has a file open in dir that it is writing, named or
// not yet named: a temporary file of copy or write.
bool writing_in(pid_t pid, const std::string &dir) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = ::opendir(fds.c_str());
    if (!d)
        return false;
    bool found = false;
    while (const dirent *e = ::readdir(d)) {
        char target[4096];
        ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        std::string path(target, static_cast<std::size_t>(n));
        // Named ".install-...", or, unnamed, "#<inode> (deleted)".
        if (path.rfind(dir + "/.install-", 0) == 0 || path.rfind(dir + "/#", 0) == 0)
            found = true;
    }
    ::closedir(d);
    return found;
}

// Waits until the copy into dir is under way, then holds the installer
// there (SIGSTOP) so that what the test does next happens during the copy;
// false when the copy could not be caught.
bool hold_during_copy(PtyScreen &term, const std::string &dir) {
    if (!term.wait_until([&] { return writing_in(term.pid(), dir); }, 10000))
        return false;
    term.kill_program(SIGSTOP);
    return writing_in(term.pid(), dir);
}

// The share in the last four cells of a row, or -1.
int share_shown(const std::string &row) {
    if (row.size() < 4 || row.back() != '%')
        return -1;
    int share = -1;
    return std::sscanf(row.c_str() + row.size() - 4, "%d%%", &share) == 1 ? share : -1;
}

// The state letter of /proc/<pid>/stat: R, S, T (stopped), Z; 0 when gone.
char process_state(pid_t pid) {
    char state = 0;
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return 0;
    (void)!std::fscanf(f, "%*d %*s %c", &state);
    std::fclose(f);
    return state;
}

// The terminal's foreground process group as the process sees it.
pid_t foreground_group(pid_t pid) {
    long group = 0;
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return 0;
    (void)!std::fscanf(f, "%*d %*s %*c %*d %*d %*d %*d %ld", &group);
    std::fclose(f);
    return static_cast<pid_t>(group);
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 || process_state(pid) == 0 || process_state(pid) == 'Z'; }

}  // namespace

TEST(FilesE2e, ALongCopyShowsItsShareWhileItRunsAndCompleteAtTheEnd) {
    TempDir dir("install-files-e2e");
    make_big(dir, "src/big.bin");
    PtyScreen term;
    start(term, dir, "title \"Copy\" newscreen copy \"c:\\src\\big.bin\" \"c:\\dst\" getkey \"done\"");
    const std::string line = "Copying c:\\src\\big.bin         to c:\\dst\\big.bin ";
    ASSERT_TRUE(term.wait_until([&] {
        int share = share_shown(term.row(2));
        return share >= 0 && share < 100;
    }, 20000)) << term.screen_text();
    std::string during = term.row(2);
    EXPECT_EQ(during.substr(0, line.size()), line);
    EXPECT_EQ(during.size(), 80u);
    EXPECT_EQ(during.substr(line.size(), 80 - line.size() - 4), std::string(80 - line.size() - 4, '.'));
    ASSERT_TRUE(term.wait_for_text("done", 60000));
    EXPECT_EQ(term.row(2), line + std::string(80 - line.size() - 4, '.') + "100%");
    EXPECT_EQ(size_of(dir.host("dst/big.bin")), BIG);
    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
}

TEST(FilesE2e, SigtermOrSighupDuringACopyKeepsTheOldTargetAndLeavesNoTemporaryFile) {
    TempDir dir("install-files-e2e");
    make_big(dir, "src/big.bin");
    dir.write("dst/big.bin", "the old version");
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        PtyScreen term;
        start(term, dir, "newscreen copy \"c:\\src\\big.bin\" \"c:\\dst\" getkey \"done\"");
        ASSERT_TRUE(hold_during_copy(term, dir.host("dst")));
        term.kill_program(sig);
        term.kill_program(SIGCONT);
        EXPECT_EQ(term.wait_exit(20000), 128 + sig);
        EXPECT_EQ(dir.read("dst/big.bin"), "the old version");
        EXPECT_FALSE(has_temp_file(dir.host("dst")));
        EXPECT_TRUE(term.terminal_restored());
    }
}

// What a pipe holds now, read without waiting.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Whether the process is blocked in write (as /proc tells).
bool blocked_in_write(pid_t pid) {
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/syscall").c_str(), "r");
    long number = -1;
    if (f) {
        (void)!std::fscanf(f, "%ld", &number);
        std::fclose(f);
    }
    return number == SYS_write;
}

// A second SIGTERM while the handler of the first runs, held in the write
// of its log line by a log that is a full pipe: the temporary file is gone
// all the same, the old target stays, and the process ends by the signal
// once the log is read, with the end as the log's last line.
TEST(FilesE2e, ASecondSignalWhileTheFirstIsHandledLosesNothing) {
    TempDir dir("install-files-e2e");
    make_big(dir, "src/big.bin");
    dir.write("dst/big.bin", "the old version");
    ASSERT_EQ(::mkfifo(dir.host("run.log").c_str(), 0600), 0);
    int reader = ::open(dir.host("run.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int stuffer = ::open(dir.host("run.log").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GE(stuffer, 0);
    PtyScreen term;
    start_script(term, dir, "newscreen copy \"c:\\src\\big.bin\" \"c:\\dst\" getkey \"done\"",
                 {"--log", "run.log"}, {}, {"COMSPEC"});
    ASSERT_TRUE(hold_during_copy(term, dir.host("dst")));
    std::string log = drain(reader);
    EXPECT_NE(log.find(" start "), std::string::npos) << log;
    const std::string stuffing(4096, '#');
    while (::write(stuffer, stuffing.data(), stuffing.size()) > 0) {
    }
    term.kill_program(SIGTERM);
    term.kill_program(SIGCONT);
    ASSERT_TRUE(term.wait_until([&] { return blocked_in_write(term.pid()); }));
    term.kill_program(SIGTERM);
    ::close(stuffer);
    EXPECT_TRUE(term.wait_until([&] {
        log += drain(reader);
        return process_gone(term.pid());
    }, 20000));
    log += drain(reader);
    ::close(reader);
    EXPECT_EQ(term.wait_exit(), 128 + SIGTERM);
    EXPECT_FALSE(has_temp_file(dir.host("dst")));
    EXPECT_EQ(dir.read("dst/big.bin"), "the old version");
    EXPECT_TRUE(log.ends_with(" end signal 15 (SIGTERM)\n")) << log.substr(log.rfind('#') + 1);
    EXPECT_TRUE(term.terminal_restored());
}

// SIGTERM at a sample of points of a wildcard copy over existing files and a
// write: the terminal comes back, each file is its old version or its whole
// new one, and no temporary file stays.
TEST(FilesE2e, SigtermAnywhereInACopyLosesNothing) {
    TempDir dir("install-files-e2e");
    std::vector<std::string> contents;
    for (int i = 0; i < 6; ++i) {
        contents.push_back(std::string(static_cast<std::size_t>(1 + i) << 20, static_cast<char>('a' + i)));
        dir.write("src/f" + std::to_string(i) + ".bin", contents.back());
    }
    const std::string script =
        "newscreen copy \"c:\\src\\*.bin\" \"c:\\dst\" write \"c:\\dst\\cfg\" \"new\" getkey \"done\"";
    for (int point = 0; point < 6; ++point) {
        SCOPED_TRACE("at the copy of f" + std::to_string(point));
        for (int i = 0; i < 6; i += 2)
            dir.write("dst/f" + std::to_string(i) + ".bin", "old");
        dir.write("dst/cfg", "old cfg");
        for (int i = 1; i < 6; i += 2)
            ::unlink(dir.host("dst/f" + std::to_string(i) + ".bin").c_str());
        PtyScreen term;
        start(term, dir, script);
        ASSERT_TRUE(term.wait_for_text("c:\\src\\f" + std::to_string(point) + ".bin", 20000));
        term.kill_program(SIGTERM);
        int code = term.wait_exit(20000);
        EXPECT_EQ(code, 128 + SIGTERM);
        EXPECT_TRUE(term.terminal_restored());
        for (int i = 0; i < 6; ++i) {
            std::string name = "dst/f" + std::to_string(i) + ".bin";
            std::string now = dir.exists(name) ? dir.read(name) : "<absent>";
            std::string old = i % 2 == 0 ? "old" : "<absent>";
            EXPECT_TRUE(now == old || now == contents[static_cast<std::size_t>(i)])
                << name << " holds " << now.size() << " bytes";
        }
        std::string cfg = dir.read("dst/cfg");
        EXPECT_TRUE(cfg == "old cfg" || cfg == "new") << cfg;
        EXPECT_FALSE(has_temp_file(dir.host("dst")));
    }
}

TEST(FilesE2e, CtrlCDuringACopyStopsPromptlyAndLosesNothing) {
    TempDir dir("install-files-e2e");
    make_big(dir, "src/big.bin");
    make_big(dir, "src/new.bin");
    dir.write("dst/big.bin", "the old version");
    for (const char *name : {"big.bin", "new.bin"}) {
        SCOPED_TRACE(name);
        PtyScreen term;
        start(term, dir,
              std::string("title \"Copy\" newscreen copy \"c:\\src\\") + name +
                  "\" \"c:\\dst\" write \"c:\\after\" \"x\"");
        ASSERT_TRUE(hold_during_copy(term, dir.host("dst")));
        term.send("\x03");
        auto sent = std::chrono::steady_clock::now();
        term.kill_program(SIGCONT);
        EXPECT_EQ(term.wait_exit(20000), 0);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        std::printf("Ctrl-C to exit during a copy of %s: %lld ms\n", name, static_cast<long long>(ms.count()));
        EXPECT_FALSE(term.contains("Copy")) << "the screen is cleared";
        EXPECT_FALSE(has_temp_file(dir.host("dst")));
        EXPECT_FALSE(dir.exists("after"));
        EXPECT_TRUE(term.terminal_restored());
    }
    EXPECT_EQ(dir.read("dst/big.bin"), "the old version");
    EXPECT_FALSE(dir.exists("dst/new.bin"));
}

TEST(FilesE2e, KeysTypedDuringACopyReachTheNextPrompt) {
    TempDir dir("install-files-e2e");
    make_big(dir, "src/big.bin");
    PtyScreen term;
    start(term, dir,
          "newscreen copy \"c:\\src\\big.bin\" \"c:\\dst\" set v = \"\" dir v \"Name: \"\n"
          "show \"got %v%\" getkey \"end\"");
    ASSERT_TRUE(hold_during_copy(term, dir.host("dst")));
    term.send("xyz\r");
    term.kill_program(SIGCONT);
    ASSERT_TRUE(term.wait_for_text("got xyz", 60000)) << term.screen_text();
    EXPECT_EQ(size_of(dir.host("dst/big.bin")), BIG);
    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
}

TEST(FilesE2e, SigtermDuringExecLeavesNoCommandRunning) {
    TempDir dir("install-files-e2e");
    PtyScreen term;
    start(term, dir, "newscreen show \"x\" exec \"sleep\" \"30 & echo $! > sleep.pid; wait\"");
    ASSERT_TRUE(term.wait_until([&] { return dir.read("sleep.pid").find('\n') != std::string::npos; }));
    pid_t sleeper = std::stoi(dir.read("sleep.pid"));
    ASSERT_FALSE(process_gone(sleeper));
    term.kill_program(SIGTERM);
    EXPECT_EQ(term.wait_exit(), 128 + SIGTERM);
    EXPECT_TRUE(term.wait_until([&] { return process_gone(sleeper); }));
    if (!process_gone(sleeper))
        ::kill(sleeper, SIGKILL);
    EXPECT_TRUE(term.terminal_restored());
}

// The command's shell ends by SIGTERM, but what it started ignores the
// signal: the whole group is waited for, killed after the grace, and none
// of it outlives the installer.
TEST(FilesE2e, SigtermDuringExecEndsTheCommandsWholeGroup) {
    TempDir dir("install-files-e2e");
    dir.write("deaf.sh", "trap '' TERM HUP\nsleep 30 &\necho $$ $! > pids\nwait\n");
    PtyScreen term;
    start(term, dir, "newscreen show \"x\" exec \"sh deaf.sh;\" \"true\"");
    ASSERT_TRUE(term.wait_until([&] { return dir.read("pids").find('\n') != std::string::npos; }));
    pid_t deaf = 0, sleeper = 0;
    ASSERT_EQ(std::sscanf(dir.read("pids").c_str(), "%d %d", &deaf, &sleeper), 2);
    term.kill_program(SIGTERM);
    EXPECT_EQ(term.wait_exit(20000), 128 + SIGTERM);
    EXPECT_TRUE(process_gone(deaf));
    EXPECT_TRUE(process_gone(sleeper));
    for (pid_t pid : {deaf, sleeper})
        if (!process_gone(pid))
            ::kill(pid, SIGKILL);
    EXPECT_TRUE(term.terminal_restored());
}

TEST(FilesE2e, CtrlCThatEndsACommandStopsTheInstaller) {
    TempDir dir("install-files-e2e");
    PtyScreen term;
    start(term, dir,
          "title \"Exec\" newscreen show \"before\" exec \"echo\" \"READY; sleep 30\" show \"after\" getkey \"k\"");
    ASSERT_TRUE(term.wait_for_text("READY"));
    term.send("\x03");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_FALSE(term.contains("before")) << "the screen is cleared";
    EXPECT_FALSE(term.contains("after"));
    EXPECT_TRUE(term.terminal_restored());
}

// Ctrl-Z stops the command and the installer as one job; continued, the
// command has the terminal again, so Ctrl-C still reaches it.
TEST(FilesE2e, CtrlZDuringExecStopsCommandAndInstallerTogether) {
    TempDir dir("install-files-e2e");
    PtyScreen term;
    start(term, dir, "newscreen show \"before\" exec \"echo\" \"READY; sleep 30\" show \"after\" getkey \"k\"");
    ASSERT_TRUE(term.wait_for_text("READY"));
    term.send("\x1a");
    ASSERT_TRUE(term.wait_until([&] { return process_state(term.pid()) == 'T'; }));
    term.kill_program(SIGCONT);
    // Going on, the installer hands the terminal back to the command.
    ASSERT_TRUE(term.wait_until([&] {
        pid_t group = foreground_group(term.pid());
        return process_state(term.pid()) != 'T' && group > 0 && group != term.pid();
    }));
    term.send("\x03");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_FALSE(term.contains("after"));
    EXPECT_TRUE(term.terminal_restored());
}

// Files planted where the temporary files go, under every name that a run
// could once have picked from its process id, block neither copy nor write,
// and stay as they were.
TEST(FilesE2e, PlantedTemporaryNamesBlockNothing) {
    TempDir dir("install-files-e2e");
    dir.write("src/app.bin", "data");
    dir.write("dst/app.bin", "old");
    PtyScreen term;
    start(term, dir,
          "newscreen getkey \"ready\" copy \"c:\\src\\app.bin\" \"c:\\dst\" "
          "write \"c:\\dst\\app.cfg\" \"x\" getkey \"done\"");
    ASSERT_TRUE(term.wait_for_text("ready"));
    const std::string prefix = "dst/.install-" + std::to_string(term.pid()) + "-";
    for (int n = 1; n <= 200; ++n)
        dir.write(prefix + std::to_string(n), "planted");
    term.send("\r");
    ASSERT_TRUE(term.wait_for_text("done")) << term.screen_text();
    EXPECT_EQ(dir.read("dst/app.bin"), "data");
    EXPECT_EQ(dir.read("dst/app.cfg"), "x");
    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(temp_files_in(dir.host("dst")).size(), 200u);
    EXPECT_EQ(dir.read(prefix + "1"), "planted");
}

TEST(FilesE2e, CopyShowsItsLineAndDots) {
    TempDir dir("install-files-e2e");
    std::string bytes(100000, 'z');  // 13 blocks: 6 dots
    dir.write("src/big.bin", bytes);
    PtyScreen term;
    start(term, dir, "title \"Copy\" newscreen copy \"c:\\src\\big.bin\" \"c:\\dst\" getkey \"done\"");
    ASSERT_TRUE(term.wait_for_text("done"));
    EXPECT_EQ(term.row(1), "Making directory c:\\dst");
    EXPECT_EQ(term.row(2), "Copying c:\\src\\big.bin         to c:\\dst\\big.bin ......");
    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(dir.read("dst/big.bin"), bytes);
    EXPECT_TRUE(term.terminal_restored());
}

TEST(FilesE2e, ExecHandsTheTerminalOverAndTakesItBack) {
    TempDir dir("install-files-e2e");
    PtyScreen term;
    start(term, dir,
          "title \"Exec\" newscreen show \"before\"\n"
          "exec \"stty\" \"-a > modes.txt; printf CHILD-WAS-HERE\"\n"
          "show \"after\" getkey \"press\"\n");
    ASSERT_TRUE(term.wait_for_text("press"));
    // The command ran with echo and line editing on: the terminal's normal mode.
    std::string modes = dir.read("modes.txt");
    EXPECT_TRUE(has_word(modes, "icanon")) << modes;
    EXPECT_TRUE(has_word(modes, "echo")) << modes;
    // Taken back, the screen is drawn again in full.
    EXPECT_EQ(term.row(0), "Exec");
    EXPECT_EQ(term.row(2), "before");
    EXPECT_FALSE(term.contains("CHILD-WAS-HERE"));
    EXPECT_EQ(term.row(4), "after");
    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(term.terminal_restored());
}

TEST(FilesE2e, ExecOfAShellThatCannotStart) {
    TempDir dir("install-files-e2e");
    PtyScreen term;
    start_script(term, dir, "newscreen show \"x\" exec \"setup\" \"c:\\app\"", {},
                 {{"COMSPEC", "/nonexistent/shell"}});
    EXPECT_EQ(term.wait_exit(), 1);
    EXPECT_TRUE(term.contains("setup: couldn't execute"));
    EXPECT_TRUE(term.terminal_restored());
}

// The demo distribution with every suggested answer taken: it installs into
// drive C, a fresh directory, as run.sh starts it.
TEST(FilesE2e, DemoInstallsIntoTheChosenDirectory) {
    TempDir target("install-files-e2e");
    PtyScreen term;
    ASSERT_TRUE(term.start({INSTALL_BINARY, "a:", "c:"},
                           {{"INSTALL_DRIVE_A", EXAMPLES_DIR}, {"INSTALL_DRIVE_C", target.path}}, target.path,
                           {"COMSPEC"}));
    const std::string last_screen = "demo has finished on drive C:.";
    bool saw_dots = false, saw_setup_log = false;
    ASSERT_TRUE(enter_until(term, last_screen, 80, [&] {
        saw_dots = saw_dots || term.contains("to C:\\KESTOV\\kestov.dat ...");
        saw_setup_log = saw_setup_log || term.contains("Setup complete.");
    })) << term.screen_text();
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(saw_dots);
    EXPECT_TRUE(saw_setup_log);
    EXPECT_EQ(target.read("KESTOV/kestov.dat").size(), 55000u);
    EXPECT_EQ(target.read("KESTOV/kestov.ini"), "[Kestov]\r\nversion=2.3\r\nmanuals=Yes\r\n");
    EXPECT_EQ(target.read("KESTOV/version.txt"), "2.3 Yes");
    EXPECT_NE(target.read("KESTOV/setup.log").find("Setup complete."), std::string::npos);
    EXPECT_FALSE(target.exists("KESTOV/setup.tmp"));
    EXPECT_EQ(target.read("KESTOV/DOCS/manual.txt").substr(0, 22), "Kestov Demo 2.3 - Manu");
    EXPECT_TRUE(target.exists("KESTOV/DOCS/tutorial.txt"));
    EXPECT_TRUE(target.exists("KESTOV/DOCS/readme.txt"));
    EXPECT_TRUE(term.terminal_restored());
}

// The demo's form with the manual directory emptied: the check on the
// manuals answer says what to do, puts the answer back to No, and the
// person goes on without manuals.
TEST(FilesE2e, DemoFormWithAnEmptyManualDirectoryLetsThePersonChooseNo) {
    TempDir target("install-files-e2e");
    PtyScreen term;
    ASSERT_TRUE(term.start({INSTALL_BINARY, "a:", "c:"},
                           {{"INSTALL_DRIVE_A", EXAMPLES_DIR}, {"INSTALL_DRIVE_C", target.path}}, target.path,
                           {"COMSPEC"}));
    const std::string heading = "Choose where the demo goes.";
    for (int step = 0; step < 30 && term.running() && !term.contains(heading); ++step) {
        term.send("\r");
        term.pump(150);
    }
    ASSERT_TRUE(term.wait_for_text(heading)) << term.screen_text();
    term.send("\t");                    // to the manual directory
    ASSERT_TRUE(term.wait_for_text("Where the manuals go"));
    term.send("\x01\x0b");             // Home, then cut: the field is empty
    term.send("\t");                    // down to the manuals: nothing holds the person
    ASSERT_TRUE(term.wait_for_text("Space toggles Yes and No."));
    term.send("\r");                    // leaving it as Yes
    ASSERT_TRUE(term.wait_for_text("The manuals need a directory: type one above first."));
    term.send("x");
    auto manuals_row = [&] {
        for (int r = 0; r < term.rows(); ++r)
            if (term.row(r).find("Install the manuals") != std::string::npos)
                return term.row(r);
        return std::string();
    };
    ASSERT_TRUE(term.wait_until([&] { return !term.contains("need a directory"); }));
    EXPECT_EQ(manuals_row().substr(manuals_row().find_last_not_of(' ') - 1), "No");
    term.send("\x10");                  // up to the directory is open again
    ASSERT_TRUE(term.wait_for_text("Where the manuals go"));
    term.send("\t\t");                 // down past the manuals, now No
    ASSERT_TRUE(term.wait_for_text("Enter on this last field accepts."));
    term.send("\r");
    ASSERT_TRUE(term.wait_for_text("Program directory: C:\\KESTOV")) << term.screen_text();
    EXPECT_FALSE(term.contains("Manual directory:"));
    // Esc from the next screen: the form comes back with the answers given,
    // since its defaults are set before its screen.
    term.send("\r");
    ASSERT_TRUE(term.wait_for_text("Install the files now? Yes")) << term.screen_text();
    term.send("\x1b");
    ASSERT_TRUE(term.wait_for_text(heading)) << term.screen_text();
    EXPECT_EQ(manuals_row().substr(manuals_row().find_last_not_of(' ') - 1), "No");
    const std::string last_screen = "demo has finished on drive C:.";
    for (int step = 0; step < 40 && term.running() && !term.contains(last_screen); ++step) {
        term.send("\r");
        term.pump(150);
    }
    ASSERT_TRUE(term.wait_for_text(last_screen)) << term.screen_text();
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(target.read("KESTOV/kestov.ini"), "[Kestov]\r\nversion=2.3\r\nmanuals=No\r\n");
    EXPECT_FALSE(target.exists("KESTOV/DOCS"));
}
