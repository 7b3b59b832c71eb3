// The command line: the input is the arguments, one a line, run in a
// scratch directory that holds a small script. Paths that could reach out
// of the scratch directory are left out, since options may write files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"

static const char SCRIPT[] =
    "title \"T\" newscreen show \"%fromdisk% %todisk% %origdir%\"\n"
    "menu \"M\" yesno y \"Yes\" \"h\" dir d \"Dir\" \"h\" badinput (d == \"\") \"empty\" endmenu\n"
    "copy \"a:\\*.txt\" \"c:\\out\" getkey \"k\"\n";

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> args;
    for (std::size_t start = 0; start <= input.size() && args.size() < 8;) {
        std::size_t end = std::min(input.find('\n', start), input.size());
        args.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string &arg : args) {
        if (arg.find("..") != std::string::npos || arg.find('/') != std::string::npos ||
            arg.find('\\') != std::string::npos)
            return 0;
    }
    // Fresh for every run: --record or --log may have written over them.
    const TempDir &scratch = fuzz_scratch();
    fuzz_clear_drives();
    scratch.write("c/install.dat", SCRIPT);
    scratch.write("a/install.dat", SCRIPT);
    scratch.write("a/one.txt", "one");
    fuzz_run_installer(args, {});
    return 0;
}
