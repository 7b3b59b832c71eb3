// copy: one file, a wildcard pattern or a whole directory into a
// destination directory, with a line and a row of dots per file.
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/event_log.h"
#include "base/messages.h"
#include "console/console.h"
#include "console/fatal.h"
#include "console/screen.h"
#include "console/text.h"
#include "fs/fs.h"
#include "fs/manifest.h"
#include "fs/journal.h"
#include "fs/paths.h"
#include "interp/run.h"
#include "interp/variables.h"
#include "statements/copy.h"
#include "statements/fatal_screen.h"
#include "statements/files.h"
#include "statements/plain.h"
#include "statements/statements.h"
#include "statements/unattended.h"

// The user sees one dot for every second block of 8192 bytes written.
constexpr std::uint64_t COPY_BLOCK = 8192;
constexpr int COPY_LINE_WIDTH = 30;
// How the bytes move is free: large steps inside the system, else reads
// and writes through a buffer far larger than a block. Ctrl-C is looked
// for after each step, so a step stays short on a slow disk.
constexpr std::size_t COPY_STEP = 8 << 20;
constexpr std::size_t COPY_BUFFER_SIZE = 256 * 1024;
// The terminal is brought up to date at most this often during a copy.
constexpr std::int64_t FLUSH_INTERVAL_NS = 50 * 1000 * 1000;
constexpr std::int64_t POLL_INTERVAL_NS = 20 * 1000 * 1000;
// A file checked against SHA256SUMS is checked by the bytes that reached
// its target, never by a reading of the source that another program could
// change between the hash and the copy: a large file is read back from the
// target on a thread of its own, just behind the copy, while the system
// copies it, so that both run at once (in copy_bench a 1 GiB file copies
// verified in about the time that openssl takes to hash it alone); a
// small one goes through the buffer, hashed as it is written. Where no
// thread can be had, the bytes go through the buffer too.

// Holds the directory index for one statement.
struct IndexHold {
    IndexHold() { fs_index_hold(); }
    ~IndexHold() { fs_index_release(); }
    IndexHold(const IndexHold &) = delete;
    IndexHold &operator=(const IndexHold &) = delete;
};

// When the terminal was last brought up to date by a copy, so that a run
// of copy statements keeps the pace too.
struct CopyPace {
    std::int64_t last_flush = 0;
    std::int64_t last_poll = 0;  // the last look for Ctrl-C
};
static CopyPace copy_pace;

void copy_reset() { copy_pace = CopyPace{}; }

// The dots of the file being copied.
struct CopyProgress {
    int row = 0;
    std::uint64_t size = 0;  // as the source had it when opened
    std::uint64_t written = 0;
    std::uint64_t dots = 0;
    // The next dot would have passed the right edge: the row's last cells
    // show the share copied instead.
    bool outgrown = false;
    int shown_share = -1;
    // The destination was made (or found) for an earlier file of the
    // statement, with its host path ("" when it has none).
    bool destination_made = false;
    std::string destination_host;
};

static std::int64_t now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

static void flush_now_and_then() {
    std::int64_t now = now_ns();
    if (now - copy_pace.last_flush >= FLUSH_INTERVAL_NS) {
        screen_flush();
        copy_pace.last_flush = now;
    }
}

// The share of the file copied, in whole percent; 100 only once complete.
static int share_copied(const CopyProgress &progress, bool complete) {
    if (complete)
        return 100;
    if (progress.size == 0)
        return 99;
    return static_cast<int>(std::min<std::uint64_t>(99, progress.written * 100 / progress.size));
}

// Brings the dots up to the blocks written: whole blocks while the copy
// runs (a block that a full disk cut short earns no dot), the last short
// block too once the file is complete.
static void show_dots(CopyProgress &progress, bool complete) {
    std::uint64_t blocks = (progress.written + (complete ? COPY_BLOCK - 1 : 0)) / COPY_BLOCK;
    while (!progress.outgrown && progress.dots < blocks / 2) {
        if (screen.progress_column >= screen.columns) {
            progress.outgrown = true;
            break;
        }
        put_progress_char('.', progress.row);
        ++progress.dots;
    }
    if (progress.outgrown) {
        int share = share_copied(progress, complete);
        if (share != progress.shown_share) {
            put_progress_share(share, progress.row);
            progress.shown_share = share;
        }
    }
    flush_now_and_then();
}

static void note_written(CopyProgress &progress, std::uint64_t count) {
    progress.written += count;
    show_dots(progress, false);
    plain_copy_progress(progress.written, progress.size);
}

