// The target of a file being written: its directory reached one name at a
// time from a handle, symbolic links on the way and at the name followed
// only where root or this user made them in a directory root or this user
// owns, and the lock taken on a file about to be replaced.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "fs/fs.h"
#include "fs/fs_internal.h"

namespace {

// Links followed at most, as the system's own limit on a path.
constexpr int MAX_LINK_HOPS = 40;

// Splits path at its last slash: the directory ("." when none, "/" at the
// root) and the last name ("" after a trailing slash).
void split_last(const std::string &path, std::string &dir, std::string &name) {
    std::size_t slash = path.rfind('/');
    // One character by count: GCC 12 takes the assignment of a literal
    // here for an overflow and warns in a release build.
    if (slash == std::string::npos) {
        dir.assign(1, '.');
        name = path;
    } else {
        dir = slash == 0 ? std::string(1, '/') : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// The host path of an open directory, as the system names it now.
std::string dir_host_path(int dir) {
    char buffer[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(dir);
    ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 && static_cast<std::size_t>(n) < sizeof buffer ? std::string(buffer, static_cast<std::size_t>(n))
                                                                 : std::string();
}

bool is_dot_name(const std::string &name) { return name.empty() || name == "." || name == ".."; }

// Whether a link may be followed on the way to what the installer
// changes: only one that root or this user made, in a directory that root
// or this user owns; anyone else's link could steer the change anywhere.
bool trusted_owner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

int open_dir_step(int dir, const char *name) {
    return ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The whole path at once where the kernel has openat2: it fails with
// ELOOP at the first link, and only then is the path walked name by name.
// -ENOSYS where the kernel has no openat2.
int open_without_links(int start, const char *path) {
#ifdef SYS_openat2
    static std::atomic<bool> missing{false};
    if (missing.load(std::memory_order_relaxed))
        return -ENOSYS;
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, start, path, &how, sizeof how);
    if (fd >= 0)
        return static_cast<int>(fd);
    if (errno == ENOSYS || errno == E2BIG || errno == EPERM) {
        missing.store(true, std::memory_order_relaxed);
        return -ENOSYS;
    }
    return -errno;
#else
    (void)start;
    (void)path;
    return -ENOSYS;
#endif
}

// Reads the link name in dir, when it may be followed, into text: its
// length, or the error (-EACCES for a link nobody trusted made, -ENOTDIR
// for what is neither a directory nor a link). The link is opened itself,
// so that its owner and its text are those of one link, not of two
// swapped in between.
long read_trusted_link(int dir, const char *name, char *text, std::size_t size) {
    int link = ::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0)
        return -errno;
    struct stat link_st, dir_st;
    long result;
    if (::fstat(link, &link_st) != 0 || ::fstat(dir, &dir_st) != 0)
        result = -errno;
    else if (!S_ISLNK(link_st.st_mode))
        result = -ENOTDIR;
    else if (!trusted_owner(link_st.st_uid) || !trusted_owner(dir_st.st_uid))
        result = -EACCES;
    else if ((result = ::readlinkat(link, "", text, size)) < 0)
        result = -errno;
    else if (result == 0 || static_cast<std::size_t>(result) >= size)
        result = -ENAMETOOLONG;
    ::close(link);
    return result;
}

}  // namespace

int walk_dir_at(int start, const char *path, std::size_t length) {
    if (length >= PATH_MAX)
        return -ENAMETOOLONG;
    // The names still to walk; a link's text takes the place of its name.
    char rest[PATH_MAX];
    std::memcpy(rest, path, length);
    rest[length] = '\0';
    int fast = open_without_links(start, length == 0 ? "." : rest);
    if (fast != -ENOSYS && fast != -ELOOP && fast != -EAGAIN)
        return fast;
    int dir = rest[0] == '/' ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                             : ::openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -errno;
    std::size_t pos = 0;
    int hops = 0;
    char name[NAME_MAX + 1];
    char text[PATH_MAX];
    for (;;) {
        while (pos < length && rest[pos] == '/')
            ++pos;
        if (pos == length)
            return dir;
        std::size_t end = pos;
        while (end < length && rest[end] != '/')
            ++end;
        int error = 0;
        if (end - pos > NAME_MAX) {
            error = ENAMETOOLONG;
        } else {
            std::memcpy(name, rest + pos, end - pos);
            name[end - pos] = '\0';
            pos = end;
            int next = open_dir_step(dir, name);
            if (next >= 0) {
                ::close(dir);
                dir = next;
                continue;
            }
            error = errno;
        }
        if (error == ENOTDIR || error == ELOOP) {
            long n = ++hops > MAX_LINK_HOPS ? -ELOOP : read_trusted_link(dir, name, text, sizeof text);
            std::size_t left = length - pos;
            if (n > 0 && static_cast<std::size_t>(n) + 1 + left >= PATH_MAX)
                n = -ENAMETOOLONG;
            if (n > 0) {
                std::size_t count = static_cast<std::size_t>(n);
                std::memmove(rest + count + 1, rest + pos, left);
                std::memcpy(rest, text, count);
                rest[count] = '/';
                length = count + 1 + left;
                rest[length] = '\0';
                pos = 0;
                // An absolute link goes on from the root.
                if (text[0] == '/') {
                    int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                    if (root < 0) {
                        n = -errno;
                    } else {
                        ::close(dir);
                        dir = root;
                    }
                }
            }
            if (n > 0)
                continue;
            error = static_cast<int>(-n);
        }
        ::close(dir);
        return -error;
    }
}

int fs_walk_dir(const char *host_dir) { return walk_dir_at(AT_FDCWD, host_dir, std::strlen(host_dir)); }

int fs_walk_parent(const char *host, const char **name) {
    std::size_t length = std::strlen(host);
    while (length > 1 && host[length - 1] == '/')
        --length;
    std::size_t slash = length;
    while (slash > 0 && host[slash - 1] != '/')
        --slash;
    const char *last = host + slash;
    std::size_t last_length = length - slash;
    if (last_length == 0 || (last_length == 1 && last[0] == '.') ||
        (last_length == 2 && last[0] == '.' && last[1] == '.') || last[last_length] != '\0')
        return -EISDIR;
    *name = last;
    if (slash == 0)
        return walk_dir_at(AT_FDCWD, ".", 1);
    return walk_dir_at(AT_FDCWD, host, slash == 1 ? 1 : slash - 1);
}

// The directory dir_path, opened for a target in it; while the directory
// index is held, the one it keeps open (DirIndex.target_dir), lent: shared.
static int open_dir_of_target(const std::string &dir_path, bool &shared) {
    shared = dir_index.holds > 0 && dir_index.target_dir >= 0 && dir_index.target_dir_path == dir_path;
    if (shared)
        return dir_index.target_dir;
    int dir = fs_walk_dir(dir_path.c_str());
    if (dir < 0) {
        errno = -dir;
        return -1;
    }
    if (dir_index.holds > 0) {
        if (dir_index.target_dir >= 0)
            ::close(dir_index.target_dir);
        dir_index.target_dir = dir;
        dir_index.target_dir_path = dir_path;
        shared = true;
    }
    return dir;
}

int open_target(const std::string &host, FsTarget &target) {
    close_target(target);
    if (fs_payload_host(host))
        return -EROFS;
    std::string dir_path;
    split_last(host, dir_path, target.name);
    if (is_dot_name(target.name))
        return -EISDIR;
    target.dir = open_dir_of_target(dir_path, target.dir_shared);
    if (target.dir < 0)
        return -errno;
    target.host = host;
    // A name that the listing read for this statement lacks is new: a file
    // made there meanwhile by another program makes the link under the
    // name fail, and the file goes in as one that replaces it.
    if (dir_index_absent(dir_path, target.name)) {
        target.exists = false;
        return 0;
    }
    for (int hop = 0;; ++hop) {
        if (::fstatat(target.dir, target.name.c_str(), &target.st, AT_SYMLINK_NOFOLLOW) != 0) {
            int error = errno;
            // A link that leads nowhere is refused: nothing is made at its end.
            if (error != ENOENT || hop > 0) {
                close_target(target);
                return -error;
            }
            target.exists = false;
            return 0;
        }
        if (!S_ISLNK(target.st.st_mode)) {
            target.exists = true;
            return 0;
        }
        char text[PATH_MAX];
        long n = hop == MAX_LINK_HOPS ? -ELOOP : read_trusted_link(target.dir, target.name.c_str(), text, sizeof text);
        if (n < 0) {
            close_target(target);
            return static_cast<int>(n);
        }
        // The link names a file in a directory of its own, found from the
        // link's directory (or the root) by the same walk.
        std::string next_name;
        split_last(std::string(text, static_cast<std::size_t>(n)), dir_path, next_name);
        if (is_dot_name(next_name)) {
            close_target(target);
            return -EISDIR;
        }
        int next_dir = walk_dir_at(target.dir, dir_path.c_str(), dir_path.size());
        if (next_dir < 0) {
            close_target(target);
            return next_dir;
        }
        if (!target.dir_shared)
            ::close(target.dir);
        target.dir_shared = false;
        target.dir = next_dir;
        target.name = next_name;
        std::string dir_host = dir_host_path(next_dir);
        target.host = dir_host.empty() ? std::string() : (dir_host == "/" ? "" : dir_host) + "/" + next_name;
    }
}

void close_target(FsTarget &target) {
    if (target.dir >= 0 && !target.dir_shared)
        ::close(target.dir);
    target = FsTarget{};
}

// Non-blocking so that a named pipe with no reader fails instead of
// hanging; never through a link, which open_target has settled.
int open_target_locked(int dir, const std::string &name, bool lock_only) {
    int fd = ::openat(dir, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ETXTBSY && lock_only)
        fd = ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}
