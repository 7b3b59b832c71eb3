// Path resolution and the wildcard search against a small drive map: the
// input is a path, then a byte 0xFF, then a pattern. Nothing is written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fs/fs.h"
#include "fs/fs_internal.h"
#include "fs/paths.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const TempDir &scratch = fuzz_scratch();
    for (const char *name : {"a/readme.txt", "a/Sub/Data.txt", "a/sub/data.TXT", "a/x.tar.gz", "c/App/bin/run",
                             "c/app/Lib/one.so", "c/.hidden", "c/noext"})
        scratch.write(name, name);
    drives_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    std::size_t split = input.find('\xFF');
    std::string path(input.substr(0, split));
    // With no 0xFF byte, split is npos: the whole input is both the path and the pattern.
    std::string pattern(split == std::string_view::npos ? path : std::string(input.substr(split + 1)));

    ResolvedPath resolved;
    // Each call's result is dropped; only a crash or a hang counts.
    fs_resolve(path, resolved);
    std::string dos;
    fs_dos_path(resolved.host, dos);
    fs_is_directory(path);
    int handle = fs_open_read(path);
    if (handle >= 0)
        fs_close(handle);
    // ends holds each position from 1 on where a separator sits, plus the path's length, at most
    // 64. For a path of size 6 with separators at 2 and 4, that gives {2, 4, 6}.
    std::vector<std::size_t> ends;
    for (std::size_t i = 1; i <= path.size() && ends.size() < 64; ++i)
        if (i == path.size() || is_separator(static_cast<unsigned char>(path[i])))
            ends.push_back(i);
    fs_directory_levels(path, ends);

    fs_name_matches(pattern, path);
    FindRecord record;
    // The search stops at the first nonzero result or after 100 calls to fs_find_next, so a search
    // that keeps finding cannot hang the run.
    for (int found = fs_find_first(record, pattern), n = 0; found == 0 && n < 100; ++n)
        found = fs_find_next(record);
    return 0;
}
