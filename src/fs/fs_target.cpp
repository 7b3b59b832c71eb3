// The target of a file being written: its directory opened and the name in
// it, symbolic links at the name followed only where the system's
// protected-symlinks rule would follow them, and the lock taken on a file
// about to be replaced.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// Whether the rule lets a link be followed: not when it lies in a sticky
// directory that anyone may write and neither that directory's owner nor
// this process owns it, since another user may have planted it there.
bool may_follow(int dir, const struct stat &link) {
    struct stat st;
    if (::fstat(dir, &st) != 0)
        return false;
    bool shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == st.st_uid || link.st_uid == ::geteuid();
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

}  // namespace

// The directory dir_path, opened for a target in it; while the directory
// index is held, the one it keeps open (DirIndex.target_dir), lent: shared.
static int open_dir_of_target(const std::string &dir_path, bool &shared) {
    shared = dir_index.holds > 0 && dir_index.target_dir >= 0 && dir_index.target_dir_path == dir_path;
    if (shared)
        return dir_index.target_dir;
    int dir = ::open(dir_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0 && dir_index.holds > 0) {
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
        if (hop == MAX_LINK_HOPS || !may_follow(target.dir, target.st)) {
            close_target(target);
            return hop == MAX_LINK_HOPS ? -ELOOP : -EACCES;
        }
        char text[PATH_MAX];
        ssize_t n = ::readlinkat(target.dir, target.name.c_str(), text, sizeof text);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) {
            close_target(target);
            return n < 0 ? -errno : -ENAMETOOLONG;
        }
        // The link names a file in a directory of its own, found from the
        // link's directory (or the root); the system resolves the names
        // before the last.
        std::string next_name;
        split_last(std::string(text, static_cast<std::size_t>(n)), dir_path, next_name);
        if (is_dot_name(next_name)) {
            close_target(target);
            return -EISDIR;
        }
        int next_dir = ::openat(target.dir, dir_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next_dir < 0) {
            int error = errno;
            close_target(target);
            return -error;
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