// Ctrl-C typed while the data moves stops the installer as at a prompt;
// the file being written goes with the unwinding. The terminal is looked
// at every 20 ms at most, so that many small files cost no more.
static void stop_on_interrupt() {
    std::int64_t now = now_ns();
    if (now - copy_pace.last_poll < POLL_INTERVAL_NS)
        return;
    copy_pace.last_poll = now;
    if (console && screen.console_active && console->poll_interrupt())
        plain_stop();
}

// What a copy did to one file, for a record of the installation.
struct CopiedFile {
    std::uint64_t bytes = 0;
    bool hashed = false;    // checked against SHA256SUMS
    Sha256Digest digest{};  // the source's SHA-256, when hashed
};

// The hash of what the copy writes to its target when the manifest lists
// the source: read back behind the copy, or of the blocks that pass
// through the buffer.
class WrittenHash {
public:
    WrittenHash(bool wanted, std::uint64_t size, int target) {
        if (!wanted)
            return;
        if (size > COPY_BUFFER_SIZE && fs_hash_behind_start(target) == 0)
            behind_ = true;
        else
            in_pass_ = std::make_unique<Sha256>();
    }
    ~WrittenHash() { stop(); }
    // Before the target goes: the thread reads it.
    void stop() {
        if (behind_)
            fs_hash_behind_stop();
        behind_ = false;
    }
    WrittenHash(const WrittenHash &) = delete;
    WrittenHash &operator=(const WrittenHash &) = delete;
    // Whether the data must go through the buffer, each block given to add.
    bool in_pass() const { return in_pass_ != nullptr; }
    void add(const char *bytes, std::size_t count) {
        in_pass_->update(bytes, count);
        in_pass_bytes_ += count;
    }
    // The target now holds written bytes.
    void written(std::uint64_t count) {
        if (behind_)
            fs_hash_behind_advance(count);
    }
    // The digest of all that was written: 0, or the read error.
    int finish(Sha256Digest &digest, std::uint64_t &bytes) {
        if (in_pass_) {
            digest = in_pass_->finish();
            bytes = in_pass_bytes_;
            return 0;
        }
        behind_ = false;
        return fs_hash_behind_finish(digest, bytes);
    }

private:
    bool behind_ = false;
    std::unique_ptr<Sha256> in_pass_;
    std::uint64_t in_pass_bytes_ = 0;
};

static char *copy_buffer() {
    static std::unique_ptr<char[]> buffer(new char[COPY_BUFFER_SIZE]);
    return buffer.get();
}

