// Files written whole: a temporary name beside the target, one rename once
// the data, the permission bits and the times are complete. Every step
// works in the target's directory, opened once. A fatal signal removes the
// temporary file through the directory and name kept for it below.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/signals.h"
#include "fs/fs.h"
#include "fs/fs_internal.h"

namespace {

// The temporary file being written, for the signal handlers: they may read
// the atomics (lock-free) and call unlinkat, nothing more. The name is
// published last and withdrawn first.
std::string signal_temp_storage;
std::atomic<int> signal_temp_dir{-1};
std::atomic<const char *> signal_temp_name{nullptr};

void publish_temp(int dir, const std::string &name) {
    signal_temp_name.store(nullptr);
    signal_temp_storage = name;
    signal_temp_dir.store(dir);
    signal_temp_name.store(signal_temp_storage.c_str());
}

void forget_temp() { signal_temp_name.store(nullptr); }

void close_if_open(int &fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

int fs_create_temp(const std::string &path, FsPending &pending, int mode) {
    fs_discard(pending);
    ResolvedPath resolved;
    if (path.empty())
        return -ENOENT;
    if (!fs_resolve(path, resolved))
        return -ENXIO;
    // A link to a file is followed where that is safe, so that the file it
    // names is replaced and the link stays.
    FsTarget target;
    if (int error = open_target(resolved.host, target))
        return error;
    pending.dir = target.dir;
    pending.name = target.name;
    pending.target = target.host;
    target.dir = -1;  // pending owns it now
    const struct stat &old = target.st;
    bool exists = target.exists;
    // An existing target must be an ordinary file that may be written and
    // that no other program holds locked. The lock must be on the file
    // found, not on one put in its place meanwhile.
    if (exists) {
        if (!S_ISREG(old.st_mode)) {
            fs_discard(pending);
            return -EINVAL;
        }
        int lock = fs_fault(FS_OP_OPEN) ? -errno : open_target_locked(pending.dir, pending.name, true);
        struct stat now;
        if (lock >= 0 && (::fstat(lock, &now) != 0 || now.st_dev != old.st_dev || now.st_ino != old.st_ino)) {
            ::close(lock);
            lock = -EAGAIN;
        }
        if (lock < 0) {
            fs_discard(pending);
            return lock;
        }
        pending.lock = lock;
    }
    // The system takes the umask off the bits given at creation.
    bool keep_old_bits = mode < 0 && exists;
    mode_t create_mode = mode >= 0 ? static_cast<mode_t>(mode & 0777) : 0666;
    if (keep_old_bits)
        create_mode = 0600;
    // The process id makes names unique among installers; a name taken
    // anyway (a forked process) is passed over.
    static const std::string process = std::to_string(::getpid());
    static unsigned serial = 0;
    // Made and noted for the signal handlers as one step: a signal in
    // between would leave a file that nobody removes.
    FatalSignalsHeld held;
    int fd = -EEXIST;
    std::string temp;
    for (int attempt = 0; fd == -EEXIST && attempt < 100; ++attempt) {
        temp = ".install-" + process + "-" + std::to_string(++serial);
        if (fs_fault(FS_OP_OPEN)) {
            fd = -errno;
            break;
        }
        fd = ::openat(pending.dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
        if (fd < 0)
            fd = -errno;
    }
    if (fd < 0) {
        fs_discard(pending);
        return fd;
    }
    pending.handle = fd;
    pending.temp = temp;
    publish_temp(pending.dir, temp);
    // A file that replaces another keeps its owner where the system lets
    // us, and (for write) its permission bits.
    if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        (void)!::fchown(fd, old.st_uid, old.st_gid);
    if (keep_old_bits && !fs_fault(FS_OP_MODE))
        ::fchmod(fd, old.st_mode & 0777);
    return fd;
}

int fs_finish(FsPending &pending) {
    if (pending.handle < 0)
        return -EBADF;
    // Some file systems report a write that failed only when the file is
    // closed.
    bool fault = fs_fault(FS_OP_CLOSE);
    int error = fault ? errno : 0;
    if (::close(pending.handle) != 0 && !fault)
        error = errno;
    pending.handle = -1;
    // EINTR: the file is closed all the same.
    if (error != 0 && error != EINTR) {
        fs_discard(pending);
        return is_disk_full(error) ? -ENOSPC : -error;
    }
    return 0;
}

int fs_commit(FsPending &pending) {
    if (pending.temp.empty() || pending.handle >= 0)
        return -EBADF;
    FatalSignalsHeld held;
    if (fs_fault(FS_OP_RENAME) ||
        ::renameat(pending.dir, pending.temp.c_str(), pending.dir, pending.name.c_str()) != 0) {
        int error = errno;
        fs_discard(pending);
        return -error;
    }
    forget_temp();
    close_if_open(pending.lock);
    close_if_open(pending.dir);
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
    close_if_open(pending.dir);
    pending = FsPending{};
}

int fs_stamp(int handle, FsStamp &stamp) {
    struct stat st;
    stamp = FsStamp{};
    if (::fstat(handle, &st) != 0)
        return -errno;
    stamp.valid = true;
    stamp.regular = S_ISREG(st.st_mode);
    stamp.mode = st.st_mode & 0777;
    stamp.size = static_cast<unsigned long long>(st.st_size);
    stamp.atime = st.st_atim;
    stamp.mtime = st.st_mtim;
    return 0;
}

void fs_apply_stamp(int handle, const FsStamp &stamp) {
    if (!stamp.valid)
        return;
    struct timespec times[2] = {stamp.atime, stamp.mtime};
    if (!fs_fault(FS_OP_TIMES))
        ::futimens(handle, times);
}

void fs_signal_remove_temp() {
    const char *name = signal_temp_name.load();
    if (name)
        ::unlinkat(signal_temp_dir.load(), name, 0);
}
