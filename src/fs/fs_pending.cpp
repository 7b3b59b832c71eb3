// Files written whole: a temporary file beside the target, put in place by
// one link or rename once the data, the permission bits and the times are
// complete. Every step
// works in the target's directory, opened once. The temporary file has no
// name while it is written where the file system allows (O_TMPFILE): a new
// target gets it by one link under its own name, which fails rather than
// replace a file made there meanwhile; one that replaces a file is linked
// in under a hidden name only to be renamed. Elsewhere it is made under
// such a name at once. A fatal signal removes a named one through the
// registry of temporary files below.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/signals.h"
#include "fs/fs.h"
#include "fs/fs_internal.h"
#include "fs/journal.h"

namespace {

// The temporary files that exist now, for the signal handlers, as one
// registry: the file being written and a kept copy being made beside it.
// A handler may read the atomics (lock-free) and call unlinkat, nothing
// more; a slot's name is written while the slot is not in use and
// published by its directory, withdrawn first.
struct TempSlot {
    std::atomic<int> dir{-1};  // -1: not in use
    char name[NAME_MAX + 1] = {};
};
constexpr int TEMP_SLOTS = 8;
TempSlot temp_slots[TEMP_SLOTS];

// The slot of the file being written (-1 when none).
int pending_slot = -1;

void publish_temp(int dir, const std::string &name) {
    if (pending_slot >= 0)
        temp_unregister(pending_slot);
    pending_slot = temp_register(dir, name);
}

void forget_temp() {
    if (pending_slot >= 0)
        temp_unregister(pending_slot);
    pending_slot = -1;
}

void close_if_open(int &fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Names tried before giving up; each is 64 random bits, so only a name
// taken by chance is passed over.
constexpr int NAME_TRIES = 100;

// An unnamed file can be linked in only through /proc/self/fd, or with a
// privilege: without either it would be lost at the end.
bool can_link_unnamed() {
    static const bool can = ::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

// Gives the unnamed file fd the name name in dir.
int link_unnamed(int fd, int dir, const std::string &name) {
    if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : -errno;
}

// Lets go of the target's directory: closed unless lent.
void release_dir(FsPending &pending) {
    if (!pending.dir_shared)
        close_if_open(pending.dir);
    pending.dir = -1;
    pending.dir_shared = false;
}

// Removes the file that fs_finish linked in under a new target's name,
// when that name still leads to it.
void unlink_placed(FsPending &pending) {
    struct stat named;
    if (::fstatat(pending.dir, pending.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        static_cast<unsigned long long>(named.st_dev) == pending.written.device &&
        static_cast<unsigned long long>(named.st_ino) == pending.written.inode)
        ::unlinkat(pending.dir, pending.name.c_str(), 0);
    pending.placed = false;
}

// Errors of an O_TMPFILE open that mean only "not here": a file system or
// a system without unnamed files.
bool unnamed_unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// An existing target old must be an ordinary file other than the source,
// that may be written and that no other program holds locked. The lock
// must be on the file found, not on one put in its place meanwhile.
int lock_existing(FsPending &pending, const struct stat &old, const FsStamp *source) {
    bool itself = source && source->valid && source->device == static_cast<unsigned long long>(old.st_dev) &&
                  source->inode == static_cast<unsigned long long>(old.st_ino);
    if (!S_ISREG(old.st_mode) || itself)
        return -EINVAL;
    int lock = fs_fault(FS_OP_OPEN) ? -errno : open_target_locked(pending.dir, pending.name, true);
    struct stat now;
    if (lock >= 0 && (::fstat(lock, &now) != 0 || now.st_dev != old.st_dev || now.st_ino != old.st_ino)) {
        ::close(lock);
        lock = -EAGAIN;
    }
    if (lock < 0)
        return lock;
    pending.lock = lock;
    return 0;
}

// A file that replaces another keeps its owner where the system lets us,
// and (without a source's bits) its permission bits.
// Once the file is closed, through its temporary name.
void keep_owner_and_bits(const FsPending &pending, const struct stat &old) {
    bool open = pending.handle >= 0;
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
        (void)!(open ? ::fchown(pending.handle, old.st_uid, old.st_gid)
                     : ::fchownat(pending.dir, pending.temp.c_str(), old.st_uid, old.st_gid, AT_SYMLINK_NOFOLLOW));
    if (pending.keeps_bits && !fs_fault(FS_OP_MODE))
        open ? ::fchmod(pending.handle, old.st_mode & 0777)
             : ::fchmodat(pending.dir, pending.temp.c_str(), old.st_mode & 0777, 0);
}

// The name of a new target was taken after it was looked up (by another
// program, or since the directory's listing was read): the file there is
// replaced as it would have been had it been found then, locked and, with
// a journal, kept. 0; -ENOENT when the name is free again; or the error
// that forbids replacing what is there (a link is not followed now).
int adopt_existing(FsPending &pending) {
    struct stat old;
    if (::fstatat(pending.dir, pending.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0)
        return -errno;
    if (int error = lock_existing(pending, old, nullptr))
        return error;
    pending.fresh = false;
    keep_owner_and_bits(pending, old);
    return 0;
}

}  // namespace

// The prefix (".install-...") keeps the name out of every search. Where
// the system gives no random bytes, the clock, the process and a counter
// are mixed instead.
std::string random_hidden_name(const char *prefix) {
    unsigned long long bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        static unsigned long long counter = 0;
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        bits = static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(now.tv_sec) << 30) ^
               (static_cast<unsigned long long>(::getpid()) << 40) ^ ++counter * 0x9E3779B97F4A7C15ull;
        // splitmix64's finish, so that near inputs give far names
        bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9ull;
        bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBull;
        bits ^= bits >> 31;
    }
    static const char HEX[] = "0123456789abcdef";
    std::string name = prefix;
    for (int shift = 60; shift >= 0; shift -= 4)
        name += HEX[(bits >> shift) & 0xF];
    return name;
}

int rename_no_replace(int dir, const char *from, const char *to) {
    if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -errno;
    if (::linkat(dir, from, dir, to, 0) != 0)
        return -errno;
    ::unlinkat(dir, from, 0);
    return 0;
}

// The parent directory of a target's host path.
static std::string dir_of(const std::string &target) {
    std::size_t slash = target.rfind('/');
    return slash == 0 ? "/" : target.substr(0, slash);
}

int fs_create_temp(const std::string &path, FsPending &pending, const FsStamp *source) {
    fs_discard(pending);
    ResolvedPath resolved;
    if (path.empty())
        return -ENOENT;
    if (int error = fs_resolve(path, resolved))
        return error;
    return fs_create_temp_host(resolved.host, pending, source);
}

int fs_create_temp_host(const std::string &host, FsPending &pending, const FsStamp *source) {
    fs_discard(pending);
    if (host.empty())
        return -ENOENT;
    // A link to a file is followed where that is safe, so that the file it
    // names is replaced and the link stays.
    FsTarget target;
    if (int error = open_target(host, target))
        return error;
    pending.dir = target.dir;
    pending.dir_shared = target.dir_shared;
    pending.name = target.name;
    pending.target = target.host;
    target.dir = -1;  // pending owns it now
    // The journal records the directory's times before anything is made
    // in it; a target it cannot name is not written.
    if (int error = journal_before_change_in(pending.target)) {
        fs_discard(pending);
        return error;
    }
    const struct stat &old = target.st;
    bool exists = target.exists;
    pending.fresh = !exists;
    if (exists) {
        if (int error = lock_existing(pending, old, source)) {
            fs_discard(pending);
            return error;
        }
    }
    // The system takes the umask off the bits given at creation.
    int mode = source && source->valid ? source->mode : -1;
    pending.keeps_bits = mode < 0;
    mode_t create_mode = mode >= 0 ? static_cast<mode_t>(mode & 0777) : 0666;
    if (pending.keeps_bits && exists)
        create_mode = 0600;
    int fd = -EOPNOTSUPP;
    if (can_link_unnamed() && !fs_fault_unnamed_refused()) {
        fd = fs_fault(FS_OP_OPEN) ? -1 : ::openat(pending.dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, create_mode);
        if (fd < 0)
            fd = -errno;
    }
    if (fd >= 0) {
        pending.handle = fd;
        pending.unnamed = true;
    } else if (unnamed_unsupported(-fd)) {
        // Made and noted for the signal handlers as one step: a signal in
        // between would leave a file that nobody removes.
        FatalSignalsHeld held;
        std::string temp;
        fd = -EEXIST;
        for (int attempt = 0; fd == -EEXIST && attempt < NAME_TRIES; ++attempt) {
            temp = random_hidden_name(".install-");
            if (int error = journal_before_temp(dir_of(pending.target), temp))
                fd = error;
            else if (fs_fault(FS_OP_OPEN))
                fd = -errno;
            else if ((fd = ::openat(pending.dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    create_mode)) < 0)
                fd = -errno;
        }
        if (fd >= 0) {
            pending.handle = fd;
            pending.temp = temp;
            publish_temp(pending.dir, temp);
        }
    }
    if (fd < 0) {
        fs_discard(pending);
        return fd;
    }
    if (exists)
        keep_owner_and_bits(pending, old);
    return fd;
}

int fs_finish(FsPending &pending) {
    if (pending.handle < 0)
        return -EBADF;
    // What the journal records of the file: complete now, bits and times
    // included.
    bool journal = journal_active();
    if (journal)
        fs_stamp(pending.handle, pending.written);
    // An unnamed file gets its name now: a new target's own, else a hidden
    // one to be renamed over the target; a signal from here on finds it as
    // a named one. The journal's record of the file comes first, naming it.
    if (pending.unnamed) {
        int linked = -EEXIST;
        // Under a new target's own name the file is nothing the signal
        // handlers must remove: a signal before the link leaves no file, one
        // after it a complete one, which the journal's undo finds by its
        // record.
        if (pending.fresh) {
            linked = journal_before_file(pending, "");
            for (int attempt = 0; linked == 0; ++attempt) {
                linked = fs_fault(FS_OP_LINK) ? -errno : link_unnamed(pending.handle, pending.dir, pending.name);
                if (linked != -EEXIST)
                    break;
                // Taken meanwhile: replaced through a hidden name below;
                // free again, linked again. What may not be replaced is
                // refused by fs_commit, as a target found at the start
                // would have been by fs_create_temp.
                linked = adopt_existing(pending);
                if (linked == -ENOENT && attempt < NAME_TRIES) {
                    linked = 0;
                } else if (linked == 0) {
                    linked = -EEXIST;
                } else {
                    pending.refused = linked;
                    close_if_open(pending.handle);
                    return 0;
                }
            }
            pending.placed = linked == 0;
        }
        if (!pending.placed) {
            FatalSignalsHeld held;
            std::string temp;
            for (int attempt = 0; linked == -EEXIST && attempt < NAME_TRIES; ++attempt) {
                temp = random_hidden_name(".install-");
                linked = journal_before_file(pending, temp);
                if (linked == 0)
                    linked = fs_fault(FS_OP_LINK) ? -errno : link_unnamed(pending.handle, pending.dir, temp);
            }
            if (linked != 0) {
                fs_discard(pending);
                return is_disk_full(-linked) ? -ENOSPC : linked;
            }
            pending.temp = temp;
            publish_temp(pending.dir, temp);
        }
        pending.unnamed = false;
    } else if (journal) {
        if (int error = journal_before_file(pending, pending.temp)) {
            fs_discard(pending);
            return error;
        }
    }
    // The file to take back should closing it fail.
    if (pending.placed && !journal)
        fs_stamp(pending.handle, pending.written);
    // Some file systems report a write that failed only when the file is
    // closed.
    bool fault = fs_fault(FS_OP_CLOSE);
    int error = fault ? errno : 0;
    if (::close(pending.handle) != 0 && !fault)
        error = errno;
    pending.handle = -1;
    // EINTR: the file is closed all the same. A file that has its name
    // already goes again, as a new target leaves nothing behind.
    if (error != 0 && error != EINTR) {
        if (pending.placed)
            unlink_placed(pending);
        fs_discard(pending);
        return is_disk_full(error) ? -ENOSPC : -error;
    }
    return 0;
}

int fs_commit(FsPending &pending) {
    if (int refused = pending.refused) {
        fs_discard(pending);
        return refused;
    }
    if (pending.handle >= 0 || (pending.temp.empty() && !pending.placed))
        return -EBADF;
    if (pending.placed) {
        (void)journal_note_written(pending);  // a failure stops the run's next change
        release_dir(pending);
        dir_index_added(pending.target);
        pending = FsPending{};
        return 0;
    }
    // A new target's name is taken only if still free: a file another
    // program made there meanwhile is replaced as one found at the start
    // would have been (locked and, with a journal, kept), as the link of
    // an unnamed file does.
    for (int attempt = 0; pending.fresh; ++attempt) {
        FatalSignalsHeld held;
        int placed = fs_fault(FS_OP_RENAME) ? -errno
                                             : rename_no_replace(pending.dir, pending.temp.c_str(), pending.name.c_str());
        if (placed == 0) {
            forget_temp();
            (void)journal_note_written(pending);  // a failure stops the run's next change
            release_dir(pending);
            dir_index_added(pending.target);
            pending = FsPending{};
            return 0;
        }
        int error = placed == -EEXIST ? adopt_existing(pending) : placed;
        if (error == -ENOENT && attempt < NAME_TRIES)
            continue;
        if (error == 0)
            error = journal_before_file(pending, pending.temp);
        if (error != 0) {
            fs_discard(pending);
            return error;
        }
    }
    if (int error = journal_keep_old(pending)) {
        fs_discard(pending);
        return error;
    }
    FatalSignalsHeld held;
    if (fs_fault(FS_OP_RENAME) ||
        ::renameat(pending.dir, pending.temp.c_str(), pending.dir, pending.name.c_str()) != 0) {
        int error = errno;
        fs_discard(pending);
        return -error;
    }
    forget_temp();
    close_if_open(pending.lock);
    (void)journal_note_written(pending);  // a failure stops the run's next change
    release_dir(pending);
    dir_index_added(pending.target);
    pending = FsPending{};
    return 0;
}

void fs_discard(FsPending &pending) {
    close_if_open(pending.handle);
    if (!pending.temp.empty()) {
        FatalSignalsHeld held;
        ::unlinkat(pending.dir, pending.temp.c_str(), 0);
        forget_temp();
    }
    close_if_open(pending.lock);
    release_dir(pending);
    pending = FsPending{};
}

void stamp_from_stat(const struct stat &st, FsStamp &stamp) {
    stamp.valid = true;
    stamp.regular = S_ISREG(st.st_mode);
    stamp.mode = st.st_mode & 0777;
    stamp.size = static_cast<unsigned long long>(st.st_size);
    stamp.device = static_cast<unsigned long long>(st.st_dev);
    stamp.inode = static_cast<unsigned long long>(st.st_ino);
    stamp.allocated = static_cast<unsigned long long>(st.st_blocks) * 512;
    stamp.links = static_cast<unsigned long>(st.st_nlink);
    stamp.atime = st.st_atim;
    stamp.mtime = st.st_mtim;
    stamp.ctime = st.st_ctim;
}

int fs_stamp(int handle, FsStamp &stamp) {
    int result;
    if (payload_stamp(handle, stamp, result))
        return result;
    struct stat st;
    stamp = FsStamp{};
    if (::fstat(handle, &st) != 0)
        return -errno;
    stamp_from_stat(st, stamp);
    return 0;
}

void fs_apply_stamp(int handle, const FsStamp &stamp) {
    if (!stamp.valid)
        return;
    struct timespec times[2] = {stamp.atime, stamp.mtime};
    if (!fs_fault(FS_OP_TIMES))
        ::futimens(handle, times);
}

int temp_register(int dir, const std::string &name) {
    if (name.size() > NAME_MAX)
        return -1;
    for (int i = 0; i < TEMP_SLOTS; ++i) {
        TempSlot &slot = temp_slots[i];
        if (slot.dir.load() != -1)
            continue;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.dir.store(dir);
        return i;
    }
    return -1;
}

void temp_unregister(int slot) {
    if (slot >= 0 && slot < TEMP_SLOTS)
        temp_slots[slot].dir.store(-1);
}

void fs_signal_remove_temp() {
    for (TempSlot &slot : temp_slots) {
        int dir = slot.dir.exchange(-1);
        if (dir != -1)
            ::unlinkat(dir, slot.name, 0);
    }
}
