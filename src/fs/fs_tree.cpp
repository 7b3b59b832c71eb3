// Whole trees: the entries under a directory listed in one fixed order, and
// the symbolic links a tree copy makes again at its destination.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "fs/fs.h"
#include "fs/fs_internal.h"

namespace {

// A directory of the tree still to be listed: its path below the root.
struct Pending {
    std::string path;
    bool root = false;
};

FsTreeKind kind_of(const struct stat &st) {
    if (S_ISDIR(st.st_mode))
        return FS_TREE_DIR;
    if (S_ISREG(st.st_mode))
        return FS_TREE_FILE;
    if (S_ISLNK(st.st_mode))
        return FS_TREE_LINK;
    return FS_TREE_OTHER;
}

// The text of link name in dir; false when it cannot be read.
bool read_link(int dir, const char *name, std::string &text) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlinkat(dir, name, buffer, sizeof buffer);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        return false;
    text.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

// Lists the directory path (below root, open as root_fd): its entries that
// are no directory go to entries by name, its directories to subdirs.
int list_dir(int root_fd, const std::string &path, std::vector<FsTreeEntry> &entries,
             std::vector<std::string> &subdirs) {
    int fd = path.empty() ? ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                          : ::openat(root_fd, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR *d = ::fdopendir(fd);
    if (!d) {
        int error = errno;
        ::close(fd);
        return -error;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    int error = errno;
    std::sort(names.begin(), names.end());
    std::string prefix = path.empty() ? std::string() : path + "/";
    for (const std::string &name : names) {
        if (error)
            break;
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            subdirs.push_back(prefix + name);
            continue;
        }
        FsTreeEntry &entry = entries.emplace_back();
        entry.kind = kind_of(st);
        entry.path = prefix + name;
        stamp_from_stat(st, entry.stamp);
        if (entry.kind == FS_TREE_LINK && !read_link(fd, name.c_str(), entry.link))
            error = errno ? errno : ENAMETOOLONG;
    }
    ::closedir(d);
    return -error;
}

// Splits a host path at its last slash.
void split_host_path(const std::string &host, std::string &dir, std::string &name) {
    std::size_t slash = host.rfind('/');
    dir = slash == 0 ? std::string(1, '/') : host.substr(0, slash);
    name = host.substr(slash + 1);
}

}  // namespace

int fs_walk_tree(const std::string &root, std::vector<FsTreeEntry> &entries, std::string &failed) {
    failed.clear();
    if (fs_payload_host(root))
        return payload_walk_tree(root, entries, failed);
    int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0)
        return -errno;
    // Depth first without recursion, so that no depth runs out of stack or
    // of handles: one directory is open at a time.
    std::vector<Pending> stack = {{"", true}};
    int error = 0;
    while (!stack.empty() && error == 0) {
        Pending dir = std::move(stack.back());
        stack.pop_back();
        if (!dir.root) {
            FsTreeEntry &entry = entries.emplace_back();
            entry.kind = FS_TREE_DIR;
            entry.path = dir.path;
            struct stat st;
            if (::fstatat(root_fd, dir.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                stamp_from_stat(st, entry.stamp);
        }
        std::vector<std::string> subdirs;
        error = list_dir(root_fd, dir.path, entries, subdirs);
        if (error)
            failed = dir.path;
        for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it)
            stack.push_back({std::move(*it), false});
    }
    ::close(root_fd);
    return error;
}

FsTreeRefusal fs_tree_refusal(const FsTreeEntry &entry) {
    std::size_t slash = entry.path.rfind('/');
    std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    if (entry.path.find_first_of("\\:", name) != std::string::npos)
        return FS_TREE_BAD_NAME;
    if (entry.kind == FS_TREE_OTHER)
        return FS_TREE_SPECIAL;
    if (entry.kind != FS_TREE_LINK)
        return FS_TREE_TAKEN;
    if (entry.link.empty() || entry.link[0] == '/')
        return FS_TREE_LINK_OUT;
    // The link's own directory, then its text, name by name: a ".." above
    // the root leaves the tree.
    long depth = static_cast<long>(std::count(entry.path.begin(), entry.path.end(), '/'));
    std::size_t start = 0;
    while (start <= entry.link.size()) {
        std::size_t end = entry.link.find('/', start);
        if (end == std::string::npos)
            end = entry.link.size();
        std::string_view part(entry.link.data() + start, end - start);
        if (part == "..") {
            if (--depth < 0)
                return FS_TREE_LINK_OUT;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return FS_TREE_TAKEN;
}

int fs_make_link(const std::string &path, const std::string &text, const FsStamp &stamp) {
    if (path.empty())
        return -ENOENT;
    ResolvedPath resolved;
    if (int error = fs_resolve(path, resolved))
        return error;
    const std::string &host = resolved.host;
    std::string dir_host, name;
    split_host_path(host, dir_host, name);
    if (name.empty() || name == "." || name == "..")
        return -EISDIR;
    int dir = ::open(dir_host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -errno;
    struct stat old;
    bool exists = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    std::string old_text;
    int error = 0;
    if (exists && S_ISDIR(old.st_mode))
        error = -EISDIR;
    else if (!(exists && S_ISLNK(old.st_mode) && read_link(dir, name.c_str(), old_text) && old_text == text))
        error = journal_before_change_in(host);
    else
        error = 1;  // the link is there as it should be
    if (error != 0) {
        ::close(dir);
        return error > 0 ? 0 : error;
    }
    std::string temp = random_hidden_name(".install-");
    int lock = -1;
    FsPending pending;
    auto fail = [&](int why, bool made) {
        if (made)
            ::unlinkat(dir, temp.c_str(), 0);
        if (lock >= 0)
            ::close(lock);
        ::close(dir);
        return why;
    };
    if ((error = journal_before_temp(dir_host, temp)))
        return fail(error, false);
    if (fs_fault(FS_OP_LINK) || ::symlinkat(text.c_str(), dir, temp.c_str()) != 0)
        return fail(-errno, false);
    struct timespec times[2] = {stamp.atime, stamp.mtime};
    if (stamp.valid && !fs_fault(FS_OP_TIMES))
        ::utimensat(dir, temp.c_str(), times, AT_SYMLINK_NOFOLLOW);
    struct stat made;
    if (::fstatat(dir, temp.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(-errno, true);
    // A file being replaced is locked as a copy locks it: a program that
    // holds it locked keeps it.
    if (exists && S_ISREG(old.st_mode) && (lock = open_target_locked(dir, name, true)) < 0)
        return fail(lock, true);
    pending.dir = dir;
    pending.dir_shared = true;
    pending.target = host;
    pending.name = name;
    stamp_from_stat(made, pending.written);
    // The journal tells a replacement by a handle on what is replaced; a
    // link has none of its own, and the directory's stands for it.
    pending.lock = exists ? (lock >= 0 ? lock : dir) : -1;
    if ((error = journal_before_file(pending, temp)) || (exists && (error = journal_keep_old(pending))))
        return fail(error, true);
    int renamed = fs_fault(FS_OP_RENAME) ? -1
                  : exists ? ::renameat(dir, temp.c_str(), dir, name.c_str())
                           : ::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
    if (renamed != 0)
        return fail(-errno, true);
    (void)journal_note_written(pending);  // a failure stops the run's next change
    dir_index_added(host);
    return fail(0, false);
}
