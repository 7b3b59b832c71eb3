// One-file distributions (.run): this program's own bytes, then the
// distribution's files (each stored or compressed with zstd on its own, so
// that any one can be read without the others), then an index of them, then
// a fixed-size trailer at the very end that locates the rest. Whether a
// file carries a payload is told from its last bytes alone.
//
// The trailer, little-endian, TRAILER_SIZE bytes:
//   u64 payload offset (the installer's size), u64 index offset, u64 index
//   size, the index's SHA-256 (32 bytes), u32 format version, u32 0, and
//   the magic "KSTVRUN1" as the file's last 8 bytes.
// The index:
//   "KSTVIDX1", u64 date (SOURCE_DATE_EPOCH, else the newest mtime packed),
//   u16 length and bytes of the product's name, and of the packing
//   installer's name and version, u32 count, then per entry,
//   in strictly increasing byte order of names: u16 length and bytes of the
//   name ("bin/tool"), u8 kind, u8 compression, u32 mode (permission bits),
//   i64 mtime seconds, u32 nanoseconds, u64 size, u64 stored size, u64
//   offset from the payload's start, the SHA-256 of the contents (of a
//   link: of its target, which is its contents).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"

constexpr std::size_t PAYLOAD_TRAILER_SIZE = 72;
constexpr char PAYLOAD_MAGIC[] = "KSTVRUN1";
constexpr char PAYLOAD_INDEX_MAGIC[] = "KSTVIDX1";
constexpr std::uint32_t PAYLOAD_VERSION = 1;

enum PayloadKind : std::uint8_t { PAYLOAD_FILE = 0, PAYLOAD_DIR = 1, PAYLOAD_LINK = 2 };
enum PayloadCompression : std::uint8_t { PAYLOAD_STORED = 0, PAYLOAD_ZSTD = 1 };

struct PayloadEntry {
    std::string name;
    PayloadKind kind = PAYLOAD_FILE;
    PayloadCompression compression = PAYLOAD_STORED;
    std::uint32_t mode = 0;
    std::int64_t mtime = 0;
    std::uint32_t mtime_nsec = 0;
    std::uint64_t size = 0;
    std::uint64_t stored_size = 0;
    std::uint64_t offset = 0;
    Sha256Digest sha256{};
};

struct PayloadIndex {
    std::uint64_t date = 0;
    std::string product;
    std::string installer;  // the name and version of the program that packed it
    std::vector<PayloadEntry> entries;
};

struct PayloadTrailer {
    std::uint64_t payload_offset = 0;
    std::uint64_t index_offset = 0;
    std::uint64_t index_size = 0;
    Sha256Digest index_sha256{};
};

// --- the formats, pure (payload.cpp) ---
std::string payload_trailer_bytes(const PayloadTrailer &trailer);
// Reads the last PAYLOAD_TRAILER_SIZE bytes of a file of file_size bytes:
// "" when they are a trailer whose parts fit the file in order, else why not.
std::string payload_parse_trailer(std::string_view bytes, std::uint64_t file_size, PayloadTrailer &trailer);
std::string payload_index_bytes(const PayloadIndex &index);
// Reads an index over a payload of payload_size bytes: "" or why not. Names
// are relative paths without ".", ".." or empty steps, in strictly
// increasing order, each below a directory of the index; every entry's
// bytes lie inside the payload; links point inside the payload.
std::string payload_parse_index(std::string_view bytes, std::uint64_t payload_size, PayloadIndex &index);
// Whether a link's target, from the directory that holds link, stays
// inside the payload (relative, never climbing above its top).
bool payload_link_inside(const std::string &link, const std::string &target);

// --- a .run on disk (payload.cpp) ---
struct Payload {
    int handle = -1;
    std::uint64_t file_size = 0;
    PayloadTrailer trailer;
    PayloadIndex index;
};
enum PayloadOpen { PAYLOAD_NONE, PAYLOAD_OK, PAYLOAD_DAMAGED, PAYLOAD_UNREADABLE };
// Opens host and reads its trailer and index, checked: PAYLOAD_NONE when it
// has no trailer; PAYLOAD_DAMAGED (why says how) when the trailer or index
// is not whole. own_program: host is the running program, whose bytes past
// its ELF image must be exactly a payload (else DAMAGED: cut short or added
// to). The handle stays open in payload until payload_close.
PayloadOpen payload_open(const std::string &host, bool own_program, Payload &payload, std::string &why);
void payload_close(Payload &payload);
// Whether host ends in a payload's magic, or is a program with bytes after
// its image (a .run cut short or added to): a cheap look at a few bytes.
bool payload_file_looks_packed(const std::string &host);
// The bytes of a regular file or link entry, unpacked in pieces of at most
// 1 MiB to sink, and checked against its SHA-256 at the end: 0, -EBADMSG
// when the contents are not those indexed, or the read error.
int payload_read_entry(const Payload &payload, const PayloadEntry &entry,
                       const std::function<void(const char *, std::size_t)> &sink);
// Unpacks every entry below host_dir, which must be an empty directory
// (-ENOTEMPTY otherwise): each step made relative to its directory's
// handle, never following a link, files with their modes and times. 0, or
// the error with failed naming the entry; the directory is then left
// empty, as it was.
int payload_extract(const Payload &payload, const std::string &host_dir, std::string &failed);

// Makes drive the payload, which it takes over (payload is left closed),
// read in place until fs_unmap_payload or drives_reset.
void fs_map_payload(int drive, Payload &payload);
void fs_unmap_payload();

// The directory relative (steps joined by "/", "" for top itself) below
// the directory handle top, walked one step at a time and never through a
// link: its handle, or the error.
int fs_open_dir_beneath(int top, const std::string &relative);

// --- packing (payload_pack.cpp) ---
struct PackResult {
    int error = 0;         // 0, or the error of what failed
    std::string culprit;   // the file that failed (a path below the directory), when one did
    std::string why;       // what was wrong with it, when not a system error
    bool wrote_manifest = false;
    PayloadIndex index;
};
// Packs the directory host_dir after the installer program_host (its
// payload-less part, when it carries one) into out_host, through a
// temporary file renamed at the end, made executable. zstd: compress each
// file at level. SHA256SUMS must match the files; without one it is
// written first. date: the packing date to record (0: the newest mtime).
// installer: the program's name and version, for the index.
PackResult payload_pack(const std::string &host_dir, const std::string &out_host, const std::string &program_host,
                        bool zstd, int level, std::uint64_t date, const std::string &installer);
