// Files read from the distribution checked against its SHA256SUMS: the
// messages, and the whole-file check of display, getwords and needdisk
// (copy hashes as it copies).
#include <cstdint>
#include <string>

#include "base/sha256.h"
#include "fs/fs.h"
#include "fs/manifest.h"
#include "statements/fatal_screen.h"
#include "statements/files.h"

const Sha256Digest *expected_digest(const std::string &path, const std::string &host) {
    const Sha256Digest *expected = nullptr;
    if (manifest_lookup(host, expected) == MANIFEST_UNLISTED)
        report_unlisted(path);
    return expected;
}

void report_unlisted(const std::string &path) { fatal_on_screen_fmt("File %s is not in SHA256SUMS", path, 0); }

void report_damaged(const std::string &path) { fatal_on_screen_fmt("File %s is damaged", path, 0); }

void check_source(const std::string &path, int handle) {
    std::string host;
    if (!manifest.present || !fs_host_path(path, host))
        return;
    const Sha256Digest *expected = expected_digest(path, host);
    if (!expected)
        return;
    Sha256Digest digest;
    std::uint64_t bytes = 0;
    if (int error = fs_hash_file(handle, digest, bytes))
        fatal_on_screen_fmt("Error reading %s", path, -error);
    if (digest != *expected)
        report_damaged(path);
}
