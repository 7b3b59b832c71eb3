// Opening and reading files.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fs/fs.h"
#include "fs/fs_internal.h"

// Reading takes no lock: a file that another program holds locked is read
// all the same.
int fs_open_read(const std::string &path, bool wait_for_writer) {
    ResolvedPath resolved;
    if (path.empty())
        return -ENOENT;
    if (int error = fs_resolve(path, resolved))
        return error;
    return fs_open_host_read(resolved.host, wait_for_writer);
}

// A pipe opened without a writer reads as ended at once; poll waits until a
// writer has written or come and gone (a pipe that never had a writer does
// not count as hung up).
static void wait_for_pipe_writer(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

int fs_open_host_read(const std::string &host, bool wait_for_writer, FsStamp *stamp) {
    if (host.empty())
        return -ENOENT;
    if (fs_fault(FS_OP_OPEN))
        return -errno;
    if (fs_payload_host(host))
        return payload_open_host(host, stamp);
    // Non-blocking so that opening a named pipe cannot hang.
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -errno;
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    if (error != 0) {
        ::close(fd);
        return -error;
    }
    if (!S_ISREG(st.st_mode))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (S_ISFIFO(st.st_mode) && wait_for_writer)
        wait_for_pipe_writer(fd);
    if (stamp)
        stamp_from_stat(st, *stamp);
    return fd;
}

long fs_read(int handle, void *buffer, std::size_t count) {
    long result;
    if (payload_read(handle, buffer, count, result))
        return result;
    for (;;) {
        ssize_t n = fs_fault(FS_OP_READ) ? -1 : ::read(handle, buffer, count);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -errno;
    }
}

long fs_read_at(int handle, void *buffer, std::size_t count, unsigned long long offset) {
    long result;
    if (payload_read_at(handle, buffer, count, offset, result))
        return result;
    for (;;) {
        ssize_t n = fs_fault(FS_OP_READ_AT) ? -1 : ::pread(handle, buffer, count, static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -errno;
    }
}

int fs_close(int handle) {
    payload_forget(handle);
    return ::close(handle) == 0 ? 0 : -errno;
}

bool fs_exists(const std::string &path) {
    int handle = fs_open_read(path);
    if (handle < 0)
        return false;
    fs_close(handle);
    return true;
}

int fs_stat(const std::string &path, FsStamp &stamp, std::string *host) {
    stamp = FsStamp{};
    if (host)
        host->clear();
    ResolvedPath resolved;
    if (path.empty())
        return -ENOENT;
    if (int error = fs_resolve(path, resolved))
        return error;
    if (host)
        *host = resolved.host;
    if (resolved.looked && !resolved.exists)
        return -ENOENT;
    struct stat st = resolved.st;
    if (!(resolved.looked && !S_ISLNK(st.st_mode)) && ::stat(resolved.host.c_str(), &st) != 0)
        return -errno;
    stamp_from_stat(st, stamp);
    return 0;
}
