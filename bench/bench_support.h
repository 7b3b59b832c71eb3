// What the benchmarks share: their options, a directory of their own, the
// files they copy, and the medians they report.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

struct BenchOptions {
    std::string install;  // the installer timed: beside the benchmark unless given
    std::string dir = "/tmp";
    long big_mib = 1024;
    int runs = 7;
};

// [--install PATH] [--dir DIR] [--big-mib N] [--runs N]; standard output
// goes out a line at a time, so that a long run shows its progress.
inline BenchOptions bench_options(int argc, char **argv) {
    BenchOptions o;
    o.install = "install";
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0)
        o.install = (std::filesystem::path(std::string(self, static_cast<std::size_t>(n))).parent_path() / "install")
                        .string();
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
    o.install = std::filesystem::absolute(o.install).string();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return o;
}

// A new directory under o.dir named prefix and random characters; the
// benchmark ends when none can be made.
inline std::string bench_work_dir(const BenchOptions &o, const char *prefix) {
    std::string templ = o.dir + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return buf.data();
}

// size bytes of a pattern that seed chooses.
inline void bench_write_file(const std::string &path, std::size_t size, unsigned seed) {
    std::vector<char> chunk(std::min<std::size_t>(size, 1 << 20));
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

// The 2,000 small files under work/src/small (40 directories of 50, from
// 512 bytes to about 32 KiB, as a program's files are), and the 40 copy
// statements that copy them to c:\out (drive C being work).
inline std::string bench_small_files(const std::string &work) {
    std::string script;
    for (int d = 0; d < 40; ++d) {
        char dir[32];
        std::snprintf(dir, sizeof dir, "d%02d", d);
        std::filesystem::create_directories(work + "/src/small/" + dir);
        for (int f = 0; f < 50; ++f) {
            std::size_t size = 512 + static_cast<std::size_t>((d * 50 + f) * 7919 % 32768);
            bench_write_file(work + "/src/small/" + dir + "/file" + std::to_string(f) + ".dat", size,
                             static_cast<unsigned>(d * 50 + f));
        }
        script += std::string("copy \"c:\\src\\small\\") + dir + "\\*.*\" \"c:\\out\\" + dir + "\"\n";
    }
    return script;
}

inline double bench_median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The samples in seconds, each after a blank.
inline std::string bench_samples(const std::vector<double> &v) {
    std::string text;
    for (double s : v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " %.3f", s);
        text += buf;
    }
    return text;
}
