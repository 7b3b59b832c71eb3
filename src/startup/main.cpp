// install: a full-screen installer driven by a script.
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

#include "startup/startup.h"

// The executable's real path, so that install.dat beside the program is
// found also when it was started through PATH.
static std::string program_path() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    return std::string(buf, static_cast<std::size_t>(n));
}

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    std::vector<std::string> args(argv, argv + argc);
    return installer_main(args, program_path());
}
