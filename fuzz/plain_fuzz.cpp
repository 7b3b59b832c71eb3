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
    fuzz_map_drives();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string &root = fuzz_scratch();
    fuzz_clear(root + "/a");
    fuzz_clear(root + "/c");
    fuzz_write(root + "/a/disk.id", "DISK 1");
    std::string long_text;
    for (int i = 0; i < 30; ++i)
        long_text += "line\n";
    fuzz_write(root + "/a/long.txt", long_text);
    fuzz_write(root + "/c/install.dat", SCRIPT);
    fuzz_write(root + "/input", std::string(reinterpret_cast<const char *>(data), size));
    fuzz_write(root + "/err", "");
    int input = ::open((root + "/input").c_str(), O_RDONLY);
    int err = ::open((root + "/err").c_str(), O_WRONLY);
    int saved_err = ::dup(2);
    ::dup2(err, 2);
    plain_input_fd = input;
    fuzz_run_installer({"--plain", "install.dat"}, {});
    plain_input_fd = STDIN_FILENO;
    ::dup2(saved_err, 2);
    ::close(saved_err);
    ::close(err);
    ::close(input);
    FILE *file = std::fopen((root + "/err").c_str(), "rb");
    std::string text;
    for (int ch; file && (ch = std::fgetc(file)) != EOF;)
        text += static_cast<char>(ch);
    if (file)
        std::fclose(file);
    // A script error names the script and the line.
    if (text.find("install.dat ") != std::string::npos)
        std::abort();
    return 0;
}
