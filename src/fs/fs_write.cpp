// Creating, writing and removing files, making directories and the
// directory test.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "base/ascii.h"
#include "base/sha256.h"
#include "fs/fs.h"
#include "fs/fs_internal.h"
#include "fs/paths.h"

// Exclusive lock before truncating: a file that another program holds
// locked cannot be created and keeps its contents.
int fs_create(const std::string &path) {
    ResolvedPath resolved;
    if (path.empty())
        return -ENOENT;
    if (int error = fs_resolve(path, resolved))
        return error;
    if (fs_fault(FS_OP_OPEN))
        return -errno;
    FsTarget target;
    if (int error = open_target(resolved.host, target))
        return error;
    int fd;
    if (!target.exists) {
        // A new file is empty and ordinary: nothing to check or cut.
        fd = ::openat(target.dir, target.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            fd = -errno;
        } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            ::close(fd);
            fd = -error;
        }
    } else {
        fd = open_target_locked(target.dir, target.name, false);
    }
    std::string host = target.host;
    close_target(target);
    if (fd < 0)
        return fd;
    struct stat st;
    bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Only a file with contents is cut: truncating an empty one would make
    // some file systems (ext4) write the whole new file out on close.
    if (!stated || st.st_size != 0) {
        if (::ftruncate(fd, 0) != 0) {
            // The file may keep its old contents; callers rely on nothing more.
        }
    }
    dir_index_added(host);
    return fd;
}

int fs_open_append(const std::string &host) {
    FsTarget target;
    int fd = -ENOENT;
    // A file made meanwhile under a missing name is looked at again.
    for (int attempt = 0; attempt < 2 && fd == -ENOENT; ++attempt) {
        if (int error = open_target(host, target))
            return error;
        if (target.exists && !S_ISREG(target.st.st_mode) && !S_ISFIFO(target.st.st_mode)) {
            fd = -EINVAL;
        } else {
            int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (target.exists ? 0 : O_CREAT | O_EXCL);
            fd = ::openat(target.dir, target.name.c_str(), flags, 0644);
            if (fd < 0)
                fd = errno == EEXIST ? -ENOENT : -errno;
        }
        close_target(target);
    }
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)))) {
        ::close(fd);
        fd = -EINVAL;
    }
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool is_disk_full(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

long fs_write(int handle, const void *buffer, std::size_t count) {
    const char *bytes = static_cast<const char *>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = fs_fault(FS_OP_WRITE) ? -1 : ::write(handle, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n == 0 || is_disk_full(errno)) {
            break;
        } else {
            return -errno;
        }
    }
    return static_cast<long>(done);
}

long fs_copy_range(int source, int destination, std::size_t count) {
    long result;
    if (payload_copy_range(source, destination, count, result))
        return result;
    for (;;) {
        ssize_t n = fs_fault(FS_OP_COPY) ? -1 : ::copy_file_range(source, nullptr, destination, nullptr, count, 0);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -errno;
    }
}

// Resolves a path that an operation acts on: 0, or the error for an empty
// path or an unmapped drive.
static int resolve_for_change(const std::string &path, ResolvedPath &resolved) {
    if (path.empty())
        return -ENOENT;
    int error = fs_resolve(path, resolved);
    return error == 0 && resolved.drive == fs_payload_drive() ? -EROFS : error;
}

int fs_remove(const std::string &path) {
    ResolvedPath resolved;
    if (int error = resolve_for_change(path, resolved))
        return error;
    // With a journal the file is renamed to a kept name instead, until the
    // run finishes.
    if (int error = journal_remove(resolved.host))
        return error;
    dir_index_removed(resolved.host);
    return 0;
}

// Makes a host directory (without a trailing slash) and notes it, in its
// parent reached by the safe walk.
static int make_host_dir(const std::string &host) {
    const char *name = nullptr;
    int parent = fs_walk_parent(host.c_str(), &name);
    if (parent < 0)
        return parent;
    if (int error = journal_before_mkdir(host)) {
        ::close(parent);
        return error;
    }
    if (fs_fault(FS_OP_MKDIR) || ::mkdirat(parent, name, 0777) != 0) {
        int error = errno;
        ::close(parent);
        journal_mkdir_failed(host);
        return -error;
    }
    ::close(parent);
    dir_index_added(host);
    dir_index_note_dir(host);
    return 0;
}

