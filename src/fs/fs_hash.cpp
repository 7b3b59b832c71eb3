// Hashing files as they are read: whole, or by a second reader on a thread
// of its own that runs ahead of a copy through the files it will copy.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "fs/fs.h"
#include "fs/fs_internal.h"
#include "fs/manifest.h"

namespace {

// Large enough that a read costs little beside hashing it, small enough to
// stay in the processor's cache.
constexpr std::size_t HASH_BUFFER_SIZE = 256 * 1024;
// How far the reader runs ahead of the copy: far enough that a small file
// is hashed long before the copy needs its digest, near enough that what
// it read is still in the page cache when the copy reads it. It wakes again
// once the copy has caught up by half, not for every file.
constexpr std::size_t AHEAD_FILES = 64;
constexpr std::uint64_t AHEAD_BYTES = 64ull << 20;
// Waking a thread that sleeps takes longer than hashing a small file (in a
// virtual machine, far longer): the reader, out of files, looks for the
// next list this long before it sleeps, long enough for the copy
// statements of a script that follow each other, and the copy looks for a
// digest this long before it sleeps.
constexpr auto READER_SPIN = std::chrono::microseconds(2000);
constexpr auto COPY_SPIN = std::chrono::microseconds(100);
// The reader keeps each file it hashed open for the copy, which then need
// not find it by its path again, where the process may have this many
// handles open: many times the files it runs ahead, so that the copy's own
// handles never run short.
constexpr rlim_t HANDLES_TO_KEEP = 16 * AHEAD_FILES;

using Clock = std::chrono::steady_clock;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Reads from offset 0 to the end into sha, or only to size when it is not
// 0 (a file that has grown since shows otherwise): 0, the read error, or
// -ECANCELED when stop was set.
int hash_from_start(int handle, char *buffer, Sha256 &sha, std::uint64_t &bytes, const std::atomic<bool> *stop,
                    std::uint64_t size = 0) {
    bytes = 0;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            return -ECANCELED;
        if (size != 0 && bytes == size)
            return 0;
        std::size_t want = size != 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(HASH_BUFFER_SIZE, size - bytes))
                                     : HASH_BUFFER_SIZE;
        long got = fs_read_at(handle, buffer, want, bytes);
        if (got == 0)
            return 0;
        if (got < 0)
            return static_cast<int>(got);
        sha.update(buffer, static_cast<std::size_t>(got));
        bytes += static_cast<std::uint64_t>(got);
    }
}

// One file of the list and, once done, what the reader found.
struct AheadFile {
    std::string host;  // "" for a file not to be hashed
    bool done = false;
    bool read = false;  // the reader opened an ordinary file and read it
    int result = 0;     // 0, or the read error
    Sha256Digest digest{};
    std::uint64_t bytes = 0;
    struct stat seen {};  // the file read, as the reader opened it
    int handle = -1;      // the file read, kept open for the copy
};

void close_kept(AheadFile &file) {
    if (file.handle >= 0)
        ::close(file.handle);
    file.handle = -1;
}

// The reader and its list. Everything is under mutex but stop and the
// buffers, which only the reader touches.
struct HashReader {
    std::mutex mutex;
    std::condition_variable work;   // files to hash, room ahead, or stop
    std::condition_variable ended;  // a file done, or the reader idle
    std::vector<AheadFile> files;
    std::size_t next = 0;     // the file the reader takes next
    std::size_t copying = 0;  // the file the copy has come to
    bool busy = false;        // the reader holds a file
    std::atomic<bool> stop{false};
    std::atomic<unsigned> nudges{0};  // counts the changes above, to look for without the mutex
    bool keep_handles = false;
    Sha256 sha;
    std::unique_ptr<char[]> buffer{new char[HASH_BUFFER_SIZE]};
};

// Made with its thread at the first copy that hashes and never destroyed:
// the thread waits on it until the process ends.
HashReader *reader = nullptr;

// Whether the reader may take its next file: one is left, and the files
// done but not yet copied are fewer than the bounds allow (half of them
// once it has stopped at a bound).
bool may_take(const HashReader &r, bool resting) {
    if (r.stop.load() || r.next >= r.files.size())
        return false;
    std::size_t ahead = r.next - std::min(r.next, r.copying);
    std::uint64_t bytes = 0;
    for (std::size_t i = r.copying; i < r.next; ++i)
        bytes += r.files[i].bytes;
    std::size_t files_bound = resting ? AHEAD_FILES / 2 : AHEAD_FILES;
    std::uint64_t bytes_bound = resting ? AHEAD_BYTES / 2 : AHEAD_BYTES;
    return ahead < files_bound && bytes < bytes_bound;
}

