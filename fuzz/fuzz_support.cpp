#include "fuzz_support.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

struct Scratch {
    TempDir dir{"install-fuzz"};
    std::optional<DriveMap> drives;
    ScopedEnv no_commands{"COMSPEC", "/bin/true"};
    Scratch() {
        dir.mkdir("a");
        dir.mkdir("c");
        drives.emplace(std::vector<std::pair<char, std::string>>{{'A', dir.host("a")}, {'C', dir.host("c")}},
                       dir.host("c"));
    }
};

}  // namespace

const TempDir &fuzz_scratch() {
    static Scratch scratch;
    return scratch.dir;
}

// The directories stay, since c/ is the working directory.
void fuzz_clear_drives() {
    std::error_code ec;
    for (const char *drive : {"a", "c"})
        for (const auto &entry : std::filesystem::directory_iterator(fuzz_scratch().host(drive), ec))
            std::filesystem::remove_all(entry.path(), ec);
}

void fuzz_run_installer(const std::vector<std::string> &args, const std::vector<int> &keys) {
    static MemoryConsole con;
    // Each input starts without the journals of the ones before (the test
    // support gives the process a state directory of its own), which an
    // upgrade would otherwise read.
    std::error_code ec;
    if (const char *state = std::getenv("XDG_STATE_HOME"))
        std::filesystem::remove_all(std::string(state) + "/install", ec);
    con = MemoryConsole{};
    con.keys.assign(keys.begin(), keys.end());
    run_installer(args, con, false);
}
