// A drive read in place from a one-file distribution's payload: names are
// looked up in its index (ignoring case, as on a disk), and a file opened
// there is a window on the .run (stored) or a zstd stream (compressed),
// checked against the index's SHA-256 as it is read. Nothing is unpacked.
//
// Host paths on such a drive begin with PAYLOAD_HOST_PREFIX, whose first
// byte is NUL: any system call that is given one sees an empty path and
// fails with ENOENT, so nothing outside this file can reach a file of the
// host by it, whatever the working directory holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/ascii.h"
#include "fs/fs.h"
#include "fs/fs_internal.h"
#include "fs/payload.h"

namespace {

constexpr std::size_t PIECE = 1 << 20;
constexpr int MAX_LINKS = 40;

struct PayloadDrive {
    int drive = 0;  // 0: none
    Payload payload;
    std::unordered_map<std::string, std::size_t> exact;   // name -> entry
    std::unordered_map<std::string, std::size_t> folded;  // lower-cased name -> its first entry
    struct stat run {};  // the .run itself
};
PayloadDrive pdrive;

// An open file of the payload, by the handle given out (a duplicate of the
// .run's, so that fs_close and the system count it as any other).
struct VirtualFile {
    const PayloadEntry *entry = nullptr;
    std::uint64_t pos = 0;      // of the contents, where the next read comes from
    std::uint64_t seq = 0;      // fs_read's position, which reads at offsets leave
    std::uint64_t hashed = 0;   // the contents hashed so far, from the start
    Sha256 sha;
    bool bad = false;           // the contents are not those indexed
    // zstd: the input read so far and what the last call gave, not yet handed out
    ZSTD_DCtx *dctx = nullptr;
    std::uint64_t in_at = 0;
    std::vector<char> in, out;
    std::size_t in_pos = 0, in_len = 0, out_pos = 0, out_len = 0;
    std::size_t last = 1;
    ~VirtualFile() {
        if (dctx)
            ZSTD_freeDCtx(dctx);
    }
};
std::mutex virtual_mutex;  // reads at an offset may come from a second thread
std::unordered_map<int, std::unique_ptr<VirtualFile>> virtual_files;
// Whether any is open: every read of the layer asks, and without a .run
// the answer must cost no lock.
std::atomic<bool> any_virtual{false};

VirtualFile *virtual_file(int handle) {
    if (virtual_files.empty())
        return nullptr;
    auto found = virtual_files.find(handle);
    return found == virtual_files.end() ? nullptr : found->second.get();
}

std::vector<std::string> split_name(const std::string &name) {
    std::vector<std::string> parts;
    for (std::size_t from = 0; from < name.size();) {
        std::size_t end = std::min(name.find('/', from), name.size());
        parts.push_back(name.substr(from, end - from));
        from = end + 1;
    }
    return parts;
}

std::string parent_name(const std::string &name) {
    std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? "" : name.substr(0, slash);
}

const PayloadEntry *lookup(const std::string &name, bool ignore_case) {
    auto found = pdrive.exact.find(name);
    if (found != pdrive.exact.end())
        return &pdrive.payload.index.entries[found->second];
    if (!ignore_case)
        return nullptr;
    auto folded = pdrive.folded.find(ascii_lower(name));
    return folded == pdrive.folded.end() ? nullptr : &pdrive.payload.index.entries[folded->second];
}

// The index name of a payload host path ("" for the top), false when it is none.
bool name_of_host(const std::string &host, std::string &name) {
    if (!fs_payload_host(host))
        return false;
    std::string rest = host.substr(PAYLOAD_HOST_PREFIX_SIZE);
    while (!rest.empty() && rest.front() == '/')
        rest.erase(0, 1);
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    name = rest;
    return pdrive.drive != 0;
}

std::string host_of_name(const std::string &name) {
    std::string host(PAYLOAD_HOST_PREFIX, PAYLOAD_HOST_PREFIX_SIZE);
    return name.empty() ? host : host + "/" + name;
}

void stat_of(const PayloadEntry *e, struct stat &st) {
    st = pdrive.run;
    st.st_nlink = 1;
    if (!e) {
        st.st_mode = S_IFDIR | 0555;
        st.st_size = 0;
        return;
    }
    st.st_mode = static_cast<mode_t>((e->kind == PAYLOAD_DIR ? S_IFDIR : e->kind == PAYLOAD_LINK ? S_IFLNK : S_IFREG) |
                                     (e->mode & 07777));
    st.st_size = static_cast<off_t>(e->size);
    st.st_blocks = static_cast<blkcnt_t>((e->stored_size + 511) / 512);
    st.st_mtim = {static_cast<time_t>(e->mtime), static_cast<long>(e->mtime_nsec)};
    st.st_ctim = st.st_mtim;
}

std::string link_text(const PayloadEntry &e, int &error) {
    std::string text;
    error = e.size > 4096 ? -EBADMSG
                          : payload_read_entry(pdrive.payload, e, [&](const char *b, std::size_t n) { text.append(b, n); });
    if (error == 0 && !payload_link_inside(e.name, text))
        error = -EBADMSG;
    return text;
}

// Walks parts from the top: each name as written or, missing, ignoring
// case; a link inside the payload is followed (lexically, from its
// directory), the last one too unless keep_last_link. parts gets the index
// names; the entry found (nullptr for the top or a missing name).
const PayloadEntry *walk(std::vector<std::string> &parts, bool keep_last_link, bool &missing) {
    std::vector<std::string> done;
    std::vector<std::string> todo(parts.rbegin(), parts.rend());
    const PayloadEntry *entry = nullptr;
    int links = 0;
    missing = false;
    while (!todo.empty()) {
        std::string part = std::move(todo.back());
        todo.pop_back();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!done.empty())
                done.pop_back();
            entry = done.empty() ? nullptr : lookup(host_join("", done).substr(1), false);
            continue;
        }
        if (missing) {
            done.push_back(part);
            continue;
        }
        std::string prefix = done.empty() ? "" : host_join("", done).substr(1) + "/";
        const PayloadEntry *e = lookup(prefix + part, true);
        if (!e || (entry && entry->kind != PAYLOAD_DIR)) {
            missing = true;
            entry = nullptr;
            done.push_back(part);
            continue;
        }
        std::size_t slash = e->name.rfind('/');
        std::string found = slash == std::string::npos ? e->name : e->name.substr(slash + 1);
        if (e->kind == PAYLOAD_LINK && (!todo.empty() || !keep_last_link) && links++ < MAX_LINKS) {
            int error = 0;
            std::string target = link_text(*e, error);
            if (error != 0) {
                missing = true;
                entry = nullptr;
                done.push_back(found);
                continue;
            }
            // The target's names, in front of what is still to walk.
            std::vector<std::string> steps;
            for (std::size_t from = 0; from <= target.size();) {
                std::size_t end = std::min(target.find('/', from), target.size());
                steps.push_back(target.substr(from, end - from));
                from = end + 1;
            }
            todo.insert(todo.end(), steps.rbegin(), steps.rend());
            entry = done.empty() ? nullptr : lookup(host_join("", done).substr(1), false);
            continue;
        }
        done.push_back(found);
        entry = e;
    }
    parts = std::move(done);
    return missing ? nullptr : entry;
}

