// The .run formats and reading a payload in place.
#include "fs/payload.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/fs.h"

namespace {

// Size of each read from the payload in payload_read_entry: 1 << 20 = 1,048,576 bytes, so a stored
// entry reaches its sink in pieces of at most 1 MiB.
constexpr std::size_t PIECE = 1 << 20;
// A name longer than a path can be is no name.
constexpr std::size_t NAME_MAX_BYTES = 4096;

// Appends the low bytes count bytes of value, least significant first: put(out, 0x0102, 2) appends
// 0x02 then 0x01.
void put(std::string &out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads little-endian fields from bytes, failing once it runs past the end.
struct Reader {
    // The whole buffer being read; at is the index of the next unread byte and never passes its
    // size.
    std::string_view bytes;
    std::size_t at = 0;
    // Sticky: after one short read, every later get returns 0 and every take returns an empty
    // view, so a caller can read many fields and check failed once.
    bool failed = false;
    std::uint64_t get(int count) {
        // The remaining count is bytes.size() - at, which cannot wrap because at never passes the
        // size: with 10 bytes and at 8, get(4) fails.
        if (failed || bytes.size() - at < static_cast<std::size_t>(count)) {
            failed = true;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]))
                     << (8 * i);
        at += static_cast<std::size_t>(count);
        return value;
    }
    // A view into bytes, not a copy: it stays valid only while the buffer behind bytes lives.
    std::string_view take(std::size_t count) {
        if (failed || bytes.size() - at < count) {
            failed = true;
            return {};
        }
        std::string_view part = bytes.substr(at, count);
        at += count;
        return part;
    }
};

// A u16 length, then the bytes with no terminator, as payload_parse_index reads them with
// take(get(2)).
void put_name(std::string &out, const std::string &name) {
    put(out, name.size(), 2);
    out += name;
}