// Hashes the file at host, which it opens itself; a device or pipe is not
// read (the copy refuses it). The times seen at its opening are compared
// with those the copy finds at its own: a change in between shows.
// Opened as the copy opens a source, so that the copy may take the handle.
void hash_one(HashReader &r, AheadFile &file, const std::string &host) {
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    if (::fstat(fd, &file.seen) == 0 && S_ISREG(file.seen.st_mode)) {
        file.read = true;
        // Up to the size seen: the copy compares its own with it.
        file.result = hash_from_start(fd, r.buffer.get(), r.sha, file.bytes, &r.stop,
                                      static_cast<std::uint64_t>(file.seen.st_size));
        file.digest = r.sha.finish();  // also starts the context again after a failure
    }
    if (file.read && file.result == 0 && r.keep_handles)
        file.handle = fd;
    else
        ::close(fd);
}

void run_reader(HashReader *r) {
    std::unique_lock<std::mutex> lock(r->mutex);
    bool resting = false;
    for (;;) {
        if (!may_take(*r, resting)) {
            r->busy = false;
            r->ended.notify_all();
            resting = r->next < r->files.size() && !r->stop.load();
            if (!resting) {
                unsigned seen = r->nudges.load();
                lock.unlock();
                for (Clock::time_point until = Clock::now() + READER_SPIN;
                     r->nudges.load() == seen && Clock::now() < until;)
                    cpu_relax();
                lock.lock();
            }
            r->work.wait(lock, [r, resting] { return may_take(*r, resting); });
        }
        resting = false;
        r->busy = true;
        std::size_t index = r->next++;
        AheadFile file;
        file.host = r->files[index].host;
        lock.unlock();
        if (!file.host.empty())
            hash_one(*r, file, file.host);
        lock.lock();
        if (index < r->files.size() && !r->stop.load()) {
            file.done = true;
            r->files[index] = std::move(file);
            r->ended.notify_all();
        } else {
            close_kept(file);
        }
    }
}

// Starts the reader's thread once: 0, or the error.
int start_reader() {
    if (reader)
        return 0;
    std::unique_ptr<HashReader> made(new HashReader);
    struct rlimit handles;
    made->keep_handles = ::getrlimit(RLIMIT_NOFILE, &handles) == 0 &&
                         (handles.rlim_cur == RLIM_INFINITY || handles.rlim_cur >= HANDLES_TO_KEEP);
    // The signals go to the main thread, whose handlers restore the
    // terminal: the new thread starts with every signal blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int started = 0;
    try {
        std::thread(run_reader, made.get()).detach();
    } catch (const std::system_error &e) {
        started = -(e.code().value() > 0 ? e.code().value() : EAGAIN);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (started == 0)
        reader = made.release();
    return started;
}

// The hashing behind a copy. The thread ends with its file; everything
// but the context and the buffer, which only it touches, is under mutex.
struct BehindHash {
    std::mutex mutex;
    std::condition_variable changed;
    int handle = -1;
    std::uint64_t written = 0;  // what the copy has written so far
    std::uint64_t hashed = 0;
    bool ending = false;  // nothing more will be written
    bool stop = false;
    bool running = false;
    int result = 0;
    Sha256 sha;
    std::unique_ptr<char[]> buffer{new char[HASH_BUFFER_SIZE]};
};
// Never destroyed: the process may end while its thread waits on it.
BehindHash &behind = *new BehindHash;

void run_behind() {
    std::unique_lock<std::mutex> lock(behind.mutex);
    for (;;) {
        behind.changed.wait(lock, [] { return behind.stop || behind.hashed < behind.written || behind.ending; });
        if (behind.stop || (behind.hashed == behind.written && behind.ending))
            break;
        std::uint64_t until = behind.written;
        std::uint64_t at = behind.hashed;
        lock.unlock();
        int result = 0;
        while (at < until && result == 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(HASH_BUFFER_SIZE, until - at));
            long got = fs_read_at(behind.handle, behind.buffer.get(), want, at);
            if (got <= 0) {
                result = got < 0 ? static_cast<int>(got) : -EIO;  // the file is shorter than written
                break;
            }
            behind.sha.update(behind.buffer.get(), static_cast<std::size_t>(got));
            at += static_cast<std::uint64_t>(got);
        }
        lock.lock();
        behind.hashed = at;
        if (result != 0) {
            behind.result = result;
            break;
        }
    }
    behind.running = false;
    behind.changed.notify_all();
}