// Fills the next piece of a compressed file's contents; false at its end
// or on a fault (bad set for damage, error for a read error).
bool zstd_fill(VirtualFile &f, int &error) {
    const PayloadEntry &e = *f.entry;
    f.out_pos = f.out_len = 0;
    while (f.out_len == 0) {
        if (f.in_pos == f.in_len) {
            std::uint64_t left = e.stored_size - f.in_at;
            if (left == 0) {
                if (f.last == 0)
                    return false;
                // What the frame still holds once all its input is in.
                ZSTD_inBuffer input{nullptr, 0, 0};
                ZSTD_outBuffer output{f.out.data(), f.out.size(), 0};
                f.last = ZSTD_decompressStream(f.dctx, &output, &input);
                if (ZSTD_isError(f.last) || output.pos == 0) {
                    f.bad = true;
                    return false;
                }
                f.out_len = output.pos;
                return true;
            }
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, f.in.size()));
            ssize_t got = ::pread(pdrive.payload.handle, f.in.data(), want,
                                  static_cast<off_t>(pdrive.payload.trailer.payload_offset + e.offset + f.in_at));
            if (got <= 0) {
                if (got < 0 && errno == EINTR)
                    continue;
                error = got < 0 ? -errno : 0;
                f.bad = got == 0;
                return false;
            }
            f.in_at += static_cast<std::uint64_t>(got);
            f.in_pos = 0;
            f.in_len = static_cast<std::size_t>(got);
        }
        ZSTD_inBuffer input{f.in.data(), f.in_len, f.in_pos};
        ZSTD_outBuffer output{f.out.data(), f.out.size(), 0};
        f.last = ZSTD_decompressStream(f.dctx, &output, &input);
        f.in_pos = input.pos;
        if (ZSTD_isError(f.last)) {
            f.bad = true;
            return false;
        }
        f.out_len = output.pos;
    }
    return true;
}

