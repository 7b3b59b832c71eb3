#include "support/harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/console.h"
#include "console/screen.h"
#include "files/fs.h"
#include "startup/startup.h"

void installer_reset();  // startup/startup.cpp

void reset_installer() { installer_reset(); }

TempDir::TempDir() {
    char templ[] = "/tmp/install-test-XXXXXX";
    const char *made = mkdtemp(templ);
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    path = made;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable again so that a test that removed permissions
    // still cleans up.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path, ec);
}

std::string TempDir::host(const std::string &relative) const { return path + "/" + relative; }

void TempDir::write(const std::string &relative, const std::string &bytes) const {
    std::filesystem::path p = host(relative);
    std::filesystem::create_directories(p.parent_path());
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

DriveMap::DriveMap(const std::vector<std::pair<char, std::string>> &map, const std::string &cwd) {
    char buf[4096];
    old_cwd = ::getcwd(buf, sizeof buf) ? buf : "/";
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        ::unsetenv((std::string("INSTALL_DRIVE_") + letter).c_str());
    for (const auto &[letter, dir] : map) {
        std::string name = std::string("INSTALL_DRIVE_") + letter;
        ::setenv(name.c_str(), dir.c_str(), 1);
        set_names.push_back(name);
    }
    if (::chdir(cwd.c_str()) != 0)
        throw std::runtime_error("chdir failed: " + cwd);
    drives_init();
}

DriveMap::~DriveMap() {
    for (const auto &name : set_names)
        ::unsetenv(name.c_str());
    if (::chdir(old_cwd.c_str()) != 0) {
    }
    drives_init();
}

RunResult run_installer(const std::vector<std::string> &args, MemoryConsole &con) {
    RunResult result;
    reset_installer();
    console = &con;
    std::vector<std::string> argv{"install"};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        result.exit_code = installer_main(argv, "");
    } catch (const KeysExhausted &) {
        result.keys_exhausted = true;
    }
    result.out = testing::internal::GetCapturedStdout();
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

RunResult run_script_text(const TempDir &dir, const std::string &script, const std::vector<int> &keys,
                          int rows, int columns) {
    dir.write("install.dat", script);
    DriveMap map({{'C', dir.path}}, dir.path);
    static MemoryConsole con;
    con = MemoryConsole{};
    con.keys.assign(keys.begin(), keys.end());
    con.rows = rows;
    con.columns = columns;
    return run_installer({"install.dat"}, con);
}

std::vector<int> keys_of(const std::string &text) {
    std::vector<int> keys;
    for (unsigned char c : text)
        keys.push_back(c);
    return keys;
}
