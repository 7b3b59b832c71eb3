#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

TempDir::TempDir(const std::string &prefix) {
    std::string templ = "/tmp/" + prefix + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed: " + templ);
    path = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again so that a test that removed permissions
    // still cleans up.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        // Only what the test made: chmod follows links, and a link the
        // test made to / or /dev/zero must not change what it names.
        struct stat st;
        if (::lstat(it->path().c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path, ec);
}

std::string TempDir::host(const std::string &relative) const { return path + "/" + relative; }

void TempDir::write(const std::string &relative, const std::string &bytes) const {
    std::filesystem::path p = host(relative);
    std::filesystem::create_directories(p.parent_path());
    // A file of its own is replaced by a new one, not cut and written again
    // in place: ext4 writes a cut file out to the disk as it is closed, and
    // tests that rewrite a file thousands of times would wait on the disk.
    // Links, and what they name, are written through as before.
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
        ::unlink(p.c_str());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::string TempDir::read(const std::string &relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TempDir::exists(const std::string &relative) const {
    struct stat st;
    return ::lstat(host(relative).c_str(), &st) == 0;
}

void TempDir::mkdir(const std::string &relative) const {
    std::filesystem::create_directories(host(relative));
}

ScopedEnv::ScopedEnv(const char *variable, const char *value) : name(variable) {
    if (const char *now = std::getenv(variable)) {
        had = true;
        old = now;
    }
    if (value)
        ::setenv(variable, value, 1);
    else
        ::unsetenv(variable);
}

ScopedEnv::~ScopedEnv() {
    if (had)
        ::setenv(name.c_str(), old.c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

std::string numbered_lines(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

// The names in dir that begin with prefix, but not with the longer prefix but.
static std::vector<std::string> names_in(const std::string &dir, const std::string &prefix, const std::string &but) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && (but.empty() || name.rfind(but, 0) != 0))
            names.push_back(name);
    }
    return names;
}

std::vector<std::string> temp_files_in(const std::string &dir) { return names_in(dir, ".install-", ".install-keep-"); }

std::vector<std::string> kept_files_in(const std::string &dir) { return names_in(dir, ".install-keep-", ""); }

namespace {

// Each test process keeps the journals of the runs it starts (in-process
// and through build/install alike) in a state directory of its own, never
// in the user's, and removes it at its end.
struct TestStateHome {
    std::string path;
    TestStateHome() {
        char templ[] = "/tmp/install-state-XXXXXX";
        if (::mkdtemp(templ)) {
            path = templ;
            ::setenv("XDG_STATE_HOME", templ, 1);
        }
    }
    ~TestStateHome() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};
TestStateHome test_state_home;

}  // namespace
