// Bytes in, the script read, tokenized and checked: every input ends with
// the script accepted or a script error, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/messages.h"
#include "fs/fs.h"
#include "fuzz_support.h"
#include "script/checker.h"
#include "script/errors.h"
#include "script/reader.h"
#include "startup/startup.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz_scratch().write("c/script.dat", std::string(reinterpret_cast<const char *>(data), size));
    installer_reset();
    try {
        if (reader_open("script.dat") == 0) {
            script_errors.script_name = reader.file_name;
            check_script();
        }
    } catch (const InstallerExit &) {
    }
    reader_reset();
    return 0;
}
