// Opening and reading files, and the current drive and directory.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/ascii.h"
#include "fs/fs.h"
#include "fs/fs_internal.h"

// A shared lock: a file being created (an exclusive lock) cannot be read,
// and a file being read cannot be created.
int fs_open_read(const std::string &path) {
    ResolvedPath resolved;
    if (path.empty() || !fs_resolve(path, resolved))
        return -1;
    return fs_open_host_read(resolved.host);
}

int fs_open_host_read(const std::string &host) {
    if (host.empty() || fs_fault(FS_OP_OPEN))
        return -1;
    // Non-blocking so that opening a named pipe cannot hang.
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

long fs_read(int handle, void *buffer, std::size_t count) {
    for (;;) {
        ssize_t n = fs_fault(FS_OP_READ) ? -1 : ::read(handle, buffer, count);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -1;
    }
}

int fs_close(int handle) { return ::close(handle) == 0 ? 0 : -1; }

int fs_current_drive() {
    drives_ready();
    return drives.current_drive;
}

std::string fs_current_dir() {
    drives_ready();
    int drive = drives.current_drive;
    std::string text(1, drive_letter(drive));
    text += ":\\";
    if (drive >= 1 && drive <= 26 && !drives.current_dir[drive].empty())
        text += drives.current_dir[drive] + "\\";
    return text;
}

bool fs_is_regular(int handle) {
    struct stat st;
    return ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode);
}
