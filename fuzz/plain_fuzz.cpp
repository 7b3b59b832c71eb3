// The plain front: the input is what a person types, line by line, into a
// plain run of a script with every kind of question, checks between menu
// items and values that refer to typed ones. Every input ends with an exit
// code, and none with a script error: nothing typed may cause one.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/plain_io.h"
#include "fuzz_support.h"

static const char SCRIPT[] =
    "title \"Plain %d%\" newscreen askdisk k \"Drive:\" getkey \"k\"\n"
    "newscreen yesno s \"Single? \" dir p \"Path: \" lowkey \"\x1b[7mraw\x1b[0m\"\n"
    "newscreen menu \"M\" dir d \"Dir\" \"h\" badinput (d == \"\") \"empty\" set e = \"%d%\\x\"\n"
    "dir e \"Other\" \"h\" yesno y \"Yes\" \"h\" badinput (y == \"Yes\" && e == \"x\") \"no\" endmenu\n"
    "display \"a:\\long.txt\" needdisk \"a:\\disk.id\" \"DISK\" \"one\"\n"
    "copy \"a:\\*.txt\" \"c:\\%d%\" write \"c:\\%e%.ini\" \"%y% %p% %k%\" show \"%d% %e% %p%\"\n";

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const TempDir &scratch = fuzz_scratch();
    fuzz_clear_drives();
    scratch.write("a/disk.id", "DISK 1");
    std::string long_text;
    for (int i = 0; i < 30; ++i)
        long_text += "line\n";
    scratch.write("a/long.txt", long_text);
    scratch.write("c/install.dat", SCRIPT);
    scratch.write("c/input", std::string(reinterpret_cast<const char *>(data), size));
    int input = ::open(scratch.host("c/input").c_str(), O_RDONLY);
    plain_input_fd = input;
    static MemoryConsole con;
    con = MemoryConsole{};
    RunResult run = run_installer({"--plain", "install.dat"}, con);
    plain_input_fd = STDIN_FILENO;
    ::close(input);
    // A script error names the script and the line.
    if (run.err.find("install.dat ") != std::string::npos)
        std::abort();
    return 0;
}
