// Wall time of the installer's copy beside cp and sha256sum, in one run:
// one large file, then 2,000 small files as 40 copy statements of 50 files,
// each without a SHA256SUMS and with one (the files checked as they are
// copied); then whole trees in one statement beside cp -a: 2,000 files in
// 100 directories, and 100,000 empty files. The installer draws on a pseudo-terminal that this program
// drains, as a terminal would. Then the delay from Ctrl-C, typed while the
// large file is copied, to the end of the installer.
//
// Run: build/copy_bench [--install PATH] [--dir DIR] [--big-mib N] [--runs N]
// (bench/copy_bench.sh builds a static release tree, the installer as it
// ships, and runs it).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace fs = std::filesystem;

// Starts argv in cwd with the entries of env ("NAME=value") added; on a new
// pseudo-terminal, whose master end goes to *master, when master is given.
// Gives the child's process id, or -1.
static pid_t spawn(const std::vector<std::string> &argv, const std::string &cwd,
                   const std::vector<std::string> &env, int *master) {
    std::string slave_name;
    if (master) {
        *master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (*master < 0 || ::grantpt(*master) != 0 || ::unlockpt(*master) != 0)
            return -1;
        slave_name = ::ptsname(*master);
    }
    pid_t child = ::fork();
    if (child == 0) {
        if (master) {
            ::setsid();
            int slave = ::open(slave_name.c_str(), O_RDWR);
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            ::dup2(slave, 2);
            ::close(*master);
        }
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        for (const std::string &e : env)
            ::putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return child;
}

// Runs argv in cwd; on a pseudo-terminal (drained until the program ends)
// when pty is set. Gives the exit code.
static int run(const std::vector<std::string> &argv, const std::string &cwd, bool pty,
               const std::vector<std::string> &env = {}, std::size_t *screen_bytes = nullptr) {
    int master = -1;
    pid_t child = spawn(argv, cwd, env, pty ? &master : nullptr);
    if (child < 0)
        return -1;
    std::size_t drained = 0;
    if (pty) {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                drained += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;  // EIO once the program and its terminal are gone
        }
        ::close(master);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (screen_bytes)
        *screen_bytes = drained;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether a temporary file of the copy stands in dir, or (as the file has
// no name while it is written, where the file system allows) whether the
// installer has one open there.
static bool copy_under_way(const std::string &dir, pid_t pid = 0) {
    bool found = false;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d))
            found = found || std::strncmp(e->d_name, ".install-", 9) == 0;
        ::closedir(d);
    }
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = pid > 0 ? ::opendir(fds.c_str()) : nullptr;
    while (d && !found) {
        const dirent *e = ::readdir(d);
        if (!e)
            break;
        char target[4096];
        ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        found = n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(dir + "/#", 0) == 0;
    }
    if (d)
        ::closedir(d);
    return found;
}