// Copies source into the directory destination, which is made first. The
// data goes to a temporary file that replaces the target only when it is
// complete with its permission bits and times, and, for a file of the
// distribution, only when its contents are those SHA256SUMS gives. found:
// the source's name was found on the disk by a search.
static CopiedFile copy_one_file(const CopySource &from, const std::string &destination, CopyProgress &progress,
                                bool found) {
    const std::string &source = from.path;
    const std::string &host = from.host;
    if (!progress.destination_made) {
        make_dir_path(destination);
        progress.destination_made = true;
        if (destination.empty() || !fs_host_path(destination, progress.destination_host))
            progress.destination_host.clear();
    }
    std::string target = target_of(source, destination);
    std::string target_host;
    bool listed = true;  // unless the index says the target is not there
    std::string name = source.substr(name_part(source, false));
    if (!fs_host_path_in(progress.destination_host, name, target_host, listed)) {
        listed = true;
        if (from.exact_name && !progress.destination_host.empty())
            target_host = progress.destination_host + "/" + name;
        else if (!fs_host_path(target, target_host))
            target_host.clear();
    }
    // A file of an earlier installation that the user has changed since
    // stays; the new version goes beside it.
    std::string kept;
    if (listed && journal_user_changed(target_host)) {
        kept = target;
        target += NEW_VERSION_SUFFIX;
        if (!fs_host_path(target, target_host))
            target_host.clear();
    }
    std::string line = format_to_buffer("Copying %s", {shown_path(source, found)});
    int cells = text_cells(line, TEXT_UTF8);
    if (cells < COPY_LINE_WIDTH)
        line.append(static_cast<std::size_t>(COPY_LINE_WIDTH - cells), ' ');
    line += format_to_buffer(" to %s ", {shown_path(target, found)});
    {
        ScreenEncoding shown_as(TEXT_UTF8);
        write_text(line);
        plain_copy_started(line);
    }
    progress.row = screen.output_row - 1;
    progress.written = 0;
    progress.dots = 0;
    progress.outgrown = false;
    progress.shown_share = -1;
    flush_now_and_then();

    // One resolution: the file opened is the file looked up. The stamp is
    // taken before the first read, which moves the access time.
    FsStamp stamp;
    int opened = !host.empty() ? fs_open_host_read(host, false, &stamp) : fs_open_read(source);
    FileHandle in(opened);
    int open_error = opened < 0 ? -opened : 0;
    if (in.open() && !stamp.valid)
        open_error = -fs_stamp(in.get(), stamp);
    // Only files are copied: a device such as /dev/zero would never end.
    if (in.open() && open_error == 0 && !stamp.regular)
        open_error = ENODEV;
    if (open_error != 0) {
        in.reset();
        fatal_on_screen_fmt("Can't open %s", source, open_error);
    }
    if (from.checked == MANIFEST_UNLISTED)
        report_unlisted(source);
    const Sha256Digest *expected = from.expected;
    progress.size = stamp.size;
    PendingFile out(target, target_host, &stamp);
    if (!out.open())
        fatal_on_screen_fmt("Can't create %s", target, out.error());
    WrittenHash hash(expected != nullptr, stamp.size, out.get());
    auto fail = [&]() {
        hash.stop();
        out.discard();
        in.reset();
    };
    long moved = -1;
    // A file checked against SHA256SUMS is copied to where its size said
    // and no further: its digest, not a look past its end, tells that the
    // bytes copied are the file shipped.
    bool sized = expected != nullptr && stamp.size != 0;
    if (!hash.in_pass()) {
        auto step = [&] {
            return sized ? static_cast<std::size_t>(std::min<std::uint64_t>(COPY_STEP, stamp.size - progress.written))
                         : COPY_STEP;
        };
        while ((moved = fs_copy_range(in.get(), out.get(), step())) > 0) {
            note_written(progress, static_cast<std::uint64_t>(moved));
            hash.written(progress.written);
            stop_on_interrupt();
            if (sized && progress.written == stamp.size) {
                moved = 0;
                break;
            }
        }
    }
    // Where the system cannot copy between these files (or claims an empty
    // source, as /proc does, or fails) the bytes go by reads and writes from
    // where it stopped, which meet a real fault again and tell a read error
    // from a full disk.
    bool done = moved == 0 && progress.written > 0;
    char *buffer = copy_buffer();
    while (!done) {
        long got = fs_read(in.get(), buffer, COPY_BUFFER_SIZE);
        if (got == 0)
            break;
        if (got < 0) {
            fail();
            // A file of a .run's payload whose bytes are not those indexed.
            if (got == -EBADMSG)
                report_damaged(source);
            fatal_on_screen_fmt("Error reading %s", source, static_cast<int>(-got));
        }
        if (hash.in_pass())
            hash.add(buffer, static_cast<std::size_t>(got));
        long put = fs_write(out.get(), buffer, static_cast<std::size_t>(got));
        if (put != got) {
            if (put > 0)
                note_written(progress, static_cast<std::uint64_t>(put));
            fail();
            report_write_failure(put, target, put < 0 ? static_cast<int>(-put) : ENOSPC);
        }
        note_written(progress, static_cast<std::uint64_t>(got));
        hash.written(progress.written);
        stop_on_interrupt();
    }
    // The end must come where the size when opened said: a source that
    // another program cut short or lengthened meanwhile would give a target
    // that is neither its old nor its new self. A size of 0 says nothing:
    // files of /proc and /sys claim it and have contents.
    if (stamp.size != 0 && progress.written != stamp.size) {
        fail();
        fatal_on_screen_fmt("Error reading %s", source, 0);
    }
    fs_apply_stamp(out.get(), stamp);
    CopiedFile copied;
    copied.bytes = progress.written;
    if (expected) {
        // The bytes hashed are the bytes written, all of them: a source
        // that changed under the copy fails the check.
        std::uint64_t hashed_bytes = 0;
        if (int error = hash.finish(copied.digest, hashed_bytes)) {
            fail();
            fatal_on_screen_fmt("Error reading %s", source, -error);
        }
        if (hashed_bytes != copied.bytes || copied.digest != *expected) {
            fail();
            report_damaged(source);
        }
        copied.hashed = true;
        out.set_sha256(sha256_hex(copied.digest));
    }
    show_dots(progress, true);
    plain_copy_done();
    in.reset();
    commit_or_fail(out, target);
    if (event_log_is_open())
        event_log(format_to_buffer("copy %s -> %s %d bytes", {host_path_for_log(source), host_path_for_log(target),
                                                               static_cast<long>(copied.bytes)}));
    if (!kept.empty())
        tell_kept(kept, target, found);
    return copied;
}

// The size of a room figure for a person: KB, MB or GB, rounded up for
// what is needed and down for what is free, so that the two never read
// the same when one is short.
static std::string room_text(unsigned long long bytes, bool up) {
    const unsigned long long KB = 1024, MB = KB * 1024, GB = MB * 1024;
    auto divide = [up](unsigned long long n, unsigned long long d) { return up ? (n + d - 1) / d : n / d; };
    if (bytes < MB)
        return format_to_buffer("%d KB", {static_cast<long>(divide(bytes, KB))});
    unsigned long long unit = bytes < GB ? MB : GB;
    unsigned long long tenths = divide(bytes * 10 / KB, unit / KB);
    return format_to_buffer(unit == MB ? "%d.%d MB" : "%d.%d GB",
                            {static_cast<long>(tenths / 10), static_cast<long>(tenths % 10)});
}

