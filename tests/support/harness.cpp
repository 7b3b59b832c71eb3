#include "console/console.h"
#include "console/plain_io.h"
#include "console/screen.h"
#include "fs/fs.h"
#include "interp/variables.h"
#include "startup/startup.h"
#include "support/harness.h"

#include "console/key_codes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

void reset_installer() { installer_reset(); }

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
    // The console given lives in the test; nothing may use it after the run.
    console = nullptr;
    return result;
}

RunResult run_script_text(const TempDir &dir, const std::string &script, const std::vector<int> &keys,
                          int rows, int columns) {
    dir.write("install.dat", script);
    DriveMap map({{'C', dir.path}}, dir.path);
    MemoryConsole &con = script_console();
    con = MemoryConsole{};
    con.keys.assign(keys.begin(), keys.end());
    con.rows = rows;
    con.columns = columns;
    return run_installer({"install.dat"}, con);
}

const char BANNER[] = "Kestov Install v2.3\r\nScript-driven installer for text terminals\r\n";

RunResult run_with_input(const TempDir &dir, const std::string &script, const std::vector<std::string> &args,
                         const std::string &input) {
    dir.write("install.dat", script);
    dir.write(".input", input);
    DriveMap map({{'C', dir.path}}, dir.path);
    MemoryConsole &con = script_console();
    con = MemoryConsole{};
    int fd = ::open(dir.host(".input").c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open the input");
    ::unlink(dir.host(".input").c_str());
    plain_input_fd = fd;
    std::vector<std::string> argv = args;
    argv.push_back("install.dat");
    RunResult result = run_installer(argv, con);
    plain_input_fd = STDIN_FILENO;
    ::close(fd);
    return result;
}

MemoryConsole &script_console() {
    static MemoryConsole con;
    return con;
}

std::vector<int> resize_to(int rows, int columns) { return {KEY_RESIZED, rows, columns}; }

std::vector<int> keys_of(const std::string &text) {
    std::vector<int> keys;
    for (char c : text)
        keys.push_back(static_cast<unsigned char>(c));
    return keys;
}

std::string screen_row(int r) {
    std::string text = row_text(r);
    std::size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

bool screen_is_blank() {
    for (int r = 0; r < screen.rows; ++r)
        if (!screen_row(r).empty())
            return false;
    return true;
}

std::string var_or_unset(const std::string &name) {
    const std::string *value = find_variable(name);
    return value ? *value : std::string("<unset>");
}
