#include "fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/messages.h"
#include "console/console.h"
#include "fs/fs.h"
#include "startup/startup.h"

const std::string &fuzz_scratch() {
    static std::string dir = [] {
        char templ[] = "/tmp/install-fuzz-XXXXXX";
        const char *made = ::mkdtemp(templ);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

void fuzz_clear(const std::string &dir) {
    std::error_code ec;
    // The working directory (drive C's) is made again too: a run that
    // started in the removed one would find nothing.
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
        std::abort();
}

void fuzz_write(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void fuzz_map_drives() {
    const std::string &root = fuzz_scratch();
    std::filesystem::create_directories(root + "/a");
    std::filesystem::create_directories(root + "/c");
    ::setenv("INSTALL_DRIVE_A", (root + "/a").c_str(), 1);
    ::setenv("INSTALL_DRIVE_C", (root + "/c").c_str(), 1);
    ::setenv("COMSPEC", "/bin/true", 1);
    if (::chdir((root + "/c").c_str()) != 0)
        std::abort();
}

void fuzz_run_installer(const std::vector<std::string> &args, const std::vector<int> &keys) {
    static MemoryConsole con;
    con = MemoryConsole{};
    con.keys.assign(keys.begin(), keys.end());
    installer_reset();
    console = &con;
    std::vector<std::string> argv{"install"};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
        installer_main(argv, "");
    } catch (const KeysExhausted &) {
    }
    console = nullptr;
}
