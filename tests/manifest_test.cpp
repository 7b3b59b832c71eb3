// SHA256SUMS read as sha256sum writes it, the names looked up against host
// paths, and SHA-256 itself.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "fs/fs.h"
#include "fs/manifest.h"
#include "support/temp_dir.h"

namespace {

const std::string ABC_HEX = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // "abc"
// The digest of the empty input.
const std::string EMPTY_HEX = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

Sha256Digest digest_of(const std::string &bytes) {
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    return sha.finish();
}

// Parse results in a form tests compare directly; a map keyed by name folds a repeated name into
// one entry.
struct Parsed {
    std::map<std::string, std::string> files;  // name -> hex
    std::vector<std::string> errors;           // "LINE: message"
};

std::string upper(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Parses the text into a fresh manifest and reports each entry as name to hex digest and each
// error as "LINE: message".
Parsed parse(const std::string &text) {
    Manifest m;
    std::vector<ManifestError> errors;
    manifest_parse(text, m, errors);
    Parsed p;
    for (const ManifestEntry &e : m.entries)
        p.files[e.name] = sha256_hex(e.digest);
    for (const ManifestError &e : errors)
        p.errors.push_back(std::to_string(e.line) + ": " + e.message);
    return p;
}

}  // namespace

TEST(Sha256, KnownDigestsAndHex) {
    EXPECT_EQ(sha256_hex(digest_of("abc")), ABC_HEX);
    EXPECT_EQ(sha256_hex(digest_of("")), EMPTY_HEX);
    // Fed in pieces and started again after finish.
    Sha256 sha;
    sha.update("a", 1);
    sha.update("bc", 2);
    EXPECT_EQ(sha256_hex(sha.finish()), ABC_HEX);
    // finish starts the hash again, so a second finish with nothing fed gives the empty digest.
    EXPECT_EQ(sha256_hex(sha.finish()), EMPTY_HEX);
    Sha256Digest d;
    // Upper-case hex is read; 63 digits, or a non-hex digit, are refused.
    ASSERT_TRUE(sha256_from_hex(upper(ABC_HEX), d));
    EXPECT_EQ(sha256_hex(d), ABC_HEX);
    EXPECT_FALSE(sha256_from_hex(ABC_HEX.substr(1), d));
    EXPECT_FALSE(sha256_from_hex("g" + ABC_HEX.substr(1), d));
}

TEST(Manifest, ReadsTheLinesSha256sumWrites) {
    const std::string h = ABC_HEX, e = EMPTY_HEX;
    struct Case {
        const char *what;
        std::string text;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"text mode", h + "  bin/tool\n", {{"bin/tool", h}}},
        {"binary mode", h + " *bin/tool\n", {{"bin/tool", h}}},
        {"./ and empty or . steps go", h + "  ./bin//./tool\n" + e + "  ././a\n", {{"bin/tool", h}, {"a", e}}},
        {"blanks inside names stay", h + "  my docs/read me.txt \n", {{"my docs/read me.txt ", h}}},
        {"a name starting with a blank or star", h + "   x\n" + e + " **y\n", {{" x", h}, {"*y", e}}},
        {"escaped names", "\\" + h + "  a\\\\b\\nc\\rd\n", {{"a\\b\nc\rd", h}}},
        {"a backslash in a name not marked stays", h + "  a\\nb\n", {{"a\\nb", h}}},
        {"upper-case hex, blanks before the hash", "  \t" + upper(h) + "  u\n", {{"u", h}}},
        {"CR LF, comments, empty lines, no final line end", "# made by hand\r\n\r\n\n" + h + "  a\r\n" + e + "  b",
         {{"a", h}, {"b", e}}},
        {"the same line twice", h + "  a\n" + h + " *./a\n", {{"a", h}}},
        {"nothing at all", "", {}},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.text);
        EXPECT_EQ(p.files, c.files) << c.what;
        // The message is built only when the check fails, that is when errors is not empty, so
        // front() has an element.
        EXPECT_TRUE(p.errors.empty()) << c.what << ": " << p.errors.front();
    }
}

