// The file statements on a pseudo-terminal: a copy line with its dots and
// its share, signals and Ctrl-C during a copy, and the demo installing.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

// COMSPEC is dropped so that exec runs /bin/sh.
void start(PtyScreen &term, const TempDir &dir, const std::string &script) {
    start_script(term, dir, script, {}, {}, {"COMSPEC"});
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

// The size of the temporary file in the directory; -1 when there is none.
off_t temp_file_size(const std::string &dir) {
    std::vector<std::string> names = temp_files_in(dir);
    return names.empty() ? -1 : size_of(dir + "/" + names.front());
}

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
        // The run before did not finish: the next one names it and waits
        // for Enter before it starts.
        if (point > 0) {
            ASSERT_TRUE(term.wait_for_text("Press Enter to go on", 20000)) << term.screen_text();
            term.send("\r");
        }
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

// Ctrl-C is looked for between the copy's steps (8 MiB, at most every
// 20 ms): after it, the file being written grows by a small part of its
// 400 MiB, not by the rest of it, whatever the machine's speed. (The delay
// in time is the copy benchmark's figure.)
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
        off_t at_ctrl_c = temp_file_size(dir.host("dst"));
        ASSERT_LT(at_ctrl_c, BIG / 2) << "the copy was caught too late to tell";
        term.send("\x03");
        term.kill_program(SIGCONT);
        // Until the file being written is gone, by Ctrl-C or by a copy that
        // went on to its end.
        off_t largest = at_ctrl_c;
        ASSERT_TRUE(term.wait_until([&] {
            off_t size = temp_file_size(dir.host("dst"));
            largest = std::max(largest, size);
            return size < 0;
        }, 60000));
        EXPECT_LT(largest - at_ctrl_c, BIG / 4) << "the copy went on after Ctrl-C";
        EXPECT_EQ(term.wait_exit(), 0);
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
    ASSERT_TRUE(enter_until(term, heading, 30)) << term.screen_text();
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
    ASSERT_TRUE(enter_until(term, last_screen, 40)) << term.screen_text();
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(target.read("KESTOV/kestov.ini"), "[Kestov]\r\nversion=2.3\r\nmanuals=No\r\n");
    EXPECT_FALSE(target.exists("KESTOV/DOCS"));
}