int fs_make_dir(const std::string &path) {
    ResolvedPath resolved;
    if (int error = resolve_for_change(path, resolved))
        return error;
    return make_host_dir(host_join(drive_root(resolved.drive), resolved.parts));
}

// A separator and one name that is neither "." nor "..": the next level
// is the last one's host directory plus that name, as given.
static bool one_plain_name(std::string_view added) {
    if (added.size() < 2 || (added[0] != '\\' && added[0] != '/'))
        return false;
    std::string_view name = added.substr(1);
    return name != "." && name != ".." && name.find_first_of("\\/:") == std::string_view::npos;
}

int fs_make_dir_next(DirMaker &maker, const std::string &level, std::string_view added) {
    if (maker.ready && one_plain_name(added)) {
        if (maker.host.back() != '/')
            maker.host += '/';
        maker.host.append(added.substr(1));
        return make_host_dir(maker.host);
    }
    maker.ready = false;
    ResolvedPath resolved;
    if (int error = resolve_for_change(level, resolved))
        return error;
    maker.host = host_join(drive_root(resolved.drive), resolved.parts);
    maker.ready = true;
    return make_host_dir(maker.host);
}

bool fs_is_directory(const std::string &path) {
    if (path.empty() || has_wildcard(path))
        return false;
    if (path.size() == 2 && path[1] == ':')
        return true;
    if (path.size() == 1 && is_separator(static_cast<unsigned char>(path[0])))
        return true;
    ResolvedPath resolved;
    struct stat st;
    if (fs_resolve(path, resolved) != 0)
        return false;
    if (fs_payload_host(resolved.host))
        return payload_host_stat(resolved.host, st, true) == 0 && S_ISDIR(st.st_mode);
    return ::stat(resolved.host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int fs_room(const std::string &path, FsRoom &room) {
    room = FsRoom{};
    ResolvedPath resolved;
    if (int error = resolve_for_change(path, resolved))
        return error;
    // A directory that a copy is about to make lies on the file system of
    // the nearest one that exists.
    std::string dir = resolved.host;
    struct statvfs vfs;
    while (::statvfs(dir.c_str(), &vfs) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return -errno;
        std::size_t slash = dir.rfind('/');
        if (slash == std::string::npos || dir == "/")
            return -ENOENT;
        dir.resize(slash == 0 ? 1 : slash);
    }
    room.block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    room.free = static_cast<unsigned long long>(vfs.f_bavail) * room.block;
    if (long long fault = fs_fault_room(); fault >= 0)
        room.free = static_cast<unsigned long long>(fault);
    // A file system that counts no inodes (btrfs) says 0 of them in all.
    if (vfs.f_files != 0)
        room.files = static_cast<unsigned long long>(vfs.f_favail);
    if (long long fault = fs_fault_room_files(); fault >= 0)
        room.files = static_cast<unsigned long long>(fault);
    return 0;
}

// Opens dir, made private when missing, when no other user can write it
// (nor put something else in its place: it is walked safely).
static int open_private_dir(const std::string &dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return -errno;
    int fd = fs_walk_dir(dir.c_str());
    if (fd < 0)
        return fd;
    struct stat st;
    if (::fstat(fd, &st) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & 022) != 0) {
        ::close(fd);
        return -EPERM;
    }
    return fd;
}

int fs_lock_run(const std::string &dir, const std::string &key, bool wait, FsRunLock &lock) {
    fs_unlock_run(lock);
    int dir_fd = open_private_dir(dir);
    if (dir_fd < 0)
        return dir_fd;
    Sha256 sha;
    sha.update(key.data(), key.size());
    std::string name = sha256_hex(sha.finish()).substr(0, 32) + ".lock";
    for (;;) {
        int fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            int error = errno;
            ::close(dir_fd);
            return -error;
        }
        int locked;
        while ((locked = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            int error = errno;
            ::close(fd);
            ::close(dir_fd);
            return -error;
        }
        // The holder before removes the file as it lets go: the lock then
        // held is on a file nobody else will open, and is taken again.
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            lock.handle = fd;
            lock.dir = dir_fd;
            lock.name = name;
            return 0;
        }
        ::close(fd);
    }
}

void fs_unlock_run(FsRunLock &lock) {
    if (lock.handle >= 0) {
        ::unlinkat(lock.dir, lock.name.c_str(), 0);
        ::close(lock.handle);
    }
    if (lock.dir >= 0)
        ::close(lock.dir);
    lock = FsRunLock{};
}