TEST(Manifest, LinesThatCannotBeReadAreNamedByNumber) {
    const std::string h = ABC_HEX, e = EMPTY_HEX;
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> errors;
    } cases[] = {
        {"a short hash", "# x\n" + h.substr(1) + "  a\n", {"2: not a sha256sum line"}},
        {"a hash too long", h + "0  a\n", {"1: not a sha256sum line"}},
        {"not hex", "z" + h.substr(1) + "  a\n", {"1: not a sha256sum line"}},
        {"one blank only", h + " a\n", {"1: not a sha256sum line"}},
        {"no name", h + "  \n" + h + " *", {"1: not a sha256sum line", "2: not a sha256sum line"}},
        {"a tab for the blanks", h + "\t a\n", {"1: not a sha256sum line"}},
        {"the tagged form", "SHA256 (a) = " + h + "\n", {"1: not a sha256sum line"}},
        {"an unknown escape", "\\" + h + "  a\\tb\n", {"1: not a sha256sum line"}},
        {"an escape cut off", "\\" + h + "  a\\\n", {"1: not a sha256sum line"}},
        {"a NUL in the name", h + "  a" + std::string(1, '\0') + "b\n", {"1: not a sha256sum line"}},
        {"an absolute name", h + "  /etc/passwd\n", {"1: \"/etc/passwd\" is not a file inside the distribution"}},
        {"a step up", h + "  bin/../../x\n", {"1: \"bin/../../x\" is not a file inside the distribution"}},
        {"only steps that go", h + "  ./\n", {"1: \"./\" is not a file inside the distribution"}},
        {"one file, two checksums", h + "  a\n" + e + "  ./a\n", {"2: \"./a\" is listed again with another checksum"}},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.text);
        EXPECT_EQ(p.errors, c.errors) << c.what;
    }
    // The lines that can be read are kept beside the errors (for --check).
    Parsed p = parse(h + "  good\nbad\n");
    EXPECT_EQ(p.files, (std::map<std::string, std::string>{{"good", h}}));
}

// The resolved host path is what counts: exactly the name below the
// distribution's directory; outside it nothing is checked.
TEST(Manifest, LookupByHostPath) {
    // The root directory checks the join: base is empty there, so paths start with a single slash.
    for (const std::string dir : {"/dist", "/"}) {
        SCOPED_TRACE(dir);
        std::string base = dir == "/" ? "" : dir;
        manifest_reset();
        std::vector<ManifestError> errors;
        manifest_parse(ABC_HEX + "  bin/tool\n" + ABC_HEX + "  read me\n", manifest, errors);
        // Set by hand as manifest_load would set them.
        manifest.present = true;
        manifest.dir = dir;
        const Sha256Digest *expected = nullptr;
        EXPECT_EQ(manifest_lookup(base + "/bin/tool", expected), MANIFEST_LISTED);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(sha256_hex(*expected), ABC_HEX);
        EXPECT_EQ(manifest_lookup(base + "/read me", expected), MANIFEST_LISTED);
        // Names are matched exactly, case included; a miss leaves expected null.
        EXPECT_EQ(manifest_lookup(base + "/BIN/tool", expected), MANIFEST_UNLISTED);
        EXPECT_EQ(expected, nullptr);
        EXPECT_EQ(manifest_lookup(base + "/bin/tool2", expected), MANIFEST_UNLISTED);
        // The checksum file itself is never checked.
        EXPECT_EQ(manifest_lookup(base + "/SHA256SUMS", expected), MANIFEST_UNCHECKED);
        if (dir != "/") {
            // "/distant" begins with "/dist" but is not below it.
            EXPECT_EQ(manifest_lookup("/distant/bin/tool", expected), MANIFEST_UNCHECKED);
            EXPECT_EQ(manifest_lookup("/other/bin/tool", expected), MANIFEST_UNCHECKED);
        }
        manifest.present = false;
        // With no manifest present, nothing is checked.
        EXPECT_EQ(manifest_lookup(base + "/bin/tool2", expected), MANIFEST_UNCHECKED);
    }
    manifest_reset();
}

TEST(Manifest, LoadFromTheDistributionsDirectory) {
    TempDir dir;
    std::vector<ManifestError> errors;
    // No SHA256SUMS: absent, and no manifest.
    EXPECT_EQ(manifest_load(dir.path, errors), MANIFEST_ABSENT);
    EXPECT_FALSE(manifest.present);
    dir.write("SHA256SUMS", ABC_HEX + "  a\nbad line\n");
    EXPECT_EQ(manifest_load(dir.path, errors), MANIFEST_BAD);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, 2);
    errors.clear();
    dir.write("SHA256SUMS", ABC_HEX + "  a\n");
    EXPECT_EQ(manifest_load(dir.path, errors), MANIFEST_LOADED);
    EXPECT_TRUE(manifest.present);
    EXPECT_EQ(manifest.dir, dir.path);
    ::unlink(dir.host("SHA256SUMS").c_str());
    dir.mkdir("SHA256SUMS");
    // A directory in the file's place cannot be read as a manifest.
    EXPECT_EQ(manifest_load(dir.path, errors), MANIFEST_UNREADABLE);
    manifest_reset();
}

