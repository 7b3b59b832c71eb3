// Hashing files as they are read: whole, or by a second reader on a thread
// of its own beside a copy of the same file.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

#include "fs/fs.h"
#include "fs/manifest.h"

namespace {

// Large enough that a read costs little beside hashing it, small enough to
// stay in the processor's cache.
constexpr std::size_t HASH_BUFFER_SIZE = 256 * 1024;

// Reads from offset 0 to the end into sha: 0, the read error, or
// -ECANCELED when stop was set.
int hash_from_start(int handle, char *buffer, Sha256 &sha, std::uint64_t &bytes, const std::atomic<bool> *stop) {
    bytes = 0;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            return -ECANCELED;
        long got = fs_read_at(handle, buffer, HASH_BUFFER_SIZE, bytes);
        if (got == 0)
            return 0;
        if (got < 0)
            return static_cast<int>(got);
        sha.update(buffer, static_cast<std::size_t>(got));
        bytes += static_cast<std::uint64_t>(got);
    }
}

}  // namespace

int fs_hash_file(int handle, Sha256Digest &digest, std::uint64_t &bytes) {
    static std::unique_ptr<char[]> buffer(new char[HASH_BUFFER_SIZE]);
    Sha256 sha;
    if (int error = hash_from_start(handle, buffer.get(), sha, bytes, nullptr))
        return error;
    digest = sha.finish();
    return 0;
}

int fs_hash_start(FsHashReader &reader, int handle) {
    reader.stop.store(false);
    reader.done = false;
    reader.result = 0;
    reader.bytes = 0;
    // Allocated here: the thread must not throw.
    if (!reader.buffer)
        reader.buffer.reset(new char[HASH_BUFFER_SIZE]);
    // The signals go to the main thread, whose handlers restore the
    // terminal: the new thread starts with every signal blocked.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int started = 0;
    try {
        reader.thread = std::thread([&reader, handle] {
            int result = hash_from_start(handle, reader.buffer.get(), reader.sha, reader.bytes, &reader.stop);
            std::lock_guard<std::mutex> lock(reader.mutex);
            reader.result = result;
            reader.done = true;
            reader.ended.notify_all();
        });
    } catch (const std::system_error &e) {
        started = -(e.code().value() > 0 ? e.code().value() : EAGAIN);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

bool fs_hash_wait(FsHashReader &reader, int timeout_ms) {
    std::unique_lock<std::mutex> lock(reader.mutex);
    return reader.ended.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&reader] { return reader.done; });
}

int fs_hash_finish(FsHashReader &reader, Sha256Digest &digest, std::uint64_t &bytes) {
    if (reader.thread.joinable())
        reader.thread.join();
    bytes = reader.bytes;
    if (reader.result < 0)
        return reader.result;
    digest = reader.sha.finish();
    return 0;
}

void fs_hash_abandon(FsHashReader &reader) {
    reader.stop.store(true);
    if (reader.thread.joinable())
        reader.thread.join();
}
