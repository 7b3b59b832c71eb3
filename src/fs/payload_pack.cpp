// Packing a distribution directory into one .run file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/fs.h"
#include "fs/manifest.h"
#include "fs/payload.h"

namespace {

// Reads and raw writes move at most this many bytes at a time (1 << 20 = 1,048,576). pack_bytes
// and the installer copy each allocate one buffer of this size.
constexpr std::size_t PIECE = 1 << 20;
// The signature file is never listed in a SHA256SUMS that write_manifest generates.
constexpr char SIGNATURE_NAME[] = "SHA256SUMS.minisig";

// One entry met by walk: its name relative to host_dir, joined with '/', and its lstat result. The
// stat later decides the entry's kind, mode and time, and is the identity that open_found checks
// against.
struct Found {
    std::string name;
    struct stat st;
};

std::string joined(const std::string &dir, const std::string &name) {
    // A slash is added only when dir lacks one: joined("a/", "b") and joined("a", "b") both give
    // "a/b", while an empty dir gives "/b".
    return dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + name;
}

// Every entry below host_dir (relative names), links not followed; a
// device, FIFO or socket stops the walk with its name.
int walk(const std::string &host_dir, const std::string &prefix, std::vector<Found> &found, PackResult &result) {
    // With an empty prefix this opens host_dir itself, because joined leaves a trailing slash.
    DIR *dir = ::opendir(joined(host_dir, prefix).c_str());
    if (!dir) {
        result.culprit = prefix;
        return -errno;
    }
    // The names are gathered and the directory is closed before any recursion, so the walk holds
    // only one DIR handle at a time.
    std::vector<std::string> names;
    for (struct dirent *d; (d = ::readdir(dir));)
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
            names.push_back(d->d_name);
    ::closedir(dir);
    for (const std::string &name : names) {
        Found f;
        // Names stay relative to host_dir: "tool" under the prefix "bin" becomes "bin/tool".
        f.name = prefix.empty() ? name : prefix + "/" + name;
        // lstat records a link as the link itself, never its target, so the walk never descends
        // through a linked directory.
        if (::lstat(joined(host_dir, f.name).c_str(), &f.st) != 0) {
            result.culprit = f.name;
            return -errno;
        }
        if (!S_ISREG(f.st.st_mode) && !S_ISDIR(f.st.st_mode) && !S_ISLNK(f.st.st_mode)) {
            result.culprit = f.name;
            result.why = "a device, FIFO or socket can't be packed";
            return -EINVAL;
        }
        found.push_back(f);
        // A directory is pushed before its contents, but siblings keep readdir's order.
        // payload_pack sorts the list afterwards.
        if (S_ISDIR(f.st.st_mode))
            if (int error = walk(host_dir, f.name, found, result))
                return error;
    }
    // Returns 0 on success. On failure it returns a negative errno and result.culprit names the
    // entry.
    return 0;
}

// The file that the walk found as f, opened below top without following a
// link on the way, and only when it is still the file the walk saw: a
// name that another user swaps for a link meanwhile packs nothing else.
int open_found(int top, const Found &f) {
    // "a/b/c" splits into the directory "a/b" and the last name "c". A name with no slash passes
    // "" as its directory.
    std::size_t slash = f.name.rfind('/');
    int dir = fs_open_dir_beneath(top, slash == std::string::npos ? "" : f.name.substr(0, slash));
    if (dir < 0)
        return dir;
    std::string last = slash == std::string::npos ? f.name : f.name.substr(slash + 1);
    // With O_NOFOLLOW, a link in the last place fails to open. O_NONBLOCK keeps the open from
    // waiting when the name now holds a FIFO, which the check below then rejects.
    int fd = ::openat(dir, last.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // errno is saved here because close could overwrite it.
    int error = errno;
    ::close(dir);
    if (fd < 0)
        return -error;
    struct stat st;
    // The open file must have the same device and inode that walk's lstat saw, and must still be
    // regular. Anything else gives -ESTALE.
    if (::fstat(fd, &st) != 0 || st.st_dev != f.st.st_dev || st.st_ino != f.st.st_ino || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -ESTALE;
    }
    return fd;
}

// Writes the entry's bytes (read from source) at the end of out,
// compressed when that makes them smaller; fills in its sizes and digest.
int pack_bytes(int out, std::uint64_t &end, const std::function<long(char *, std::size_t)> &source, PayloadEntry &e,
               ZSTD_CCtx *cctx) {
    // zout exists only when compressing and uses zstd's recommended output size.
    std::vector<char> in(PIECE), zout(cctx ? ZSTD_CStreamOutSize() : 0);
    Sha256 sha;
    std::uint64_t start = end;
    e.size = 0;
    // Resetting only the session drops the previous entry's stream state but keeps parameters such
    // as the level set in payload_pack.
    if (cctx)
        ZSTD_CCtx_reset(cctx, ZSTD_reset_session_only);
    for (;;) {
        // The source signals end of input by returning 0. That final call still goes through the
        // loop once, so the zstd frame gets flushed.
        long got = source(in.data(), in.size());
        if (got < 0)
            return static_cast<int>(got);
        sha.update(in.data(), static_cast<std::size_t>(got));
        e.size += static_cast<std::uint64_t>(got);
        if (!cctx) {
            if (fs_write(out, in.data(), static_cast<std::size_t>(got)) != got)
                return -ENOSPC;
            end += static_cast<std::uint64_t>(got);
        } else {
            ZSTD_inBuffer input{in.data(), static_cast<std::size_t>(got), 0};
            // When the read returns 0, ZSTD_e_end is used, so each compressed entry ends in one
            // complete frame, even an empty one.
            ZSTD_EndDirective mode = got == 0 ? ZSTD_e_end : ZSTD_e_continue;
            std::size_t left;
            // With ZSTD_e_continue, the loop repeats until zstd has consumed the whole input. With
            // ZSTD_e_end, it repeats until zstd reports nothing left to flush (left == 0).
            do {
                ZSTD_outBuffer output{zout.data(), zout.size(), 0};
                left = ZSTD_compressStream2(cctx, &output, &input, mode);
                // Any zstd error is reported as -ENOMEM.
                if (ZSTD_isError(left))
                    return -ENOMEM;
                if (fs_write(out, zout.data(), output.pos) != static_cast<long>(output.pos))
                    return -ENOSPC;
                end += output.pos;
            } while (mode == ZSTD_e_end ? left != 0 : input.pos < input.size);
        }
        if (got == 0)
            break;
    }
    e.sha256 = sha.finish();
    e.offset = start;
    // stored_size is what was actually written. A 3,145,728-byte file that compresses to 1,048,576
    // bytes gets size 3145728 and stored_size 1048576. The offset is counted from wherever end
    // starts.
    e.stored_size = end - start;
    e.compression = cctx ? PAYLOAD_ZSTD : PAYLOAD_STORED;
    return 0;
}

// The newest modification time of the entries, in seconds.
std::uint64_t newest_mtime(const std::vector<Found> &found) {
    // Starting at 0 means an empty list, or only times before the epoch, yields 0.
    std::int64_t newest = 0;
    for (const Found &f : found)
        newest = std::max<std::int64_t>(newest, f.st.st_mtim.tv_sec);
    return static_cast<std::uint64_t>(newest);
}

// Writes the directory's SHA256SUMS, listing every file in name order,
// before anything is packed, and adds it to found. Its time is the packing
// date and its mode 0644, so that packing again gives the same bytes.
int write_manifest(const std::string &host_dir, std::vector<Found> &found, std::uint64_t date, PackResult &result) {
    std::string sums;
    for (const Found &f : found) {
        // Only regular files are listed; directories, links and the signature are skipped. found
        // is already sorted here, so the lines come out in name order.
        if (!S_ISREG(f.st.st_mode) || f.name == SIGNATURE_NAME)
            continue;
        int handle = fs_open_host_read(joined(host_dir, f.name));
        Sha256Digest digest;
        std::uint64_t bytes = 0;
        // A failed open passes its negative handle on as the error.
        int error = handle < 0 ? handle : fs_hash_file(handle, digest, bytes);
        if (handle >= 0)
            fs_close(handle);
        if (error != 0) {
            result.culprit = f.name;
            return error;
        }
        sums += sha256_hex(digest) + "  " + f.name + "\n";
    }
    FsStamp stamp;
    stamp.valid = true;
    stamp.regular = true;
    stamp.mode = 0644;
    // A date of 0 means the newest mtime of the walked entries, so the manifest's time depends
    // only on the directory's contents.
    stamp.mtime.tv_sec = static_cast<time_t>(date ? date : newest_mtime(found));
    stamp.atime = stamp.mtime;
    FsPending pending;
    std::string host = joined(host_dir, MANIFEST_NAME);
    // The text goes to a temporary. fs_commit publishes it only after every step has succeeded;
    // otherwise fs_discard drops it.
    int handle = fs_create_temp_host(host, pending, &stamp);
    int error = handle;
    if (handle >= 0) {
        long wrote = fs_write(handle, sums.data(), sums.size());
        // A short write that carries no error code becomes -ENOSPC.
        error = wrote != static_cast<long>(sums.size()) ? (wrote < 0 ? static_cast<int>(wrote) : -ENOSPC) : 0;
        // fchmod sets 0644 explicitly, whatever mode the creation applied.
        if (error == 0 && ::fchmod(handle, 0644) != 0)
            error = -errno;
        // The stamp is applied after the write, since writing would move the mtime.
        if (error == 0)
            fs_apply_stamp(handle, stamp);
        if (error == 0)
            error = fs_finish(pending);
        if (error == 0)
            error = fs_commit(pending);
        else
            fs_discard(pending);
    }
    if (error != 0) {
        result.culprit = MANIFEST_NAME;
        return error;
    }
    Found f;
    f.name = MANIFEST_NAME;
    // The committed file is stat'ed again, so its Found carries real device, inode and mode for
    // the pack loop.
    if (::lstat(host.c_str(), &f.st) != 0) {
        result.culprit = MANIFEST_NAME;
        return -errno;
    }
    // lower_bound keeps found in the name order that payload_pack's sort established.
    found.insert(std::lower_bound(found.begin(), found.end(), f,
                                  [](const Found &a, const Found &b) { return a.name < b.name; }),
                 f);
    return 0;
}

}  // namespace

// The output file is the installer program's bytes, then each entry's bytes in name order, then
// the index, then the trailer. result.error is 0 on success; otherwise it is negative, with the
// culprit and sometimes why set.
PackResult payload_pack(const std::string &host_dir, const std::string &out_host, const std::string &program_host,
                        bool zstd, int level, std::uint64_t date, const std::string &installer) {
    PackResult result;
    std::vector<Found> found;
    if ((result.error = walk(host_dir, "", found, result)))
        return result;
    // Sorting by name fixes the order of both the manifest lines and the payload.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.name < b.name; });
    // An existing SHA256SUMS is kept as it stands and is verified after packing instead of
    // rewritten.
    bool has_manifest = std::any_of(found.begin(), found.end(), [](const Found &f) { return f.name == MANIFEST_NAME; });
    if (!has_manifest) {
        if ((result.error = write_manifest(host_dir, found, date, result)))
            return result;
        result.wrote_manifest = true;
    }

    // The installer part: the program's own bytes, without a payload it carries.
    Payload self;
    std::string why;
    PayloadOpen own = payload_open(program_host, true, self, why);
    // If the program already carries a payload, only the bytes before it are copied, so packing
    // from a .run file doesn't nest payloads. Otherwise program_size stays 0 and the whole file is
    // copied below.
    std::uint64_t program_size = own == PAYLOAD_OK ? self.trailer.payload_offset : 0;
    payload_close(self);
    int program = fs_open_host_read(program_host);
    FsStamp program_stamp;
    // Only a damaged or unreadable own payload refuses the pack. Results other than these two and
    // PAYLOAD_OK fall back to copying the whole file.
    if (own == PAYLOAD_DAMAGED || own == PAYLOAD_UNREADABLE || program < 0 || fs_stamp(program, program_stamp) < 0) {
        if (program >= 0)
            fs_close(program);
        result.error = program < 0 ? program : -EBADMSG;
        result.culprit = program_host;
        return result;
    }
    if (program_size == 0)
        program_size = program_stamp.size;

    FsStamp executable;
    executable.valid = true;
    executable.regular = true;
    executable.mode = 0755;
    FsPending pending;
    // The output is built in a temporary with mode 0755 and replaces out_host only through
    // fs_commit at the end.
    int out = fs_create_temp_host(out_host, pending, &executable);
    if (out < 0) {
        fs_close(program);
        result.error = out;
        result.culprit = out_host;
        return result;
    }
    int top = -1;
    // fail closes top, discards the temporary output and returns the result. Callers close program
    // and free cctx themselves before calling it.
    auto fail = [&](int error, const std::string &culprit) {
        if (top >= 0)
            ::close(top);
        fs_discard(pending);
        result.error = error;
        result.culprit = culprit;
        return result;
    };
    std::uint64_t end = 0;
    std::vector<char> buffer(PIECE);
    // Exactly program_size bytes are copied. A read that returns 0 before then counts as -EIO.
    for (std::uint64_t left = program_size; left > 0;) {
        long got = fs_read(program, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, PIECE)));
        if (got <= 0 || fs_write(out, buffer.data(), static_cast<std::size_t>(got)) != got) {
            fs_close(program);
            return fail(got < 0 ? static_cast<int>(got) : -EIO, program_host);
        }
        left -= static_cast<std::uint64_t>(got);
        end += static_cast<std::uint64_t>(got);
    }
    fs_close(program);
    std::uint64_t payload_offset = end;
    // With a 200,000-byte program, the first entry sits at file offset 200000 but gets e.offset 0.
    end = 0;  // offsets from the payload's start

    // top anchors every later open below host_dir, so that no link is followed along the way.
    top = ::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return fail(-errno, host_dir);
    // If ZSTD_createCCtx fails, cctx is null and every entry is stored uncompressed.
    ZSTD_CCtx *cctx = zstd ? ZSTD_createCCtx() : nullptr;
    if (cctx)
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    PayloadIndex &index = result.index;
    std::uint64_t newest = newest_mtime(found);
    for (const Found &f : found) {
        PayloadEntry e;
        e.name = f.name;
        // Keeps the permission bits plus setuid, setgid and sticky. The file type is carried by
        // kind instead.
        e.mode = f.st.st_mode & 07777;
        e.mtime = f.st.st_mtim.tv_sec;
        e.mtime_nsec = static_cast<std::uint32_t>(f.st.st_mtim.tv_nsec);
        int error = 0;
        if (S_ISDIR(f.st.st_mode)) {
            e.kind = PAYLOAD_DIR;
            // A directory has no bytes; its offset only records the current position.
            e.offset = end;
        } else if (S_ISLNK(f.st.st_mode)) {
            e.kind = PAYLOAD_LINK;
            char target[4096];
            std::size_t slash = f.name.rfind('/');
            int dir = fs_open_dir_beneath(top, slash == std::string::npos ? "" : f.name.substr(0, slash));
            ssize_t n = dir < 0 ? -1
                                : ::readlinkat(dir, slash == std::string::npos ? f.name.c_str() : f.name.c_str() + slash + 1,
                                               target, sizeof target);
            if (dir >= 0)
                ::close(dir);
            std::string text(target, n > 0 ? static_cast<std::size_t>(n) : 0);
            // An unreadable or empty link is refused with the same message as one that
            // payload_link_inside rejects.
            if (n <= 0 || !payload_link_inside(f.name, text)) {
                result.why = "a link that points outside the directory can't be packed";
                ZSTD_freeCCtx(cctx);
                return fail(-EINVAL, f.name);
            }
            std::size_t taken = 0;
            // The link's target text is stored as the entry's bytes, never compressed. The lambda
            // hands it out piece by piece and then returns 0, which ends pack_bytes.
            error = pack_bytes(out, end, [&](char *b, std::size_t n2) {
                std::size_t count = std::min(n2, text.size() - taken);
                std::memcpy(b, text.data() + taken, count);
                taken += count;
                return static_cast<long>(count);
            }, e, nullptr);
        } else {
            int source = open_found(top, f);
            // why is set only for -ESTALE; other open errors leave it empty.
            if (source == -ESTALE)
                result.why = "changed while it was packed";
            if (source < 0) {
                ZSTD_freeCCtx(cctx);
                return fail(source, f.name);
            }
            std::uint64_t start = end;
            auto reader = [&](char *b, std::size_t n) { return fs_read(source, b, n); };
            error = pack_bytes(out, end, reader, e, cctx);
            // Stored when compressing gains nothing.
            if (error == 0 && cctx && e.stored_size >= e.size) {
                end = start;
                // end is payload-relative, so the file position is payload_offset + end.
                if (::ftruncate(out, static_cast<off_t>(payload_offset + end)) != 0 ||
                    ::lseek(out, static_cast<off_t>(payload_offset + end), SEEK_SET) < 0 ||
                    ::lseek(source, 0, SEEK_SET) != 0)
                    error = -errno;
                else
                    error = pack_bytes(out, end, reader, e, nullptr);
            }
            fs_close(source);
        }
        if (error != 0) {
            ZSTD_freeCCtx(cctx);
            return fail(error, f.name);
        }
        index.entries.push_back(std::move(e));
    }

    // SHA256SUMS: checked against what was packed.
    std::string sums;
    {
        Manifest listed;
        std::vector<ManifestError> errors;
        // SHA256SUMS is read back with a cap of 1 << 30 bytes.
        if (int error = fs_read_host_file(joined(host_dir, MANIFEST_NAME), sums, std::size_t{1} << 30)) {
            ZSTD_freeCCtx(cctx);
            return fail(error, MANIFEST_NAME);
        }
        manifest_parse(sums, listed, errors);
        if (!errors.empty()) {
            // Only the first parse error is reported.
            result.why = "line " + std::to_string(errors.front().line) + ": " + errors.front().message;
            ZSTD_freeCCtx(cctx);
            return fail(-EINVAL, MANIFEST_NAME);
        }
        // Each listed name must be a PAYLOAD_FILE entry whose digest matches. Packed files that
        // the list omits are not checked here.
        for (const ManifestEntry &m : listed.entries) {
            auto at = std::find_if(index.entries.begin(), index.entries.end(),
                                   [&](const PayloadEntry &e) { return e.name == m.name; });
            if (at == index.entries.end() || at->kind != PAYLOAD_FILE || at->sha256 != m.digest) {
                result.why = at == index.entries.end() ? "is listed in SHA256SUMS but missing"
                                                       : "does not match SHA256SUMS";
                ZSTD_freeCCtx(cctx);
                return fail(-EINVAL, m.name);
            }
        }
    }
    ZSTD_freeCCtx(cctx);
    ::close(top);
    top = -1;

    // The same rule as the manifest's time: the given date, or else the newest mtime among the
    // walked entries.
    index.date = date ? date : newest;
    index.installer = installer;
    std::string base = host_dir;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // product is host_dir's last component after trailing slashes are trimmed: "/srv/dist/app//"
    // gives "app".
    index.product = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
    std::string index_bytes = payload_index_bytes(index);
    PayloadTrailer trailer;
    trailer.payload_offset = payload_offset;
    // index_offset is absolute in the file: payload_offset plus all the entries' stored bytes.
    trailer.index_offset = payload_offset + end;
    trailer.index_size = index_bytes.size();
    Sha256 sha;
    sha.update(index_bytes.data(), index_bytes.size());
    // The trailer carries the index's digest, so the index can be checked when it is read.
    trailer.index_sha256 = sha.finish();
    std::string tail = index_bytes + payload_trailer_bytes(trailer);
    if (fs_write(out, tail.data(), tail.size()) != static_cast<long>(tail.size()))
        return fail(-ENOSPC, out_host);
    // Only after the trailer is written do fs_finish and fs_commit put the file at out_host.
    if (int error = fs_finish(pending))
        return fail(error, out_host);
    if (int error = fs_commit(pending))
        return fail(error, out_host);

    return result;
}