// The handles this process has open.
static int open_handles() {
    // Counts the entries of /proc/self/fd, including ".", ".." and the directory's own handle;
    // only counts taken the same way are compared, so these extras cancel; 0 if it cannot be
    // opened.
    int count = 0;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++count;
        ::closedir(d);
    }
    return count;
}

// The reader ahead of a copy opens each file itself, and the copy may take
// its handle or open the file again: the digest counts only for the very
// file that the copy then has open, unchanged since; else the copy's handle
// is hashed. A read error of the file is its own. No handle outlives the
// list.
TEST(HashAhead, ADigestCountsOnlyForTheFileTheCopyOpens) {
    TempDir dir;
    const std::string path = dir.host("f");
    struct Case {
        const char *name;
        std::function<void()> meddle;  // between the reader's hashing and the copy's open
        bool reread;                   // by the copy's handle (a file replaced changes as its name goes)
    };
    // Leaves the access time and moves the modification time forward, so the stamp changes though
    // "FIRST" is as long as "first".
    const struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    const Case cases[] = {
        {"unchanged", [] {}, false},
        {"rewritten in place, same size, its time changed",
         [&] {
             dir.write("f", "FIRST");
             ::utimensat(AT_FDCWD, path.c_str(), later, 0);
         },
         true},
        {"replaced by another file", [&] {
             // A new file renamed over f: another inode under the same name.
             dir.write("g", "other bytes");
             ::rename(dir.host("g").c_str(), path.c_str());
         },
         true},
    };
    int handles_before = open_handles();
    // Each case runs once with the reader's handle taken and once with the file opened again.
    for (bool taken : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (taken ? ", the reader's handle taken" : ", opened again"));
            dir.write("f", "first");
            // Resets the read count so rereads by the take can be seen.
            fs_fault_reset();
            ASSERT_EQ(fs_hash_ahead({path}), 0);
            // Polls until entry 0 has been hashed.
            while (!fs_hash_ahead_wait(0, 1000)) {
            }
            c.meddle();
            int handle = -1;
            FsStamp stamp;
            if (taken) {
                ASSERT_TRUE(fs_hash_ahead_open(0, handle, stamp));
                // The reader's handle can be taken only once.
                EXPECT_FALSE(fs_hash_ahead_open(0, handle, stamp)) << "taken once";
            } else {
                handle = fs_open_host_read(path, false, &stamp);
            }
            ASSERT_GE(handle, 0);
            char contents[64];
            // What the copy sees through its own handle is what the digest must match.
            long got = fs_read_at(handle, contents, sizeof contents, 0);
            ASSERT_GT(got, 0);
            // Reads before the take: if the take hashes the copy's handle itself, the count grows.
            int reads_before = fs_fault_calls(FS_OP_READ_AT);
            Sha256Digest digest{};
            std::uint64_t bytes = 0;
            EXPECT_EQ(fs_hash_ahead_take(0, handle, stamp, digest, bytes), 0);
            // Whether the reader's digest is used or the handle is hashed again, the result is
            // that of the bytes the copy reads.
            EXPECT_EQ(digest, digest_of(std::string(contents, static_cast<std::size_t>(got))));
            EXPECT_EQ(bytes, static_cast<std::uint64_t>(got));
            EXPECT_EQ(fs_fault_calls(FS_OP_READ_AT) > reads_before, c.reread);
            fs_close(handle);
            fs_hash_ahead_stop();
            // Stopping closes every handle the reader still holds.
            EXPECT_EQ(open_handles(), handles_before);
        }
    }
    // Handles of files that the copy never came to are closed at the stop.
    ASSERT_EQ(fs_hash_ahead({path, path, path}), 0);
    // Waits for the third entry, so all three are open, none taken.
    while (!fs_hash_ahead_wait(2, 1000)) {
    }
    fs_hash_ahead_stop();
    EXPECT_EQ(open_handles(), handles_before);
    // The reader's read fails: the copy's file is the file it read.
    dir.write("f", "first");
    fs_fault_reset();
    // Arms EIO on the reader's reads of the file.
    fs_fault_arm(1, EIO, FS_OP_READ_AT);
    ASSERT_EQ(fs_hash_ahead({path}), 0);
    while (!fs_hash_ahead_wait(0, 1000)) {
    }
    int handle = fs_open_host_read(path);
    FsStamp stamp;
    ASSERT_EQ(fs_stamp(handle, stamp), 0);
    Sha256Digest digest{};
    std::uint64_t bytes = 0;
    // The stamp is of the very file the reader read, so its read error is reported for it rather
    // than hashed past.
    EXPECT_EQ(fs_hash_ahead_take(0, handle, stamp, digest, bytes), -EIO);
    fs_close(handle);
    fs_hash_ahead_stop();
    // Clears the armed fault so later tests read normally.
    fs_fault_reset();
}
