// What the journal costs and how fast it takes an installation back, each
// side by side with what it is measured against:
//   - 2,000 small files (40 copy statements of 50) copied with a journal
//     and with --no-journal, into a new tree and over an existing one
//     (goal: within 10%);
//   - --uninstall of those 2,000 files beside rm -r of the same tree
//     (goal: within 1.5 times);
//   - --undo of a run that replaced a file of 1 GiB (goal: well under a
//     second: the old file is renamed back, not copied).
// The installer runs unattended without a terminal, its screens to
// /dev/null, so that the file work is what is timed.
//
// Run: build/journal_bench [--install PATH] [--dir DIR] [--big-mib N] [--runs N]
// (bench/journal_bench.sh builds a release tree and runs it).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace fs = std::filesystem;

// The processor time (user and system) of the last run, beside its wall
// time: on a machine busy with other work it shows the cost of the work
// itself.
static double last_cpu = 0;

// Runs argv in cwd with the environment entries added, its output to
// /dev/null; gives the exit code and the wall time in seconds.
static int run(const std::vector<std::string> &argv, const std::string &cwd, const std::vector<std::string> &env,
               double &seconds) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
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
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    last_cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Wall times decide; processor times (cpu_a, cpu_b) beside them.
static void report(const char *what, const char *a, const std::vector<double> &va, const char *b,
                   const std::vector<double> &vb, double goal, const std::vector<double> &cpu_a = {},
                   const std::vector<double> &cpu_b = {}) {
    double ma = bench_median(va), mb = bench_median(vb);
    std::printf("%-34s %s %7.3f s   %s %7.3f s   ratio %5.2f (goal <= %.2f)\n", what, a, ma, b, mb, ma / mb, goal);
    std::printf("    %s:%s\n    %s:%s\n", a, bench_samples(va).c_str(), b, bench_samples(vb).c_str());
    if (!cpu_a.empty() && !cpu_b.empty())
        std::printf("    processor time: %s %.3f s, %s %.3f s, ratio %.2f\n", a, bench_median(cpu_a), b, bench_median(cpu_b),
                    bench_median(cpu_a) / bench_median(cpu_b));
}

static void fail(const char *what, int code) {
    std::fprintf(stderr, "%s failed (exit %d)\n", what, code);
    std::exit(1);
}

int main(int argc, char **argv) {
    const BenchOptions o = bench_options(argc, argv);
    const std::string work = bench_work_dir(o, "install-journal-bench");
    const std::string out = work + "/out", journals = work + "/journals";
    // Journals of runs without --journal go here, never to the user's.
    const std::vector<std::string> env = {"INSTALL_DRIVE_C=" + work, "XDG_STATE_HOME=" + work + "/state"};
    std::ofstream(work + "/answers") << "";

    // The 2,000 files of the copy benchmark.
    std::string small_script = "title \"Journal benchmark\" newscreen\n" + bench_small_files(work);
    std::ofstream(work + "/small.dat") << small_script;
    ::sync();
    std::printf("journal benchmark in %s, %d runs each, medians\n", work.c_str(), o.runs);

    // One copy of the 2,000 files; with a journal, each in a file of its own.
    int journal_count = 0;
    auto install_small = [&](bool journal, double &seconds) {
        std::vector<std::string> args = {o.install, "--answers", "answers"};
        if (journal) {
            args.push_back("--journal");
            args.push_back(journals + "/" + std::to_string(++journal_count) + ".journal");
        } else {
            args.push_back("--no-journal");
        }
        args.push_back("small.dat");
        int code = run(args, work, env, seconds);
        if (code != 0)
            fail("install", code);
    };
    for (bool over : {false, true}) {
        std::vector<double> with, without, cpu_with, cpu_without;
        for (int r = -1; r < o.runs; ++r) {  // run -1 warms the caches
            for (int turn = 0; turn < 2; ++turn) {
                bool journal = (turn + r + 2) % 2 == 0;  // alternate who goes first
                fs::remove_all(journals);
                fs::create_directories(journals);
                if (!over) {
                    fs::remove_all(out);
                } else if (!fs::exists(out)) {
                    double ignored;
                    install_small(false, ignored);
                }
                ::sync();
                double seconds = 0;
                install_small(journal, seconds);
                if (r >= 0) {
                    (journal ? with : without).push_back(seconds);
                    (journal ? cpu_with : cpu_without).push_back(last_cpu);
                }
            }
        }
        report(over ? "2,000 files over existing ones" : "2,000 new files", "journal", with, "no journal", without,
               1.10, cpu_with, cpu_without);
    }

    // --uninstall of the 2,000 files beside rm -r.
    std::vector<double> uninstall, rm, cpu_uninstall, cpu_rm;
    for (int r = -1; r < o.runs; ++r) {
        for (int turn = 0; turn < 2; ++turn) {
            bool ours = (turn + r + 2) % 2 == 0;
            fs::remove_all(out);
            fs::remove_all(journals);
            fs::create_directories(journals);
            double ignored, seconds = 0;
            install_small(true, ignored);
            ::sync();
            int code = ours ? run({o.install, "--uninstall", journals + "/" + std::to_string(journal_count) + ".journal"},
                                  work, env, seconds)
                            : run({"rm", "-r", "out"}, work, env, seconds);
            if (code != 0 || (!ours && fs::exists(out)) || (ours && fs::exists(out + "/d00/file0.dat")))
                fail(ours ? "install --uninstall" : "rm -r", code);
            if (r >= 0) {
                (ours ? uninstall : rm).push_back(seconds);
                (ours ? cpu_uninstall : cpu_rm).push_back(last_cpu);
            }
        }
    }
    report("uninstall of 2,000 files", "--uninstall", uninstall, "rm -r", rm, 1.5, cpu_uninstall, cpu_rm);

    // --undo of a run that replaced one large file and then failed.
    fs::remove_all(out);
    fs::create_directories(out);
    std::uintmax_t big = static_cast<std::uintmax_t>(o.big_mib) << 20;
    bench_write_file(work + "/src/big.bin", big, 1);
    std::ofstream(work + "/big.dat") << "copy \"c:\\src\\big.bin\" \"c:\\out\"\nerror \"stopped\"\n";
    std::vector<double> undo;
    for (int r = 0; r < std::max(1, o.runs / 2); ++r) {
        bench_write_file(out + "/big.bin", big, 2);
        fs::remove_all(journals);
        fs::create_directories(journals);
        std::string journal = journals + "/big.journal";
        double ignored, seconds = 0;
        int code = run({o.install, "--answers", "answers", "--journal", journal, "big.dat"}, work, env, ignored);
        if (code != 1)
            fail("install (the large copy)", code);
        ::sync();
        code = run({o.install, "--undo", journal}, work, env, seconds);
        std::error_code ec;
        if (code != 0 || fs::file_size(out + "/big.bin", ec) != big)
            fail("install --undo", code);
        undo.push_back(seconds);
    }
    std::printf("--undo of a replaced file of %ld MiB: median %.3f s (goal: well under 1 s)\n    samples:%s\n",
                o.big_mib, bench_median(undo), bench_samples(undo).c_str());
    fs::remove_all(work);
    return 0;
}