void restart(VirtualFile &f) {
    f.pos = f.hashed = 0;
    f.sha.finish();  // starts again
    f.bad = false;
    if (f.dctx) {
        ZSTD_DCtx_reset(f.dctx, ZSTD_reset_session_only);
        f.in_at = f.in_pos = f.in_len = f.out_pos = f.out_len = 0;
        f.last = 1;
    }
}

// Reads up to count bytes of the contents at f.pos; the count, 0 at the
// end, -EBADMSG when the contents are not those indexed.
long read_contents(VirtualFile &f, char *buffer, std::size_t count) {
    const PayloadEntry &e = *f.entry;
    long got = 0;
    if (f.bad)
        return -EBADMSG;
    if (f.pos >= e.size) {
        got = 0;
    } else if (!f.dctx) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, e.size - f.pos));
        ssize_t n;
        do
            n = ::pread(pdrive.payload.handle, buffer, want,
                        static_cast<off_t>(pdrive.payload.trailer.payload_offset + e.offset + f.pos));
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return -errno;
        if (n == 0)
            f.bad = true;
        got = n;
    } else {
        if (f.out_pos == f.out_len) {
            int error = 0;
            if (!zstd_fill(f, error) && !f.bad && error != 0)
                return error;
        }
        std::size_t n = std::min(count, f.out_len - f.out_pos);
        if (f.pos + n > e.size)
            f.bad = true;
        else {
            std::copy_n(f.out.data() + f.out_pos, n, buffer);
            f.out_pos += n;
            got = static_cast<long>(n);
        }
        if (n == 0 && !f.bad && f.pos < e.size)
            f.bad = true;
    }
    if (f.bad)
        return -EBADMSG;
    if (f.hashed == f.pos) {
        f.sha.update(buffer, static_cast<std::size_t>(got));
        f.hashed += static_cast<std::uint64_t>(got);
    }
    f.pos += static_cast<std::uint64_t>(got);
    // At the end, the whole contents must be those the index holds.
    if (f.pos == e.size && f.hashed == e.size && f.sha.finish() != e.sha256)
        f.bad = true;
    if (f.pos == e.size && f.hashed == e.size)
        f.hashed = e.size + 1;  // told once
    return f.bad ? -EBADMSG : got;
}

// Moves f to offset: a stored file at once, a compressed one by reading
// on (from the start when it is behind).
int seek_contents(VirtualFile &f, std::uint64_t offset) {
    if (offset == f.pos)
        return 0;
    if (!f.dctx) {
        f.pos = offset;
        return 0;
    }
    if (offset < f.pos)
        restart(f);
    char skip[65536];
    while (f.pos < offset) {
        long got = read_contents(f, skip, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof skip, offset - f.pos)));
        if (got <= 0)
            return got < 0 ? static_cast<int>(got) : 0;
    }
    return 0;
}

// The entries below the index directory dir, shown as below: the walk's
// order (a directory's other entries by name, then each directory, its own
// entry first and then what it holds).
int list_tree(const std::string &dir, const std::string &below, std::vector<FsTreeEntry> &entries,
              std::string &failed) {
    std::vector<const PayloadEntry *> subdirs;
    struct stat st;
    for (const PayloadEntry &e : pdrive.payload.index.entries) {
        if (parent_name(e.name) != dir)
            continue;
        if (e.kind == PAYLOAD_DIR) {
            subdirs.push_back(&e);
            continue;
        }
        FsTreeEntry entry;
        entry.kind = e.kind == PAYLOAD_LINK ? FS_TREE_LINK : FS_TREE_FILE;
        entry.path = below + (below.empty() ? "" : "/") + e.name.substr(dir.empty() ? 0 : dir.size() + 1);
        stat_of(&e, st);
        stamp_from_stat(st, entry.stamp);
        if (e.kind == PAYLOAD_LINK) {
            int error = 0;
            entry.link = link_text(e, error);
            if (error != 0) {
                failed = entry.path;
                return error;
            }
        }
        entries.push_back(std::move(entry));
    }
    for (const PayloadEntry *d : subdirs) {
        FsTreeEntry entry;
        entry.kind = FS_TREE_DIR;
        entry.path = below + (below.empty() ? "" : "/") + d->name.substr(dir.empty() ? 0 : dir.size() + 1);
        stat_of(d, st);
        stamp_from_stat(st, entry.stamp);
        std::string path = entry.path;
        entries.push_back(std::move(entry));
        if (int error = list_tree(d->name, path, entries, failed))
            return error;
    }
    return 0;
}

}  // namespace

