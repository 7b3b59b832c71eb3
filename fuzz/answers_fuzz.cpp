// The answers file: the input is read as the answers of an unattended run
// of a script with every kind of prompt. Every input ends with an exit
// code: a bad line, a refused answer or the end of the run.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

static const char SCRIPT[] =
    "newscreen askdisk k \"Drive\" yesno s \"Single\" dir p \"Path\"\n"
    "menu \"M\" dir d \"Dir\" \"h\" badinput (d == \"\") \"empty\" yesno y \"Yes\" \"h\"\n"
    "dir e \"Other\" \"h\" endmenu\n"
    "needdisk \"a:\\disk.id\" \"DISK\" \"one\" getkey \"k\" lowkey \"x\"\n"
    "copy \"a:\\*.txt\" \"c:\\%d%\" write \"c:\\%e%.ini\" \"%y% %p%\"\n";

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const TempDir &scratch = fuzz_scratch();
    fuzz_clear_drives();
    scratch.write("a/disk.id", "DISK 1");
    scratch.write("a/one.txt", "one");
    scratch.write("c/install.dat", SCRIPT);
    scratch.write("c/answers.txt", std::string(reinterpret_cast<const char *>(data), size));
    fuzz_run_installer({"--answers", "answers.txt", "install.dat"}, {});
    return 0;
}