// Starts the installer on script, types Ctrl-C once its copy into out/ has
// run for after_ms, and gives the seconds from the key to the end of the
// process; -1 when the copy ended first or the installer did not stop as
// it should (exit code 0, nothing left in out/).
static double interrupt_delay(const BenchOptions &o, const std::string &work, const std::string &script, int after_ms) {
    fs::remove_all(work + "/out");
    int master = -1;
    pid_t child = spawn({o.install, script}, work,
                        {"INSTALL_DRIVE_C=" + work, "TERM=xterm-256color", "XDG_STATE_HOME=" + work + "/state"},
                        &master);
    if (child < 0)
        return -1;
    using clock = std::chrono::steady_clock;
    clock::time_point seen{}, sent{};
    bool under_way = false, typed = false;
    char buf[65536];
    for (;;) {
        struct pollfd p {master, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0 && !(n < 0 && errno == EINTR))
                break;  // the installer and its terminal are gone
        }
        if (!under_way && copy_under_way(work + "/out", child)) {
            under_way = true;
            seen = clock::now();
        }
        if (under_way && !typed && clock::now() - seen >= std::chrono::milliseconds(after_ms)) {
            (void)!::write(master, "\x03", 1);
            sent = clock::now();
            typed = true;
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    auto ended = clock::now();
    ::close(master);
    bool stopped = typed && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !copy_under_way(work + "/out") &&
                   !fs::exists(work + "/out/big.bin");
    return stopped ? std::chrono::duration<double>(ended - sent).count() : -1;
}

// The distribution's manifest is put in place for the verified runs and
// taken away for the others.
struct Manifest {
    std::string path, away;
    void put(bool present) const {
        if (present ? fs::exists(away) : fs::exists(path))
            fs::rename(present ? away : path, present ? path : away);
    }
};

// One program timed on a case: the installer (its screen on a
// pseudo-terminal), with or without the manifest, or a command alone.
struct Contender {
    const char *name;
    std::vector<std::string> argv;
    bool installer = false;
    bool verified = false;
    bool copies = true;  // else it only reads (sha256sum)
    std::vector<double> seconds;
    bool headless = false;  // the installer without a terminal (--plain)
};

// Times each contender on one case, in turns whose order rotates from run
// to run; each run starts without the output directory and with the disk
// synced. A contender that copies must leave check_size bytes at check_path.
static void measure(const BenchOptions &o, const std::string &work, const Manifest &manifest,
                    std::vector<Contender> &contenders, const std::string &check_path,
                    std::uintmax_t check_size) {
    std::string out = work + "/out";
    std::size_t n = contenders.size();
    // Run -1 warms the caches for all and is not counted.
    for (int r = -1; r < o.runs; ++r) {
        for (std::size_t turn = 0; turn < n; ++turn) {
            Contender &c = contenders[(turn + static_cast<std::size_t>(r + 1)) % n];
            fs::remove_all(out);
            manifest.put(c.verified);
            ::sync();
            auto t0 = std::chrono::steady_clock::now();
            // Journals go to the benchmark's directory, not the user's.
            int code = c.installer
                           ? run(c.argv, work, !c.headless, {"INSTALL_DRIVE_C=" + work, "TERM=xterm-256color",
                                                      "XDG_STATE_HOME=" + work + "/state"})
                           : run(c.argv, work, false);
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::error_code ec;
            if (code != 0 || (c.copies && fs::file_size(check_path, ec) != check_size)) {
                std::fprintf(stderr, "%s failed (exit %d)\n", c.name, code);
                std::exit(1);
            }
            if (r >= 0)
                c.seconds.push_back(seconds);
        }
    }
    manifest.put(false);
    fs::remove_all(out);
}

static double fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

// Medians decide; the fastest runs show the cost of the work itself when
// the machine is busy with other things.
static void report(const char *what, const std::vector<Contender> &contenders) {
    std::printf("%s\n", what);
    for (const Contender &c : contenders)
        std::printf("    %-22s median %8.3f s  fastest %8.3f s  runs:%s\n", c.name, bench_median(c.seconds),
                    fastest(c.seconds), bench_samples(c.seconds).c_str());
}

// A ratio of medians (and of the fastest runs) against its goal.
static void ratio(const char *what, const Contender &a, const std::vector<const Contender *> &slowest_of,
                  double goal) {
    double m = 0, f = 0;
    std::string names;
    for (const Contender *b : slowest_of) {
        m = std::max(m, bench_median(b->seconds));
        f = std::max(f, fastest(b->seconds));
        names += std::string(names.empty() ? "" : ", ") + b->name;
    }
    const char *of = slowest_of.size() > 1 ? "the slower of " : "";
    double r = bench_median(a.seconds) / m;
    std::printf("    %-40s %5.2f (goal <= %.1f: %s); fastest runs %.2f  [%s / %s%s]\n", what, r, goal,
                r <= goal ? "met" : "NOT MET", fastest(a.seconds) / f, a.name, of, names.c_str());
}

int main(int argc, char **argv) {
    const BenchOptions o = bench_options(argc, argv);
    std::string work = bench_work_dir(o, "install-copy-bench");

    fs::create_directories(work + "/src");
    std::uintmax_t big_size = static_cast<std::uintmax_t>(o.big_mib) << 20;
    bench_write_file(work + "/src/big.bin", big_size, 1);
    std::string small_script = bench_small_files(work);
    std::ofstream(work + "/big.dat") << "title \"Copy benchmark\" newscreen copy \"c:\\src\\big.bin\" \"c:\\out\"\n";
    std::ofstream(work + "/small.dat") << "title \"Copy benchmark\" newscreen\n" << small_script;
    ::sync();

    std::uintmax_t last_small = fs::file_size(work + "/src/small/d39/file49.dat");
    // The manifest of the whole distribution (drive A is the scripts'
    // directory), written by sha256sum as a distributor would.
    Manifest manifest{work + "/SHA256SUMS", work + "/SHA256SUMS.away"};
    if (run({"sh", "-c", "sha256sum src/big.bin src/small/*/* > SHA256SUMS.away"}, work, false) != 0) {
        std::fprintf(stderr, "sha256sum failed\n");
        return 1;
    }
    std::printf("copy benchmark in %s, %d runs each\n", work.c_str(), o.runs);
    std::vector<Contender> big = {
        {"install", {o.install, "big.dat"}, true, false, true, {}},
        {"install, verified", {o.install, "big.dat"}, true, true, true, {}},
        {"cp", {"sh", "-c", "mkdir out && cp --preserve=timestamps src/big.bin out/"}, false, false, true, {}},
        {"sha256sum", {"sh", "-c", "sha256sum src/big.bin >/dev/null"}, false, false, false, {}},
    };
    // For comparison, hashing alone with the library the installer uses
    // (coreutils' sha256sum may not use it, and be far slower).
    bool openssl = run({"sh", "-c", "command -v openssl >/dev/null"}, work, false) == 0;
    if (openssl)
        big.push_back({"openssl dgst -sha256", {"sh", "-c", "openssl dgst -sha256 src/big.bin >/dev/null"}, false,
                       false, false, {}});
    measure(o, work, manifest, big, work + "/out/big.bin", big_size);
    char label[64];
    std::snprintf(label, sizeof label, "one file of %ld MiB", o.big_mib);
    report(label, big);
    ratio("unverified / cp", big[0], {&big[2]}, 1.1);
    ratio("verified / the slower of cp and sha256sum", big[1], {&big[2], &big[3]}, 1.2);
    if (openssl)
        ratio("verified / the slower of cp and openssl", big[1], {&big[2], &big[4]}, 1.2);
    std::vector<Contender> small = {
        {"install", {o.install, "small.dat"}, true, false, true, {}},
        {"install, verified", {o.install, "small.dat"}, true, true, true, {}},
        {"cp", {"sh", "-c", "mkdir out && cp -r --preserve=timestamps src/small/. out/"}, false, false, true, {}},
        {"sha256sum", {"sh", "-c", "sha256sum src/small/*/* >/dev/null"}, false, false, false, {}},
    };
    measure(o, work, manifest, small, work + "/out/d39/file49.dat", last_small);
    report("2,000 small files", small);
    ratio("unverified / cp", small[0], {&small[2]}, 1.3);
    ratio("verified / cp", small[1], {&small[2]}, 1.4);
    // Whole trees in one statement: the 2,000 files again, in 100
    // directories, then 100,000 empty files (1,000 directories of 100), where
    // the cost per file is all there is; full screen and without a terminal.
    for (int d = 0; d < 100; ++d) {
        std::string dir = work + "/src/tree/t" + std::to_string(d);
        fs::create_directories(dir);
        for (int f = 0; f < 20; ++f) {
            std::size_t size = 512 + static_cast<std::size_t>((d * 20 + f) * 7919 % 32768);
            bench_write_file(dir + "/file" + std::to_string(f) + ".dat", size, static_cast<unsigned>(d * 20 + f));
        }
    }
    for (int d = 0; d < 1000; ++d) {
        std::string dir = work + "/src/empty/e" + std::to_string(d);
        fs::create_directories(dir);
        for (int f = 0; f < 100; ++f)
            ::close(::open((dir + "/f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    }
    std::ofstream(work + "/tree.dat") << "title \"Copy benchmark\" newscreen copy \"c:\\src\\tree\" \"c:\\out\" \"tree\"\n";
    std::ofstream(work + "/empty.dat") << "title \"Copy benchmark\" newscreen copy \"c:\\src\\empty\" \"c:\\out\" \"tree\"\n";
    ::sync();
    for (const char *name : {"tree", "empty"}) {
        bool empty = std::string(name) == "empty";
        std::string dat = std::string(name) + ".dat";
        std::vector<Contender> trees = {
            {"install", {o.install, dat}, true, false, true, {}},
            // Its lines go nowhere, as from a service; a terminal's would cost the same.
            {"install --plain, headless",
             {"sh", "-c", "exec " + o.install + " --plain " + dat + " </dev/null >/dev/null"}, true, false, true, {}, true},
            {"cp -a", {"sh", "-c", std::string("cp -a src/") + name + " out"}, false, false, true, {}},
        };
        std::string last = empty ? work + "/out/e999/f99" : work + "/out/t99/file19.dat";
        measure(o, work, manifest, trees, last, fs::file_size(empty ? work + "/src/empty/e999/f99"
                                                                     : work + "/src/tree/t99/file19.dat"));
        report(empty ? "a tree of 100,000 empty files in 1,000 directories" : "a tree of 2,000 files in 100 directories",
               trees);
        double goal = empty ? 2.0 : 1.3;
        ratio("full screen / cp -a", trees[0], {&trees[2]}, goal);
        ratio("headless / cp -a", trees[1], {&trees[2]}, goal);
    }
    // Ctrl-C at several points of the large copy, unverified and verified.
    for (bool verified : {false, true}) {
        manifest.put(verified);
        std::vector<double> delays;
        for (int after_ms : {50, 150, 300, 500, 800}) {
            double d = interrupt_delay(o, work, "big.dat", after_ms);
            if (d >= 0)
                delays.push_back(d * 1000);
        }
        const char *how = verified ? ", verified" : "";
        if (delays.empty()) {
            std::printf("Ctrl-C during the copy%s: not measured (the copy always ended first)\n", how);
        } else {
            std::printf("Ctrl-C to exit during the copy of %ld MiB%s: median %.1f ms, longest %.1f ms (%zu presses)\n",
                        o.big_mib, how, bench_median(delays), *std::max_element(delays.begin(), delays.end()),
                        delays.size());
        }
    }
    manifest.put(false);
    fs::remove_all(work);
    return 0;
}