// A relative path of plain steps: no "", ".", ".." steps, no leading "/",
// no NUL.
bool plain_name(std::string_view name) {
    // Splits on '/' and rejects an empty step, so "a//b", "a/" and "/a" fail; "." and ".." as
    // whole steps fail, while "..a" passes.
    if (name.empty() || name.size() > NAME_MAX_BYTES || name.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = name.find('/', start);
        std::string_view step = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (step.empty() || step == "." || step == "..")
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// The directory part of an index name: "bin/tool" gives "bin", "tool" gives "" (the top).
std::string parent_of(const std::string &name) {
    std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? "" : name.substr(0, slash);
}

// The end of the ELF image of the program open as fd: past its section
// headers and every segment; 0 when it is not a 64-bit ELF file.
std::uint64_t elf_end(int fd) {
    // Reads the file header with pread at offset 0, so the handle's position is not moved.
    Elf64_Ehdr header;
    if (::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return 0;
    // Where the section header table ends: e_shoff 10000, 20 headers of 64 bytes give 11280; each
    // segment's end may push it further.
    std::uint64_t end = header.e_shoff + std::uint64_t{header.e_shnum} * header.e_shentsize;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        // The program header's offset is computed in 64 bits, so i times e_phentsize cannot wrap
        // in unsigned arithmetic.
        if (::pread(fd, &segment, sizeof segment, static_cast<off_t>(header.e_phoff + i * std::uint64_t{header.e_phentsize})) !=
            static_cast<ssize_t>(sizeof segment))
            return 0;
        end = std::max<std::uint64_t>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

// Repeats fs_read_at until count bytes are in, carrying on after short reads; a read of 0 (end of
// file) or an error gives false.
bool read_exactly(int fd, void *buffer, std::size_t count, std::uint64_t offset) {
    char *at = static_cast<char *>(buffer);
    while (count > 0) {
        long got = fs_read_at(fd, at, count, offset);
        if (got <= 0)
            return false;
        at += got;
        count -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

int fs_open_dir_beneath(int top, const std::string &relative) {
    // Works on a duplicate so that closing each step's handle never closes the caller's top; an
    // empty relative gives that duplicate back.
    int dir = ::dup(top);
    std::size_t start = 0;
    while (dir >= 0 && start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        // O_NOFOLLOW with O_DIRECTORY makes a step that is a link or not a directory fail instead
        // of being followed.
        int next = ::openat(dir, relative.substr(start, end - start).c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may change errno, so the openat's errno is kept and restored for the -errno
        // returned once the walk ends.
        int error = errno;
        ::close(dir);
        dir = next;
        errno = error;
        start = end + 1;
    }
    return dir < 0 ? -errno : dir;
}

namespace {

// The name's last step, the one created in its parent: "bin/tool" gives "tool".
std::string last_step(const std::string &name) {
    std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

// Fields in the order payload_parse_trailer reads them: 8 + 8 + 8 + 32 + 4 + 4 + 8 = 72 bytes,
// PAYLOAD_TRAILER_SIZE, with the 8 magic characters last and no NUL.
std::string payload_trailer_bytes(const PayloadTrailer &trailer) {
    std::string out;
    put(out, trailer.payload_offset, 8);
    put(out, trailer.index_offset, 8);
    put(out, trailer.index_size, 8);
    out.append(reinterpret_cast<const char *>(trailer.index_sha256.data()), trailer.index_sha256.size());
    put(out, PAYLOAD_VERSION, 4);
    put(out, 0, 4);
    out += PAYLOAD_MAGIC;
    return out;
}

// Only a 72-byte view whose last 8 bytes equal the magic is decoded; the u32 after the version is
// not read.
std::string payload_parse_trailer(std::string_view bytes, std::uint64_t file_size, PayloadTrailer &trailer) {
    if (bytes.size() != PAYLOAD_TRAILER_SIZE || bytes.substr(PAYLOAD_TRAILER_SIZE - 8) != PAYLOAD_MAGIC)
        return "no payload at its end";
    Reader in{bytes};
    trailer.payload_offset = in.get(8);
    trailer.index_offset = in.get(8);
    trailer.index_size = in.get(8);
    std::string_view digest = in.take(SHA256_SIZE);
    std::memcpy(trailer.index_sha256.data(), digest.data(), SHA256_SIZE);
    if (in.get(4) != PAYLOAD_VERSION)
        return "a payload of another format version";
    // Everything before the trailer; the index must end exactly there. For a file of 1000 bytes,
    // body is 928, so an index at 900 must be 28 bytes long.
    std::uint64_t body = file_size - PAYLOAD_TRAILER_SIZE;
    if (file_size < PAYLOAD_TRAILER_SIZE || trailer.payload_offset > trailer.index_offset ||
        trailer.index_offset > body || trailer.index_size != body - trailer.index_offset)
        return "the payload's trailer does not fit the file (cut short, or added to)";
    return "";
}

// Written in the order payload_parse_index reads it; after its name, each entry's fixed fields
// take 2 + 1 + 1 + 4 + 8 + 4 + 8 + 8 + 8 + 32 = 76 bytes, counting the name's length.
std::string payload_index_bytes(const PayloadIndex &index) {
    std::string out = PAYLOAD_INDEX_MAGIC;
    put(out, index.date, 8);
    put_name(out, index.product);
    put_name(out, index.installer);
    put(out, index.entries.size(), 4);
    for (const PayloadEntry &e : index.entries) {
        put_name(out, e.name);
        put(out, e.kind, 1);
        put(out, e.compression, 1);
        put(out, e.mode, 4);
        put(out, static_cast<std::uint64_t>(e.mtime), 8);
        put(out, e.mtime_nsec, 4);
        put(out, e.size, 8);
        put(out, e.stored_size, 8);
        put(out, e.offset, 8);
        out.append(reinterpret_cast<const char *>(e.sha256.data()), e.sha256.size());
    }
    return out;
}

// Tracks depth below the payload's top, starting at the depth of the link's directory (its count
// of '/'): for link "bin/tool", "../lib/x" stays inside, and "../../x" goes to -1 and fails.
bool payload_link_inside(const std::string &link, const std::string &target) {
    if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos)
        return false;
    long depth = static_cast<long>(std::count(link.begin(), link.end(), '/'));
    std::size_t start = 0;
    // Using <= also visits the empty step after a trailing '/', which counts as nothing, like ".".
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string::npos)
            end = target.size();
        std::string_view step = std::string_view(target).substr(start, end - start);
        if (step == "..") {
            if (--depth < 0)
                return false;
        } else if (!step.empty() && step != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

std::string payload_parse_index(std::string_view bytes, std::uint64_t payload_size, PayloadIndex &index) {
    // Cleared first, so nothing of an earlier index is left in entries.
    index = PayloadIndex{};
    Reader in{bytes};
    if (in.take(8) != PAYLOAD_INDEX_MAGIC)
        return "the index is damaged";
    index.date = in.get(8);
    index.product = std::string(in.take(in.get(2)));
    index.installer = std::string(in.take(in.get(2)));
    std::uint64_t count = in.get(4);
    // Each entry takes at least its fixed fields: a count past what the
    // bytes can hold is damage, not a reason to allocate.
    if (in.failed || count > bytes.size() / 76)
        return "the index is damaged";
    index.entries.reserve(count);
    std::vector<bool> is_dir;
    for (std::uint64_t i = 0; i < count; ++i) {
        PayloadEntry e;
        e.name = std::string(in.take(in.get(2)));
        std::uint64_t kind = in.get(1), compression = in.get(1);
        e.mode = static_cast<std::uint32_t>(in.get(4));
        e.mtime = static_cast<std::int64_t>(in.get(8));
        e.mtime_nsec = static_cast<std::uint32_t>(in.get(4));
        e.size = in.get(8);
        e.stored_size = in.get(8);
        e.offset = in.get(8);
        std::string_view digest = in.take(SHA256_SIZE);
        if (in.failed)
            return "the index is damaged";
        std::memcpy(e.sha256.data(), digest.data(), SHA256_SIZE);
        // mode keeps only permission bits (up to 07777), and nanoseconds stay below one second, as
        // timespec needs.
        if (!plain_name(e.name) || kind > PAYLOAD_LINK || compression > PAYLOAD_ZSTD || e.mode > 07777 ||
            e.mtime_nsec >= 1000000000)
            return "the index is damaged: entry " + std::to_string(i + 1);
        e.kind = static_cast<PayloadKind>(kind);
        e.compression = static_cast<PayloadCompression>(compression);
        // Strictly increasing with <, so a name seen twice is rejected as well as one out of
        // order.
        if (!index.entries.empty() && !(index.entries.back().name < e.name))
            return "the index is damaged: \"" + e.name + "\" out of order";
        // stored_size is checked against payload_size first, so payload_size - stored_size cannot
        // wrap; a link must be stored, non-empty and no longer than a name can be.
        if (e.stored_size > payload_size || e.offset > payload_size - e.stored_size ||
            (e.compression == PAYLOAD_STORED && e.stored_size != e.size) ||
            (e.kind == PAYLOAD_DIR && (e.size != 0 || e.stored_size != 0)) ||
            (e.kind == PAYLOAD_LINK && (e.compression != PAYLOAD_STORED || e.size == 0 || e.size > NAME_MAX_BYTES)))
            return "the index is damaged: \"" + e.name + "\"";
        // Sorted by bytes, a directory comes before what it holds (the
        // steps of its name are a prefix); look its entry up among those.
        std::string parent = parent_of(e.name);
        if (!parent.empty()) {
            // The entries so far are sorted, so a binary search finds the parent, which must be a
            // directory entry: "bin/tool" needs an earlier "bin" of kind PAYLOAD_DIR.
            auto found = std::lower_bound(index.entries.begin(), index.entries.end(), parent,
                                          [](const PayloadEntry &a, const std::string &n) { return a.name < n; });
            if (found == index.entries.end() || found->name != parent || found->kind != PAYLOAD_DIR)
                return "the index is damaged: \"" + e.name + "\" is not in a directory of the payload";
        }
        index.entries.push_back(std::move(e));
    }
    // Bytes left after the last entry also count as damage.
    if (in.at != bytes.size())
        return "the index is damaged";
    return "";
}

bool payload_file_looks_packed(const std::string &host) {
    // Only a file is looked into: opening a named pipe, even for a moment,
    // would take it from the reader that the script is waited for with.
    struct stat before;
    // stat comes before open so that a FIFO or device is never opened; fstat then checks that what
    // was opened is still a regular file.
    if (::stat(host.c_str(), &before) != 0 || !S_ISREG(before.st_mode))
        return false;
    // O_NONBLOCK keeps the open from blocking if the path has been swapped for a FIFO since the
    // stat.
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    char tail[8];
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::uint64_t size = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    // A look of the start-up, outside the layer's counted reads.
    bool has = regular && size >= PAYLOAD_TRAILER_SIZE &&
               ::pread(fd, tail, sizeof tail, static_cast<off_t>(size - 8)) == static_cast<ssize_t>(sizeof tail) &&
               std::memcmp(tail, PAYLOAD_MAGIC, 8) == 0;
    if (regular && !has) {
        // With no magic at the end, a 64-bit ELF file whose image ends before the file does still
        // counts, as a .run cut short or added to.
        std::uint64_t image = elf_end(fd);
        has = image != 0 && image < size;
    }
    ::close(fd);
    return has;
}

PayloadOpen payload_open(const std::string &host, bool own_program, Payload &payload, std::string &why) {
    // Resets payload, so no earlier handle or index stays in it; on PAYLOAD_UNREADABLE after the
    // open, the handle stays in payload for payload_close.
    payload_close(payload);
    int fd = fs_open_host_read(host);
    if (fd < 0) {
        why = std::strerror(-fd);
        return PAYLOAD_UNREADABLE;
    }
    payload.handle = fd;
    FsStamp stamp;
    if (fs_stamp(fd, stamp) < 0 || !stamp.regular) {
        why = "not a file";
        return PAYLOAD_UNREADABLE;
    }
    payload.file_size = static_cast<std::uint64_t>(stamp.size);
    char tail[PAYLOAD_TRAILER_SIZE];
    bool has_tail = payload.file_size >= PAYLOAD_TRAILER_SIZE &&
                    read_exactly(fd, tail, sizeof tail, payload.file_size - PAYLOAD_TRAILER_SIZE);
    why = has_tail ? payload_parse_trailer(std::string_view(tail, sizeof tail), payload.file_size, payload.trailer)
                   : "no payload at its end";
    // The magic is tested apart from why, since why may be non-empty (another version, parts that
    // do not fit) while the magic is there.
    bool magic = has_tail && std::memcmp(tail + PAYLOAD_TRAILER_SIZE - 8, PAYLOAD_MAGIC, 8) == 0;
    if (own_program) {
        // The program alone ends where its ELF image does; anything past
        // that must be a whole payload starting right there.
        std::uint64_t image = elf_end(fd);
        // No ELF image found, or an image that fills the file: the program carries no payload.
        if (image == 0 || image == payload.file_size) {
            payload_close(payload);
            return PAYLOAD_NONE;
        }
        if (why.empty() && payload.trailer.payload_offset != image)
            why = "the payload does not start where the program ends";
        if (!why.empty()) {
            why = "bytes after the program are not a whole payload (" + why + ")";
            return PAYLOAD_DAMAGED;
        }
    } else if (!magic) {
        // Another program's file: without the magic at its end, a program
        // with bytes after its image is a .run cut short or added to.
        std::uint64_t image = elf_end(fd);
        if (image != 0 && image < payload.file_size) {
            why = "bytes after the program are not a whole payload (no payload at its end)";
            return PAYLOAD_DAMAGED;
        }
        payload_close(payload);
        return PAYLOAD_NONE;
    } else if (!why.empty()) {
        return PAYLOAD_DAMAGED;
    }
    const PayloadTrailer &t = payload.trailer;
    // Caps the index at 4 GiB before allocating its buffer from a size the file itself claims.
    if (t.index_size > (std::uint64_t{1} << 32)) {
        why = "the index is damaged";
        return PAYLOAD_DAMAGED;
    }
    std::string bytes(static_cast<std::size_t>(t.index_size), '\0');
    if (!read_exactly(fd, bytes.data(), bytes.size(), t.index_offset)) {
        why = "can't read its index";
        return PAYLOAD_UNREADABLE;
    }
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    // The index is hashed and compared before parsing, so the parser sees only bytes whose digest
    // matches the trailer.
    if (sha.finish() != t.index_sha256) {
        why = "the index is damaged";
        return PAYLOAD_DAMAGED;
    }
    // The payload's size is the span from its start to the index; payload_parse_trailer has
    // already made payload_offset <= index_offset.
    why = payload_parse_index(bytes, t.index_offset - t.payload_offset, payload.index);
    return why.empty() ? PAYLOAD_OK : PAYLOAD_DAMAGED;
}

void payload_close(Payload &payload) {
    if (payload.handle >= 0)
        fs_close(payload.handle);
    payload = Payload{};
}

int payload_read_entry(const Payload &payload, const PayloadEntry &entry,
                       const std::function<void(const char *, std::size_t)> &sink) {
    // entry.offset counts from the payload's start, not from the file's start.
    std::uint64_t at = payload.trailer.payload_offset + entry.offset;
    std::uint64_t left = entry.stored_size;
    // The output buffer exists only for zstd, sized by ZSTD_DStreamOutSize; a stored entry is
    // handed to sink straight from the read buffer.
    std::vector<char> in(PIECE), out(entry.compression == PAYLOAD_ZSTD ? ZSTD_DStreamOutSize() : 0);
    ZSTD_DCtx *dctx = entry.compression == PAYLOAD_ZSTD ? ZSTD_createDCtx() : nullptr;
    if (entry.compression == PAYLOAD_ZSTD && !dctx)
        return -ENOMEM;
    Sha256 sha;
    std::uint64_t produced = 0;
    int error = 0;
    std::size_t last = 1;  // zstd: 0 once a frame is complete
    while (left > 0 && error == 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, PIECE));
        long got = fs_read_at(payload.handle, in.data(), want, at);
        if (got <= 0) {
            // A read of 0 means the file ends before stored_size bytes were read, which counts as
            // contents not matching the index.
            error = got < 0 ? static_cast<int>(got) : -EBADMSG;
            break;
        }
        at += static_cast<std::uint64_t>(got);
        left -= static_cast<std::uint64_t>(got);
        if (!dctx) {
            sha.update(in.data(), static_cast<std::size_t>(got));
            produced += static_cast<std::uint64_t>(got);
            sink(in.data(), static_cast<std::size_t>(got));
            continue;
        }
        ZSTD_inBuffer input{in.data(), static_cast<std::size_t>(got), 0};
        while (input.pos < input.size) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            last = ZSTD_decompressStream(dctx, &output, &input);
            // Output is checked against entry.size before sink is called, so sink never gets more
            // than entry.size bytes.
            if (ZSTD_isError(last) || produced + output.pos > entry.size) {
                error = -EBADMSG;
                break;
            }
            sha.update(out.data(), output.pos);
            produced += output.pos;
            sink(out.data(), output.pos);
        }
    }
    if (dctx) {
        // What the frame still holds once all its input is in.
        while (error == 0 && last != 0) {
            ZSTD_inBuffer input{nullptr, 0, 0};
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            last = ZSTD_decompressStream(dctx, &output, &input);
            if (ZSTD_isError(last) || output.pos == 0 || produced + output.pos > entry.size) {
                error = -EBADMSG;
                break;
            }
            sha.update(out.data(), output.pos);
            produced += output.pos;
            sink(out.data(), output.pos);
        }
        ZSTD_freeDCtx(dctx);
    }
    // sink has already had every piece by now; only here are the total size and SHA-256 compared,
    // so a caller must drop what it got on a non-zero return.
    if (error == 0 && (produced != entry.size || sha.finish() != entry.sha256))
        error = -EBADMSG;
    return error;
}

int payload_extract(const Payload &payload, const std::string &host_dir, std::string &failed) {
    // The emptiness test reads a dup of top, since closedir closes the descriptor it was given,
    // and top is still needed.
    int top = ::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        failed = host_dir;
        return -errno;
    }
    // Only an empty directory: nothing there can steer where a file lands.
    int probe = ::dup(top);
    DIR *listing = probe >= 0 ? ::fdopendir(probe) : nullptr;
    bool empty = listing != nullptr;
    for (struct dirent *d; listing && (d = ::readdir(listing));)
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
            empty = false;
    if (listing)
        ::closedir(listing);
    if (!empty) {
        ::close(top);
        failed = host_dir;
        return -ENOTEMPTY;
    }
    int error = 0;
    std::vector<const PayloadEntry *> dirs;
    std::vector<const PayloadEntry *> made;  // to take back on a failure
    for (const PayloadEntry &e : payload.index.entries) {
        failed = e.name;
        // The entry's directory, one step at a time from the top, never
        // through a link.
        int dir = fs_open_dir_beneath(top, parent_of(e.name));
        std::string rest = last_step(e.name);
        if (dir < 0) {
            error = dir;
            break;
        }
        if (e.kind == PAYLOAD_DIR) {
            // Directories are made 0700 and get their indexed modes only once filled, so a mode
            // without write permission cannot block making their contents.
            if (::mkdirat(dir, rest.c_str(), 0700) != 0)
                error = -errno;
            dirs.push_back(&e);
        } else if (e.kind == PAYLOAD_LINK) {
            std::string target;
            error = payload_read_entry(payload, e, [&](const char *b, std::size_t n) { target.append(b, n); });
            if (error == 0 && !payload_link_inside(e.name, target))
                error = -EBADMSG;
            if (error == 0 && ::symlinkat(target.c_str(), dir, rest.c_str()) != 0)
                error = -errno;
            struct timespec times[2] = {{e.mtime, static_cast<long>(e.mtime_nsec)}, {e.mtime, static_cast<long>(e.mtime_nsec)}};
            if (error == 0)
                ::utimensat(dir, rest.c_str(), times, AT_SYMLINK_NOFOLLOW);
        } else {
            // O_EXCL with O_NOFOLLOW makes the create fail on any name that already exists, a link
            // included; 0600 holds until fchmod sets the indexed mode.
            int fd = ::openat(dir, rest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                error = -errno;
            } else {
                error = payload_read_entry(payload, e, [&](const char *b, std::size_t n) {
                    long wrote = fs_write(fd, b, n);
                    if (error == 0 && wrote != static_cast<long>(n))
                        error = wrote < 0 ? static_cast<int>(wrote) : -ENOSPC;
                });
                struct timespec times[2] = {{e.mtime, static_cast<long>(e.mtime_nsec)},
                                            {e.mtime, static_cast<long>(e.mtime_nsec)}};
                if (error == 0 && (::fchmod(fd, static_cast<mode_t>(e.mode)) != 0 || ::futimens(fd, times) != 0))
                    error = -errno;
                if (::close(fd) != 0 && error == 0)
                    error = -errno;
                // A file that failed is unlinked at once; it is never pushed to made, so the
                // clean-up below does not see it.
                if (error != 0)
                    ::unlinkat(dir, rest.c_str(), 0);
            }
        }
        ::close(dir);
        if (error != 0)
            break;
        made.push_back(&e);
    }
    // Directories get their modes and times last, once nothing more is
    // made in them; the deepest first.
    for (auto it = dirs.rbegin(); error == 0 && it != dirs.rend(); ++it) {
        const PayloadEntry &e = **it;
        struct timespec times[2] = {{e.mtime, static_cast<long>(e.mtime_nsec)}, {e.mtime, static_cast<long>(e.mtime_nsec)}};
        int dir = fs_open_dir_beneath(top, e.name);
        if (dir < 0 || ::fchmod(dir, static_cast<mode_t>(e.mode)) != 0 || ::futimens(dir, times) != 0) {
            failed = e.name;
            error = dir < 0 ? dir : -errno;
        }
        if (dir >= 0)
            ::close(dir);
    }
    // A failure leaves the directory empty, as it was: what was made goes,
    // the deepest first.
    for (auto it = made.rbegin(); error != 0 && it != made.rend(); ++it) {
        int dir = fs_open_dir_beneath(top, parent_of((*it)->name));
        if (dir >= 0) {
            ::unlinkat(dir, last_step((*it)->name).c_str(), (*it)->kind == PAYLOAD_DIR ? AT_REMOVEDIR : 0);
            ::close(dir);
        }
    }
    ::close(top);
    // failed named the entry being worked on; it is cleared only when everything succeeded.
    if (error == 0)
        failed.clear();
    return error;
}
