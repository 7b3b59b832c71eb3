// Time and peak memory to read, tokenize and check a generated script of
// about 200,000 tokens, and the further look of install --check through
// it. Run: build/frontend_bench [tokens]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/messages.h"
#include "fs/fs.h"
#include "script/checker.h"
#include "script/errors.h"
#include "script/lint.h"
#include "script/reader.h"
#include "script/token.h"

// ru_maxrss is the highest resident set size the process has reached so far, which Linux reports
// in KiB; because it is a peak, later readings never fall below earlier ones.
static long peak_kib() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One screen of a typical script: 40 tokens.
static const char CHUNK[] =
    "newscreen\n"
    "title \"Installing %product% version %version%\"\n"
    "show \"This step copies the program files to your hard disk.\"\n"
    "set target = \"c:\\app\", ok = (answer == \"Yes\") && ! exists \"c:\\app\\app.exe\"\n"
    "if (ok) copy \"a:\\disk1\\*.*\" target elseif (again) show \"Again\" else error \"Stopped\" endif\n"
    "menu \"Options\" yesno docs \"Install the documents\" \"Yes copies them\" endmenu\n"
    "# a comment line that the lexer skips\n";

int main(int argc, char **argv) {
    // The script is built from whole chunks of 40 tokens, so the default 200,000 gives 5,000
    // chunks; any count below 40 gives an empty script.
    long want = argc > 1 ? std::atol(argv[1]) : 200000;
    char dir_template[] = "/tmp/install-bench-XXXXXX";
    std::string dir = mkdtemp(dir_template);
    std::string path = dir + "/big.dat";
    long chunks = want / 40;
    {
        std::ofstream out(path, std::ios::binary);
        for (long i = 0; i < chunks; ++i)
            out << CHUNK;
    }
    setenv("INSTALL_DRIVE_C", dir.c_str(), 1);
    if (chdir(dir.c_str()) != 0)
        return 1;
    drives_init();
    // Taken after the file is written and the drives are set up, so the final peak can be compared
    // against the memory already in use.
    long before = peak_kib();

    auto start = std::chrono::steady_clock::now();
    if (reader_open("big.dat") != 0) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    script_errors.script_name = reader.file_name;
    check_script();
    reader_close();
    auto end = std::chrono::steady_clock::now();

    // Timed apart from reading and checking, starting from the end of the first span, so the two
    // times add up to the whole of --check.
    std::vector<LintProblem> problems = lint_script('A');
    auto linted = std::chrono::steady_clock::now();

    double ms = std::chrono::duration<double, std::milli>(end - start).count();
    double lint_ms = std::chrono::duration<double, std::milli>(linted - end).count();
    // The byte count leaves out CHUNK's terminating NUL, and the per-token figure uses the tokens
    // actually counted rather than the number requested.
    std::printf("script: %ld bytes, %d tokens\n", static_cast<long>(sizeof CHUNK - 1) * chunks, token_table.count());
    std::printf("read+tokenize+check: %.1f ms (%.0f ns/token)\n", ms, ms * 1e6 / token_table.count());
    std::printf("--check's further look: %.1f ms (%zu problems); --check in all: %.1f ms\n", lint_ms,
                problems.size(), ms + lint_ms);
    std::printf("peak RSS: %ld KiB (%ld KiB before reading)\n", peak_kib(), before);
    // The file is removed first because rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir.c_str());
    return 0;
}
