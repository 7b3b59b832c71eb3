// Hashing files as they are read: whole, or by a second reader on a thread
// of its own beside a copy of the same file.
#include <pthread.h>
#include <signal.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "fs/fs.h"
#include "fs/manifest.h"

namespace {

// Large enough that a read costs little beside hashing it, small enough to
// stay in the processor's cache.
constexpr std::size_t HASH_BUFFER_SIZE = 256 * 1024;
// The files of a copy follow each other closely, and waking a thread that
// sleeps can take longer than hashing a small file: the reader looks for
// the next file this long before it sleeps, and the caller for the end of
// the hashing before it does.
constexpr auto READER_SPIN = std::chrono::microseconds(300);
constexpr auto CALLER_SPIN = std::chrono::microseconds(100);

using Clock = std::chrono::steady_clock;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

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

enum HashJob { JOB_NONE, JOB_QUEUED, JOB_DONE };

// The second reader and the one file it hashes. The fields below the
// mutex change under it; job is also read without it, to look.
struct HashReader {
    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable ended;
    std::atomic<int> job{JOB_NONE};
    std::atomic<bool> stop{false};
    int handle = -1;
    std::uint64_t bytes = 0;
    int result = 0;  // 0, or the read error
    Sha256Digest digest{};
    Sha256 sha;  // the reader's own
    std::unique_ptr<char[]> buffer{new char[HASH_BUFFER_SIZE]};
};

// Made with its thread at the first file and never destroyed: the thread
// waits on it until the process ends.
HashReader *reader = nullptr;

bool job_is(int state) { return reader->job.load(std::memory_order_acquire) == state; }

void run_reader(HashReader *r) {
    for (;;) {
        for (Clock::time_point until = Clock::now() + READER_SPIN;
             r->job.load(std::memory_order_acquire) != JOB_QUEUED && Clock::now() < until;)
            cpu_relax();
        int handle;
        {
            std::unique_lock<std::mutex> lock(r->mutex);
            r->queued.wait(lock, [r] { return r->job.load() == JOB_QUEUED; });
            handle = r->handle;
        }
        std::uint64_t bytes = 0;
        int result = hash_from_start(handle, r->buffer.get(), r->sha, bytes, &r->stop);
        Sha256Digest digest = r->sha.finish();  // also starts the context again after a failure
        {
            std::lock_guard<std::mutex> lock(r->mutex);
            r->bytes = bytes;
            r->result = result;
            r->digest = digest;
            r->job.store(JOB_DONE, std::memory_order_release);
        }
        r->ended.notify_all();
    }
}

// Starts the reader's thread once: 0, or the error.
int start_reader() {
    if (reader)
        return 0;
    std::unique_ptr<HashReader> made(new HashReader);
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

}  // namespace

int fs_hash_file(int handle, Sha256Digest &digest, std::uint64_t &bytes) {
    static std::unique_ptr<char[]> buffer(new char[HASH_BUFFER_SIZE]);
    Sha256 sha;
    if (int error = hash_from_start(handle, buffer.get(), sha, bytes, nullptr))
        return error;
    digest = sha.finish();
    return 0;
}

int fs_hash_start(int handle) {
    if (int error = start_reader())
        return error;
    {
        std::lock_guard<std::mutex> lock(reader->mutex);
        reader->handle = handle;
        reader->stop.store(false);
        reader->job.store(JOB_QUEUED, std::memory_order_release);
    }
    reader->queued.notify_one();
    return 0;
}

bool fs_hash_wait(int timeout_ms) {
    for (Clock::time_point until = Clock::now() + CALLER_SPIN; !job_is(JOB_DONE) && Clock::now() < until;)
        cpu_relax();
    std::unique_lock<std::mutex> lock(reader->mutex);
    return reader->ended.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return job_is(JOB_DONE); });
}

int fs_hash_finish(Sha256Digest &digest, std::uint64_t &bytes) {
    std::unique_lock<std::mutex> lock(reader->mutex);
    reader->ended.wait(lock, [] { return job_is(JOB_DONE); });
    reader->job.store(JOB_NONE);
    bytes = reader->bytes;
    digest = reader->digest;
    return reader->result;
}

void fs_hash_abandon() {
    if (!reader || job_is(JOB_NONE))
        return;
    reader->stop.store(true);
    std::unique_lock<std::mutex> lock(reader->mutex);
    reader->ended.wait(lock, [] { return job_is(JOB_DONE); });
    reader->job.store(JOB_NONE);
}