bool fs_payload_host(const std::string &host) {
    return host.size() >= PAYLOAD_HOST_PREFIX_SIZE && host.compare(0, PAYLOAD_HOST_PREFIX_SIZE, PAYLOAD_HOST_PREFIX,
                                                                   PAYLOAD_HOST_PREFIX_SIZE) == 0;
}

std::string fs_shown_host(const std::string &host) {
    if (!fs_payload_host(host))
        return host;
    std::string name;
    name_of_host(host, name);
    return "(payload)/" + name;
}

void fs_map_payload(int drive, Payload &payload) {
    drives_ready();
    fs_unmap_payload();
    pdrive.drive = drive;
    pdrive.payload = std::move(payload);
    payload = Payload{};
    ::fstat(pdrive.payload.handle, &pdrive.run);
    const auto &entries = pdrive.payload.index.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        pdrive.exact.emplace(entries[i].name, i);
        pdrive.folded.emplace(ascii_lower(entries[i].name), i);  // the first in byte order
    }
    fs_map_drive(drive, std::string(PAYLOAD_HOST_PREFIX, PAYLOAD_HOST_PREFIX_SIZE));
}

void fs_unmap_payload() {
    Payload closing;
    {
        std::lock_guard<std::mutex> lock(virtual_mutex);
        virtual_files.clear();  // their entries go with the index
        closing = std::move(pdrive.payload);
        pdrive = PayloadDrive{};
    }
    payload_close(closing);  // fs_close, which takes the lock
}

int fs_payload_drive() { return pdrive.drive; }

int payload_resolve(std::vector<std::string> &given, ResolvedPath &out) {
    bool missing = false;
    const PayloadEntry *e = walk(given, true, missing);
    out.parts = std::move(given);
    out.host = host_of_name(out.parts.empty() ? "" : host_join("", out.parts).substr(1));
    out.looked = true;
    out.exists = !missing;
    if (!missing)
        stat_of(e, out.st);
    return 0;
}

int payload_host_stat(const std::string &host, struct stat &st, bool follow) {
    std::string name;
    if (!name_of_host(host, name))
        return -ENOENT;
    std::vector<std::string> parts = split_name(name);
    bool missing = false;
    const PayloadEntry *e = walk(parts, !follow, missing);
    if (missing)
        return -ENOENT;
    stat_of(e, st);
    return 0;
}

int fs_host_look(const std::string &host) {
    struct stat st;
    if (fs_payload_host(host))
        return payload_host_stat(host, st, false);
    return ::lstat(host.c_str(), &st) == 0 ? 0 : -errno;
}

