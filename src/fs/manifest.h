// The distribution's checksums: SHA256SUMS as sha256sum writes it, read at
// start and looked up for every file read from the distribution, and the
// hashing of those files as they are read (manifest.cpp, fs_hash.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/sha256.h"

constexpr char MANIFEST_NAME[] = "SHA256SUMS";

struct ManifestEntry {
    std::string name;  // below the distribution's directory: "bin/tool", no "./"
    Sha256Digest digest{};
    int line = 0;
};

struct ManifestError {
    int line = 0;
    std::string message;
};

struct Manifest {
    bool present = false;
    std::string dir;                      // the distribution's host directory
    std::vector<ManifestEntry> entries;   // in the file's order, each name once
    std::unordered_map<std::string, std::size_t> index;  // name -> entry
};
extern Manifest manifest;

void manifest_reset();

// Reads sha256sum's lines into out: "HASH  name" (text mode), "HASH *name"
// (binary mode), a leading "\" before the hash for a name written with
// escapes (\\, \n, \r), blanks before the hash; empty lines and lines
// starting with # are skipped, a CR ending a line dropped. Names are
// relative: "./", "." and empty steps go, ".." and a leading "/" make the
// line an error. Each line that cannot be read goes into errors.
void manifest_parse(std::string_view text, Manifest &out, std::vector<ManifestError> &errors);

enum ManifestLoad { MANIFEST_ABSENT, MANIFEST_LOADED, MANIFEST_BAD, MANIFEST_UNREADABLE };
// Reads dir/SHA256SUMS into manifest, dir being the distribution's host
// directory. Absent, the manifest stays empty and nothing is checked; with
// lines that cannot be read (errors), it holds the others, for --check.
// text, when given, gets the bytes read (those a signature must cover).
ManifestLoad manifest_load(const std::string &dir, std::vector<ManifestError> &errors, std::string *text = nullptr);

enum ManifestLookup {
    MANIFEST_UNCHECKED,  // no manifest, a file outside the distribution, or SHA256SUMS itself
    MANIFEST_LISTED,     // expected is its entry's digest
    MANIFEST_UNLISTED,   // a file of the distribution that the manifest does not name
};
// How the file at host (a host path as path resolution gives it: the
// distribution's directory, then names) is checked. Names compare exactly:
// the resolved path, whatever case the script wrote, is what counts.
ManifestLookup manifest_lookup(const std::string &host, const Sha256Digest *&expected);

// The SHA-256 of the file of handle from its start to its end (or to size
// bytes, when not 0), read at offsets so that the handle's position stays:
// 0, or the read error.
int fs_hash_file(int handle, Sha256Digest &digest, std::uint64_t &bytes, std::uint64_t size = 0);

// What a copy wrote, hashed behind it on a thread of its own, so that the
// digest that decides is taken over the bytes that reached the target
// (whatever happens to the source meanwhile) while copying and hashing
// overlap. One file at a time. handle is the target, open for reading;
// 0, or the error that kept the thread from starting (the copy then
// hashes what it writes as it goes).
int fs_hash_behind_start(int handle);
// The copy has written the first written bytes of the target.
void fs_hash_behind_advance(std::uint64_t written);
// Waits until every byte written is hashed: its digest and count, or the
// read error. Ends the hashing, as fs_hash_behind_stop does.
int fs_hash_behind_finish(Sha256Digest &digest, std::uint64_t &bytes);
// Stops the hashing, whether or not it is complete, and waits for it.
void fs_hash_behind_stop();

// A second reader on a thread of its own (started at the first use and
// kept, taking no signals) hashes the files that a copy is about to copy,
// ahead of it, so that hashing and copying overlap. It opens each file
// itself, by the host path the copy will open, and keeps it open for the
// copy to take.
//
// Gives the reader the copy's files in their order ("" for one not to be
// hashed), after stopping any earlier list: 0, or the error that kept the
// thread from starting (the copy then hashes as it goes).
int fs_hash_ahead(const std::vector<std::string> &hosts);
// Tells the reader that the copy has come to file index, and waits up to
// timeout_ms for its digest; true once the reader is done with it.
bool fs_hash_ahead_wait(std::size_t index, int timeout_ms);
struct FsStamp;
// The reader's own handle of file index, when it is done with the file and
// kept it open, taken by the copy in place of opening the file again: true,
// with handle (or the error of taking it, as of an opening) and its stamp
// as fs_open_host_read gives it; false when the copy must open the file.
bool fs_hash_ahead_open(std::size_t index, int &handle, FsStamp &stamp);
// Once the reader is done with file index: its digest and size when the
// file it hashed is the file the copy has open as handle (opened is its
// stamp: the same device, inode, size and times, so unchanged since); else
// the handle is hashed now, to opened's size. 0, or the read error.
int fs_hash_ahead_take(std::size_t index, int handle, const FsStamp &opened, Sha256Digest &digest,
                       std::uint64_t &bytes);
// Stops the reader and waits until it holds no file; the list is gone.
void fs_hash_ahead_stop();

// --check: every file the manifest lists, hashed and compared.
enum ManifestFault { MANIFEST_MISSING, MANIFEST_DAMAGED, MANIFEST_CANNOT_READ };
struct ManifestProblem {
    const ManifestEntry *entry;
    ManifestFault fault;
};
std::vector<ManifestProblem> manifest_verify_all();
