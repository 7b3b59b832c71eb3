// Bytes held in memory, read through a handle, and whole small files read.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "fs/fs.h"

int fs_open_bytes(std::string_view bytes) {
    // A file in memory: nothing on any disk, and no temporary directory
    // needed.
    int fd = ::memfd_create("install-checked", MFD_CLOEXEC);
    if (fd < 0)
        return -errno;
    long written = fs_write(fd, bytes.data(), bytes.size());
    int error = written < 0                                   ? static_cast<int>(-written)
                : written != static_cast<long>(bytes.size()) ? ENOSPC
                : ::lseek(fd, 0, SEEK_SET) != 0             ? errno
                                                             : 0;
    if (error != 0) {
        ::close(fd);
        return -error;
    }
    return fd;
}

int fs_read_host_file(const std::string &host, std::string &text, std::size_t limit) {
    text.clear();
    int handle = fs_open_host_read(host);
    if (handle < 0)
        return handle;
    char buffer[65536];
    long got;
    while ((got = fs_read(handle, buffer, sizeof buffer)) > 0) {
        if (text.size() + static_cast<std::size_t>(got) > limit) {
            fs_close(handle);
            return -EFBIG;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    fs_close(handle);
    return got < 0 ? static_cast<int>(got) : 0;
}
