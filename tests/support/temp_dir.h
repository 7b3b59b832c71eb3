// A fresh temporary directory per test, for the unit and end-to-end tests
// alike: it needs neither the installer's code nor GoogleTest.
#pragma once

#include <string>
#include <vector>

// A fresh directory /tmp/<prefix>-XXXXXX, removed with its contents at the
// end of the test. (Each test process also sets XDG_STATE_HOME to a fresh
// directory of its own, so that the journals of its runs stay apart.)
struct TempDir {
    std::string path;
    explicit TempDir(const std::string &prefix = "install-test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string host(const std::string &relative) const;  // path + "/" + relative
    // Writes bytes to relative, making its missing parent directories.
    // A regular file already there is replaced by a new one.
    void write(const std::string &relative, const std::string &bytes) const;
    std::string read(const std::string &relative) const;  // "" when unreadable
    bool exists(const std::string &relative) const;       // links count as they are
    void mkdir(const std::string &relative) const;
};

// n lines "line 1" .. "line n", each ending in a line feed: a file long
// enough to page through.
std::string numbered_lines(int n);

// The temporary files that copy and write leave in dir while they work
// (".install-..."); after a run there must be none. The old files that a
// journal keeps until the run finishes (".install-keep-...") are not
// temporary files: kept_files_in lists them.
std::vector<std::string> temp_files_in(const std::string &dir);
std::vector<std::string> kept_files_in(const std::string &dir);

// Sets an environment variable (or removes it, for a null value) until the
// end of the scope, then puts back what was there.
struct ScopedEnv {
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    std::string name;
    bool had = false;
    std::string old;
};
