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

namespace fs = std::filesystem;

struct Options {
    std::string install;
    std::string dir = "/tmp";
    long big_mib = 1024;
    int runs = 7;
};

static std::string beside_this_program(const char *name) {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return name;
    return (fs::path(std::string(buf, static_cast<std::size_t>(n))).parent_path() / name).string();
}

static void write_file(const std::string &path, std::size_t size, unsigned seed) {
    std::vector<char> chunk(std::min<std::size_t>(size, 1 << 20) + 1);
    unsigned x = seed * 2654435761u + 1;
    for (char &c : chunk) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::size_t done = 0; done < size;) {
        std::size_t n = std::min(chunk.size(), size - done);
        if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) {
            std::perror(path.c_str());
            std::exit(1);
        }
        done += n;
    }
    ::close(fd);
}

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

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static std::string samples(const std::vector<double> &v) {
    std::string text;
    for (double s : v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " %.3f", s);
        text += buf;
    }
    return text;
}

// Wall times decide; processor times (cpu_a, cpu_b) beside them.
static void report(const char *what, const char *a, const std::vector<double> &va, const char *b,
                   const std::vector<double> &vb, double goal, const std::vector<double> &cpu_a = {},
                   const std::vector<double> &cpu_b = {}) {
    double ma = median(va), mb = median(vb);
    std::printf("%-34s %s %7.3f s   %s %7.3f s   ratio %5.2f (goal <= %.2f)\n", what, a, ma, b, mb, ma / mb, goal);
    std::printf("    %s:%s\n    %s:%s\n", a, samples(va).c_str(), b, samples(vb).c_str());
    if (!cpu_a.empty() && !cpu_b.empty())
        std::printf("    processor time: %s %.3f s, %s %.3f s, ratio %.2f\n", a, median(cpu_a), b, median(cpu_b),
                    median(cpu_a) / median(cpu_b));
}

static void fail(const char *what, int code) {
    std::fprintf(stderr, "%s failed (exit %d)\n", what, code);
    std::exit(1);
}

int main(int argc, char **argv) {
    Options o;
    o.install = beside_this_program("install");
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--install")
            o.install = argv[i + 1];
        else if (flag == "--dir")
            o.dir = argv[i + 1];
        else if (flag == "--big-mib")
            o.big_mib = std::atol(argv[i + 1]);
        else if (flag == "--runs")
            o.runs = std::atoi(argv[i + 1]);
    }
    o.install = fs::absolute(o.install).string();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string templ = o.dir + "/install-journal-bench-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = buf.data();
    const std::string out = work + "/out", journals = work + "/journals";
    // Journals of runs without --journal go here, never to the user's.
    const std::vector<std::string> env = {"INSTALL_DRIVE_C=" + work, "XDG_STATE_HOME=" + work + "/state"};
    std::ofstream(work + "/answers") << "";

    // The 2,000 files of the copy benchmark.
    std::string small_script = "title \"Journal benchmark\" newscreen\n";
    for (int d = 0; d < 40; ++d) {
        char dir[32];
        std::snprintf(dir, sizeof dir, "d%02d", d);
        fs::create_directories(work + "/src/small/" + dir);
        for (int f = 0; f < 50; ++f) {
            std::size_t size = 512 + static_cast<std::size_t>((d * 50 + f) * 7919 % 32768);
            write_file(work + "/src/small/" + dir + "/file" + std::to_string(f) + ".dat", size,
                       static_cast<unsigned>(d * 50 + f));
        }
        small_script += std::string("copy \"c:\\src\\small\\") + dir + "\\*.*\" \"c:\\out\\" + dir + "\"\n";
    }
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
    write_file(work + "/src/big.bin", big, 1);
    std::ofstream(work + "/big.dat") << "copy \"c:\\src\\big.bin\" \"c:\\out\"\nerror \"stopped\"\n";
    std::vector<double> undo;
    for (int r = 0; r < std::max(1, o.runs / 2); ++r) {
        write_file(out + "/big.bin", big, 2);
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
                o.big_mib, median(undo), samples(undo).c_str());
    fs::remove_all(work);
    return 0;
}