int payload_open_host(const std::string &host, FsStamp *stamp) {
    std::string name;
    if (!name_of_host(host, name))
        return -ENOENT;
    std::vector<std::string> parts = split_name(name);
    bool missing = false;
    const PayloadEntry *e = walk(parts, false, missing);
    if (missing)
        return -ENOENT;
    if (!e || e->kind == PAYLOAD_DIR)
        return -EISDIR;
    if (e->kind != PAYLOAD_FILE)
        return -ENOENT;
    auto file = std::make_unique<VirtualFile>();
    file->entry = e;
    if (e->compression == PAYLOAD_ZSTD) {
        file->dctx = ZSTD_createDCtx();
        if (!file->dctx)
            return -ENOMEM;
        file->in.resize(std::min<std::size_t>(PIECE, ZSTD_DStreamInSize() * 4));
        file->out.resize(ZSTD_DStreamOutSize());
    }
    int fd = ::fcntl(pdrive.payload.handle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    if (stamp) {
        struct stat st;
        stat_of(e, st);
        stamp_from_stat(st, *stamp);
    }
    std::lock_guard<std::mutex> lock(virtual_mutex);
    virtual_files[fd] = std::move(file);
    any_virtual.store(true);
    return fd;
}

int payload_list(const std::string &dir_host, std::vector<std::string> &names) {
    std::string dir;
    if (!name_of_host(dir_host, dir))
        return -ENOENT;
    if (!dir.empty()) {
        const PayloadEntry *d = lookup(dir, false);
        if (!d)
            return -ENOENT;
        if (d->kind != PAYLOAD_DIR)
            return -ENOTDIR;
    }
    for (const PayloadEntry &e : pdrive.payload.index.entries)
        if (parent_name(e.name) == dir) {
            std::size_t slash = e.name.rfind('/');
            names.push_back(slash == std::string::npos ? e.name : e.name.substr(slash + 1));
        }
    return 0;
}

int payload_walk_tree(const std::string &root, std::vector<FsTreeEntry> &entries, std::string &failed) {
    failed.clear();
    std::string top;
    if (!name_of_host(root, top))
        return -ENOENT;
    struct stat st;
    if (int error = payload_host_stat(root, st, true))
        return error;
    if (!S_ISDIR(st.st_mode))
        return -ENOTDIR;
    // The top reached through links: its index name.
    std::vector<std::string> parts = split_name(top);
    bool missing = false;
    walk(parts, false, missing);
    top = parts.empty() ? "" : host_join("", parts).substr(1);
    return list_tree(top, "", entries, failed);
}

namespace {

// Runs use on the payload file behind handle, the table locked meanwhile;
// false, without a look at the table's lock, for a handle of the system's.
template <class Use>
bool with_virtual(int handle, Use use) {
    if (!any_virtual.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> lock(virtual_mutex);
    VirtualFile *f = virtual_file(handle);
    if (!f)
        return false;
    use(*f);
    return true;
}

// count bytes at offset of a payload file into buffer: the count, or an
// error (-EBADMSG for contents that are not the index's).
long read_virtual(VirtualFile &f, void *buffer, std::size_t count, std::uint64_t offset, FsOp op) {
    if (fs_fault(op))
        return -errno;
    int error = seek_contents(f, offset);
    return error != 0 ? error : read_contents(f, static_cast<char *>(buffer), count);
}

}  // namespace

bool payload_read(int handle, void *buffer, std::size_t count, long &result) {
    return with_virtual(handle, [&](VirtualFile &f) {
        result = read_virtual(f, buffer, count, f.seq, FS_OP_READ);
        if (result > 0)
            f.seq += static_cast<std::uint64_t>(result);
    });
}

bool payload_read_at(int handle, void *buffer, std::size_t count, unsigned long long offset, long &result) {
    // Reads at an offset leave the position of fs_read (seq) as it was.
    return with_virtual(handle,
                        [&](VirtualFile &f) { result = read_virtual(f, buffer, count, offset, FS_OP_READ_AT); });
}

bool payload_stamp(int handle, FsStamp &stamp, int &result) {
    return with_virtual(handle, [&](VirtualFile &f) {
        struct stat st;
        stat_of(f.entry, st);
        stamp = FsStamp{};
        stamp_from_stat(st, stamp);
        result = 0;
    });
}

bool payload_copy_range(int source, int destination, std::size_t count, long &result) {
    return with_virtual(source, [&](VirtualFile &f) {
        // A compressed file goes by reads; a stored one from its place in the
        // .run, hashed from the page cache as it goes, unless it was read out
        // of order.
        if (f.dctx || f.bad || f.hashed != f.seq || fs_fault(FS_OP_COPY)) {
            result = f.bad ? -EBADMSG : 0;
            return;
        }
        const PayloadEntry &e = *f.entry;
        f.pos = f.seq;
        std::uint64_t left = e.size - std::min(e.size, f.pos);
        if (left == 0) {
            result = 0;
            return;
        }
        loff_t at = static_cast<loff_t>(pdrive.payload.trailer.payload_offset + e.offset + f.pos);
        loff_t from = at;
        ssize_t moved = ::copy_file_range(pdrive.payload.handle, &at, destination, nullptr,
                                          static_cast<std::size_t>(std::min<std::uint64_t>(count, left)), 0);
        if (moved <= 0) {
            result = 0;  // the caller goes on with reads from where this stopped
            return;
        }
        std::vector<char> piece(std::min<std::size_t>(static_cast<std::size_t>(moved), PIECE));
        for (ssize_t done = 0; done < moved;) {
            std::size_t want = std::min(piece.size(), static_cast<std::size_t>(moved - done));
            ssize_t n = ::pread(pdrive.payload.handle, piece.data(), want, from + done);
            if (n <= 0) {
                f.bad = n == 0;
                result = n == 0 ? -EBADMSG : -errno;
                return;
            }
            f.sha.update(piece.data(), static_cast<std::size_t>(n));
            done += n;
        }
        f.pos += static_cast<std::uint64_t>(moved);
        f.seq = f.hashed = f.pos;
        if (f.pos == e.size) {
            f.hashed = e.size + 1;
            if (f.sha.finish() != e.sha256)
                f.bad = true;
        }
        result = f.bad ? -EBADMSG : static_cast<long>(moved);
    });
}

void payload_forget(int handle) {
    if (!any_virtual.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(virtual_mutex);
    virtual_files.erase(handle);
}