void copy_check_room(const std::string &destination,
                     const std::function<CopyNeed(unsigned long long block)> &count) {
    FsRoom room;
    if (fs_room(destination.empty() ? fs_current_dir() : destination, room) != 0 || room.block == 0)
        return;
    CopyNeed need = count(room.block);
    bool bytes_fit = need.bytes <= need.freed || need.bytes - need.freed <= room.free;
    if (bytes_fit && need.files <= room.files)
        return;
    char drive = destination.size() >= 2 && destination[1] == ':'
                     ? static_cast<char>(char_to_upper(static_cast<unsigned char>(destination[0])))
                     : drive_letter(fs_current_drive());
    if (!bytes_fit) {
        event_log(format_to_buffer("room on drive %c: %d bytes needed, %d free",
                                   {drive, static_cast<long>(need.bytes - need.freed), static_cast<long>(room.free)}));
        fatal_on_screen(format_to_buffer("Not enough room on drive %c: %s needed, %s free",
                                         {drive, room_text(need.bytes - need.freed, true), room_text(room.free, false)}));
    }
    event_log(format_to_buffer("room on drive %c: %d files needed, %d free",
                               {drive, static_cast<long>(need.files), static_cast<long>(room.files)}));
    fatal_on_screen(format_to_buffer("Not enough room on drive %c: %d files needed, %d free",
                                     {drive, static_cast<long>(need.files), static_cast<long>(room.files)}));
}

// Ends the installer, before any file of the statement is written, when
// its files cannot fit: their sizes rounded up to the file system's blocks,
// less what the files they replace give back (nothing while a journal
// keeps the old files until the run finishes), against the room free to
// the user. A race that still fills the disk meets the usual full disk.
static void check_room(const std::vector<CopySource> &sources, const std::string &destination) {
    copy_check_room(destination, [&](unsigned long long block) {
        CopyNeed need;
        for (const CopySource &source : sources) {
            if (source.stat_error != 0 || !source.stamp.regular)
                continue;  // the copy itself says what is wrong
            need.bytes += (source.stamp.size + block - 1) / block * block;
            FsStamp old;
            if (!journal_active() && fs_stat(target_of(source.path, destination), old) == 0 && old.regular &&
                old.links == 1)
                need.freed += old.allocated;
        }
        return need;
    });
}

void copy_stop_on_interrupt() { stop_on_interrupt(); }

struct CopyBatch::State {
    CopyProgress progress;
    std::string destination;
};

CopyBatch::CopyBatch(const std::vector<CopySource> &sources)
    : sources_(sources), state_(std::make_unique<State>()) {}

CopyBatch::~CopyBatch() = default;

void CopyBatch::copy(std::size_t index, const std::string &destination) {
    stop_on_interrupt();
    if (destination != state_->destination || !state_->progress.destination_made) {
        state_->progress.destination_made = false;
        state_->destination = destination;
    }
    copy_one_file(sources_[index], destination, state_->progress, true);
}

// Every match of a pattern, or the files of a directory, collected before
// any is copied.
static std::vector<std::string> expand(const std::string &source) {
    std::string pattern = source;
    if (!has_wildcard(pattern)) {
        append_separator(pattern);
        pattern += "*.*";
    }
    std::vector<std::string> matches;
    if (!collect_matches(pattern, matches))
        fatal_with_name(pattern, "no matches");
    return matches;
}

// copy <source> <destination> ["tree"]
void stmt_copy() {
    std::string source = next_argument();
    std::string destination = next_argument();
    // The checker lets only the word "tree" follow as a third argument.
    if (token_is(interp.pc, TK_STRING)) {
        ++interp.pc;
        copy_tree(source, destination);
        return;
    }
    IndexHold hold;
    CopyProgress progress;
    bool found = has_wildcard(source) || fs_is_directory(source);
    std::vector<CopySource> sources;
    for (std::string &path : found ? expand(source) : std::vector<std::string>{source}) {
        CopySource &added = sources.emplace_back();
        added.path = std::move(path);
        added.stat_error = fs_stat(added.path, added.stamp, &added.host);
        if (!added.host.empty())
            added.checked = manifest_lookup(added.host, added.expected);
    }
    check_room(sources, destination);
    for (const CopySource &from : sources)
        copy_one_file(from, destination, progress, found);
    // What is left unshown goes out with the next update: before a key is
    // read, a command runs, a later copy, or the end.
}