bool same_timespec(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

int fs_hash_file(int handle, Sha256Digest &digest, std::uint64_t &bytes, std::uint64_t size) {
    static std::unique_ptr<char[]> buffer(new char[HASH_BUFFER_SIZE]);
    Sha256 sha;
    if (int error = hash_from_start(handle, buffer.get(), sha, bytes, nullptr, size))
        return error;
    digest = sha.finish();
    return 0;
}

int fs_hash_behind_start(int handle) {
    fs_hash_behind_stop();
    {
        std::lock_guard<std::mutex> lock(behind.mutex);
        behind.handle = handle;
        behind.written = behind.hashed = 0;
        behind.ending = behind.stop = false;
        behind.result = 0;
        (void)behind.sha.finish();  // a fresh context
        behind.running = true;
    }
    // The signals go to the main thread, as for the reader ahead.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int started = 0;
    try {
        std::thread(run_behind).detach();
    } catch (const std::system_error &e) {
        started = -(e.code().value() > 0 ? e.code().value() : EAGAIN);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (started != 0) {
        std::lock_guard<std::mutex> lock(behind.mutex);
        behind.running = false;
    }
    return started;
}

void fs_hash_behind_advance(std::uint64_t written) {
    {
        std::lock_guard<std::mutex> lock(behind.mutex);
        behind.written = written;
    }
    behind.changed.notify_all();
}

int fs_hash_behind_finish(Sha256Digest &digest, std::uint64_t &bytes) {
    std::unique_lock<std::mutex> lock(behind.mutex);
    behind.ending = true;
    behind.changed.notify_all();
    behind.changed.wait(lock, [] { return !behind.running; });
    bytes = behind.hashed;
    digest = behind.sha.finish();
    behind.handle = -1;
    return behind.result;
}

void fs_hash_behind_stop() {
    std::unique_lock<std::mutex> lock(behind.mutex);
    behind.stop = true;
    behind.changed.notify_all();
    behind.changed.wait(lock, [] { return !behind.running; });
    behind.handle = -1;
}

int fs_hash_ahead(const std::vector<std::string> &hosts) {
    fs_hash_ahead_stop();
    if (int error = start_reader())
        return error;
    {
        std::lock_guard<std::mutex> lock(reader->mutex);
        reader->files.assign(hosts.size(), AheadFile{});
        for (std::size_t i = 0; i < hosts.size(); ++i)
            reader->files[i].host = hosts[i];
        reader->next = 0;
        reader->copying = 0;
        ++reader->nudges;
    }
    reader->work.notify_one();
    return 0;
}

bool fs_hash_ahead_wait(std::size_t index, int timeout_ms) {
    if (!reader)
        return true;
    {
        std::lock_guard<std::mutex> lock(reader->mutex);
        if (index >= reader->files.size())
            return true;
        if (index != reader->copying) {
            reader->copying = index;
            ++reader->nudges;
            if (may_take(*reader, true))
                reader->work.notify_one();
        }
    }
    for (Clock::time_point until = Clock::now() + COPY_SPIN;; cpu_relax()) {
        std::lock_guard<std::mutex> lock(reader->mutex);
        if (reader->files[index].done)
            return true;
        if (Clock::now() >= until)
            break;
    }
    std::unique_lock<std::mutex> lock(reader->mutex);
    return reader->ended.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [index] { return reader->files[index].done; });
}

bool fs_hash_ahead_open(std::size_t index, int &handle, FsStamp &stamp) {
    struct stat seen;
    {
        std::lock_guard<std::mutex> lock(reader->mutex);
        if (index >= reader->files.size() || reader->files[index].handle < 0)
            return false;
        handle = reader->files[index].handle;
        reader->files[index].handle = -1;
        seen = reader->files[index].seen;
    }
    // Taken, the handle counts as the copy's own opening of the file.
    struct stat now;
    if (fs_fault(FS_OP_OPEN) || ::fstat(handle, &now) != 0) {
        int error = errno;
        ::close(handle);
        handle = -error;
        return true;
    }
    // The times as they are now, but the access time from before the
    // reader read the file, as the copy's own opening would have found it.
    stamp_from_stat(now, stamp);
    stamp.atime = seen.st_atim;
    return true;
}

int fs_hash_ahead_take(std::size_t index, int handle, const FsStamp &opened, Sha256Digest &digest,
                       std::uint64_t &bytes) {
    {
        std::lock_guard<std::mutex> lock(reader->mutex);
        AheadFile *file = index < reader->files.size() ? &reader->files[index] : nullptr;
        // A handle the copy did not take (the reader was not done in time).
        if (file)
            close_kept(*file);
        // The file read must be the file opened: then a read error is the
        // file's, and a digest counts when nothing has changed since.
        if (file && file->done && file->read && static_cast<unsigned long long>(file->seen.st_dev) == opened.device &&
            static_cast<unsigned long long>(file->seen.st_ino) == opened.inode) {
            if (file->result != 0)
                return file->result;
            if (file->bytes == opened.size && same_timespec(file->seen.st_mtim, opened.mtime) &&
                same_timespec(file->seen.st_ctim, opened.ctime)) {
                digest = file->digest;
                bytes = file->bytes;
                return 0;
            }
        }
    }
    // Otherwise (another file there meanwhile, a change, or a file the
    // reader could not open) the copy's own handle is hashed, as far as
    // the copy copies it.
    return fs_hash_file(handle, digest, bytes, opened.size);
}

void fs_hash_ahead_stop() {
    if (!reader)
        return;
    std::unique_lock<std::mutex> lock(reader->mutex);
    reader->stop.store(true);
    ++reader->nudges;
    reader->work.notify_one();
    reader->ended.wait(lock, [] { return !reader->busy; });
    for (AheadFile &file : reader->files)
        close_kept(file);
    reader->files.clear();
    reader->next = reader->copying = 0;
    reader->stop.store(false);
}
