// The running installation's journal: each record written with one write
// before the change it describes (no sync, as the files themselves), kept
// in memory as well for the rollback that a fatal signal runs, and the
// hooks through which the file layer's changes are recorded.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/signals.h"
#include "fs/fs.h"
#include "fs/fs_internal.h"
#include "fs/journal.h"

namespace {

struct RunJournal {
    int fd = -1;
    std::string path;
    std::vector<std::string> roots;  // the drive roots, as the header names them
    bool rollback = false;
    bool changes = false;
    bool finished = false;  // "end finished" is written
    // A record that could not be written: nothing more may be recorded, so
    // nothing more may change (rule 1); the error, negative.
    int broken = 0;
    off_t size = 0;  // the bytes of whole records
    std::string after;  // after-records not yet written (add_record)
    // The handlers of fatal signals read the first `published` records.
    // A record is published once it is whole; the array moves only while
    // the signals are held (reserve), so that a handler never meets it
    // half moved.
    std::vector<JournalRecord> records;
    std::atomic<std::size_t> published{0};
    std::unordered_set<std::string> noted_dirs;  // directories whose times are recorded
};
RunJournal run;

// Files this run created or replaced, journal or not: an upgrade never
// takes them for the user's.
std::unordered_set<std::string> written_by_run;

// The installed files of earlier finished runs, for the upgrade check.
struct History {
    std::string dir;
    std::string distribution;
    bool loaded = false;
    struct Entry {
        JournalRecord record;
        struct timespec start;
    };
    std::unordered_map<std::string, Entry> installed;
    // The files that unfinished runs of this distribution into this drive C
    // wrote, newest run's record first.
    std::unordered_map<std::string, std::vector<JournalRecord>> unfinished;
};
History history;

bool is_change(JournalKind kind) {
    return kind == JR_MKDIR || kind == JR_TEMP || kind == JR_CREATE || kind == JR_REPLACE || kind == JR_DELETE ||
           kind == JR_EXEC;
}

std::string parent_of(const std::string &host) {
    std::size_t slash = host.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : host.substr(0, slash);
}

int write_all(int fd, const char *bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? -errno : -ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Writes the record, then keeps it; 0, or the error, and then the change
// must not be made.
int add_record(JournalRecord record) {
    if (run.broken)
        return run.broken;
    // A path outside the drives (reached through a link the file layer may
    // follow) names its directory as a root first: a reader refuses any
    // path outside the roots.
    if (record.kind != JR_EXEC && record.kind != JR_ROOT)
        for (const std::string *path : {&record.path, &record.temp, &record.keep})
            if (!path->empty() && !journal_path_allowed(*path, run.roots)) {
                JournalRecord root;
                root.kind = JR_ROOT;
                root.path = parent_of(*path);
                if (!journal_path_allowed(*path, {"/"}) || !journal_path_allowed(root.path, {"/"}))
                    return -EINVAL;
                if (int error = add_record(std::move(root)))
                    return error;
                run.roots.push_back(parent_of(*path));
            }
    // The records that follow a change (placed, kept) go out with the next
    // record, in its write: until then only the newest change lacks them,
    // which readers allow for (rule 4), and a file costs one write.
    run.after += journal_format(record);
    if (record.kind != JR_PLACED && record.kind != JR_KEPT) {
        const std::string &bytes = run.after;
        ssize_t n = -1;
        if (!fs_fault(FS_OP_JOURNAL))
            while ((n = ::write(run.fd, bytes.data(), bytes.size())) < 0 && errno == EINTR) {
            }
        if (n != static_cast<ssize_t>(bytes.size())) {
            int error = n < 0 ? errno : ENOSPC;
            // A record cut short would hide every later one.
            if (n > 0)
                (void)!::ftruncate(run.fd, run.size);
            run.broken = -error;
            return -error;
        }
        run.size += n;
        run.after.clear();
    }
    if (is_change(record.kind))
        run.changes = true;
    if (run.records.size() == run.records.capacity()) {
        FatalSignalsHeld held;
        run.records.reserve(std::max<std::size_t>(256, 2 * run.records.capacity()));
    }
    run.records.push_back(std::move(record));
    std::atomic_signal_fence(std::memory_order_release);
    run.published.store(run.records.size());
    return 0;
}

// A record of kind for path alone.
int add_path_record(JournalKind kind, const std::string &path) {
    JournalRecord record;
    record.kind = kind;
    record.path = path;
    return add_record(std::move(record));
}

// The file as it stands now (rule 4).
JournalFileId file_id(const struct stat &st) {
    JournalFileId id;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    id.size = static_cast<unsigned long long>(st.st_size);
    id.links = static_cast<unsigned long long>(st.st_nlink);
    id.mtime = st.st_mtim;
    id.ctime = st.st_ctim;
    return id;
}

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

// The index of the newest change record that an after-record completes:
// of kind create or replace (placing) for path, else of kind replace or
// delete for keep path. NONE when there is none. (An index, not a pointer:
// each record added may move them all.)
std::size_t newest_change(const std::string &path, bool placing) {
    for (std::size_t i = run.records.size(); i-- > 0;) {
        const JournalRecord &r = run.records[i];
        if (placing && (r.kind == JR_CREATE || r.kind == JR_REPLACE) && r.path == path && !r.placed)
            return i;
        if (!placing && (r.kind == JR_REPLACE || r.kind == JR_DELETE) && r.keep == path)
            return i;
    }
    return NONE;
}

// Records the kept file of change (an index) as it stands, and tells the
// handlers of fatal signals.
int note_kept(std::size_t change, const struct stat &st) {
    JournalRecord kept;
    kept.kind = JR_KEPT;
    kept.path = run.records[change].keep;
    kept.kept = file_id(st);
    JournalFileId id = kept.kept;
    if (int error = add_record(std::move(kept)))
        return error;
    run.records[change].kept = id;
    std::atomic_signal_fence(std::memory_order_release);
    run.records[change].kept_known = true;
    return 0;
}

void set_file_fields(JournalRecord &record, const struct stat &st) {
    record.size = static_cast<unsigned long long>(st.st_size);
    record.mode = st.st_mode & 07777;
    record.mtime = st.st_mtim;
    record.device = static_cast<unsigned long long>(st.st_dev);
    record.inode = static_cast<unsigned long long>(st.st_ino);
}

// The times of a directory, recorded before the run first changes it, so
// that an undo leaves it as it was, times included.
int note_dir(const std::string &dir) {
    if (run.noted_dirs.count(dir))
        return 0;
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;  // the change itself will fail
    JournalRecord record;
    record.kind = JR_DIRTIMES;
    record.path = dir;
    record.atime = st.st_atim;
    record.mtime = st.st_mtim;
    if (int error = add_record(std::move(record)))
        return error;
    run.noted_dirs.insert(dir);
    return 0;
}

// The bytes of one open file into another; 0 or the error.
int copy_bytes(int from, int to) {
    for (;;) {
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 8 << 20, 0);
        if (n == 0)
            return 0;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        break;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            return 0;
        if (int error = write_all(to, buffer, static_cast<std::size_t>(n)))
            return error;
    }
}

// Where the file system refuses a second link to the file about to be
// replaced, it is kept as a copy: written whole under a temporary name,
// with the old file's bits, owner and times, then renamed to keep, so that
// keep never names half a file. The copy stands beside the file, not beside
// the journal, so that every undo is a rename back on the same file system,
// which a signal handler can do.
int keep_by_copy(int dir, const std::string &dir_host, const std::string &name, const std::string &keep) {
    int from = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (from < 0)
        return -errno;
    struct stat st;
    if (::fstat(from, &st) != 0) {
        int error = errno;
        ::close(from);
        return -error;
    }
    // A name of its own, made exclusively (another on a clash), and in
    // the registry of temporary files from the moment it exists, so that
    // a fatal signal leaves none behind.
    std::string temp;
    int error = -EEXIST;
    int to = -1;
    int slot = -1;
    for (int attempt = 0; error == -EEXIST && attempt < 100; ++attempt) {
        temp = random_hidden_name(".install-");
        error = add_path_record(JR_TEMP, dir_host + "/" + temp);
        if (error != 0)
            break;
        FatalSignalsHeld held;  // made and noted for the handlers as one step
        to = fs_fault(FS_OP_OPEN) ? -1
                                  : ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                             0600);
        if (to < 0)
            error = -errno;
        else
            slot = temp_register(dir, temp);
    }
    if (error == 0) {
        error = copy_bytes(from, to);
        if (error == 0) {
            (void)!::fchown(to, st.st_uid, st.st_gid);
            ::fchmod(to, st.st_mode & 07777);
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(to, times);
        }
        if (::close(to) != 0 && error == 0)
            error = -errno;
        FatalSignalsHeld held;
        if (error == 0)
            error = fs_fault(FS_OP_RENAME) ? -errno : rename_no_replace(dir, temp.c_str(), keep.c_str());
        if (error != 0)
            ::unlinkat(dir, temp.c_str(), 0);
        temp_unregister(slot);
    }
    ::close(from);
    return error;
}

// How a journal ends, read from its end, so that the journals of runs
// that did not finish, and those cleaned, cost no more: 1 finished and
// cleaned, 2 finished with its clean-up cut short, 0 otherwise.
int ends_finished(const std::string &path) {
    static const char CLEANED[] = "\nend\tfinished\ncleaned\n";
    constexpr std::size_t LENGTH = sizeof CLEANED - 1, SHORT = LENGTH - 8;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat st;
    char tail[LENGTH];
    int how = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(LENGTH) &&
        ::pread(fd, tail, LENGTH, st.st_size - static_cast<off_t>(LENGTH)) == static_cast<ssize_t>(LENGTH)) {
        if (std::memcmp(tail, CLEANED, LENGTH) == 0)
            how = 1;
        else if (std::memcmp(tail + LENGTH - SHORT, CLEANED, SHORT) == 0)
            how = 2;
    }
    ::close(fd);
    return how;
}

// The journals in dir, by name.
std::vector<std::string> journals_in(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = dir.empty() ? nullptr : ::opendir(dir.c_str());
    if (!d)
        return names;
    while (struct dirent *entry = ::readdir(d)) {
        std::string name = entry->d_name;
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".journal") == 0)
            names.push_back(dir + "/" + name);
    }
    ::closedir(d);
    return names;
}

void load_history() {
    if (history.loaded)
        return;
    history.loaded = true;
    // Only the user's own state directory, and in it only the journals
    // that may be trusted (journal_load refuses the others).
    if (!journal_dir_untrusted_reason(history.dir).empty())
        return;
    {
        for (const std::string &path : journals_in(history.dir)) {
            Journal journal;
            if (ends_finished(path) == 0 && !history.distribution.empty() && path != run.path &&
                journal_load(path, journal) == 0 && journal.end != "finished" && !journal.undone &&
                !journal.uninstalled && journal.distribution == history.distribution &&
                journal.drive_c == drive_root(3)) {
                for (const JournalRecord &record : journal.records)
                    if ((record.kind == JR_CREATE || record.kind == JR_REPLACE) && record.placed)
                        history.unfinished[record.path].push_back(record);
                continue;
            }
            if (ends_finished(path) == 0 || journal_load(path, journal) != 0 || journal.end != "finished" ||
                journal.uninstalled || !journal.bad_lines.empty())
                continue;
            for (std::size_t index : journal_installed(journal.records)) {
                JournalRecord &record = journal.records[index];
                auto found = history.installed.find(record.path);
                bool newer = found == history.installed.end() ||
                             journal.start.tv_sec > found->second.start.tv_sec ||
                             (journal.start.tv_sec == found->second.start.tv_sec &&
                              journal.start.tv_nsec > found->second.start.tv_nsec);
                if (newer)
                    history.installed[record.path] = History::Entry{record, journal.start};
            }
        }
    }
}

void close_journal(bool remove) {
    FatalSignalsHeld held;
    if (remove)
        ::unlink(run.path.c_str());
    if (run.fd >= 0)
        ::close(run.fd);
    run.fd = -1;
}

// Back to no journal; the records go while the signals are held.
void forget_run() {
    FatalSignalsHeld held;
    run.published.store(0);
    run.records.clear();
    run.records.shrink_to_fit();
    run.noted_dirs.clear();
    run.fd = -1;
    run.path.clear();
    run.roots.clear();
    run.after.clear();
    run.rollback = false;
    run.changes = false;
    run.finished = false;
    run.broken = 0;
    run.size = 0;
}

// Whether a change of the run's is left to see (rule 1 writes each record
// before its change, so a record alone says nothing): a run that changed
// nothing after all leaves no journal.
bool change_left() {
    struct stat st;
    for (const JournalRecord &record : run.records) {
        switch (record.kind) {
        case JR_EXEC:
            return true;
        case JR_MKDIR:
            if (!record.cancelled)
                return true;
            break;
        case JR_TEMP:
            if (::lstat(record.path.c_str(), &st) == 0)
                return true;
            break;
        case JR_CREATE:
        case JR_REPLACE:
            if (record.placed || (!record.temp.empty() && ::lstat(record.temp.c_str(), &st) == 0) ||
                (::lstat(record.path.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_ino) == record.inode &&
                 static_cast<unsigned long long>(st.st_dev) == record.device))
                return true;
            if (record.kind == JR_CREATE)
                break;
            [[fallthrough]];
        case JR_DELETE:
            if (record.kept_known || ::lstat(record.keep.c_str(), &st) == 0)
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

// An unnamed file gets its name: never over an existing file.
int link_in(int fd, const std::string &path) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return -EEXIST;
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : -errno;
}

// A new file at path holding header, locked; it appears whole (rule 2):
// written without a name (or under a hidden one where the file system
// cannot make such a file) and linked in under path. The handle, or the
// error.
int create_whole(const std::string &path, const std::string &header) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    std::string hidden;
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        hidden = dir + "/" + random_hidden_name(".install-journal-");
        fd = ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0)
        return -errno;
    int error = 0;
    // The lock tells --undo, --uninstall and --verify that the run goes on:
    // taken before the journal has its name.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        error = -errno;
    if (error == 0)
        error = write_all(fd, header.data(), header.size());
    if (error == 0)
        error = hidden.empty() ? link_in(fd, path) : (::link(hidden.c_str(), path.c_str()) == 0 ? 0 : -errno);
    if (!hidden.empty())
        ::unlink(hidden.c_str());
    if (error != 0) {
        ::close(fd);
        return error;
    }
    // Appends from here on.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_APPEND) != 0 ||
        ::lseek(fd, 0, SEEK_END) < 0) {
        error = -errno;
        ::unlink(path.c_str());
        ::close(fd);
        return error;
    }
    return fd;
}

int write_end(const char *how) {
    JournalRecord record;
    record.kind = JR_END;
    record.text = how;
    return add_record(std::move(record));
}

// Writes a text of constant bytes and a number; async-signal-safe.
void signal_write_number_line(int fd, const char *head, std::size_t head_length, int number) {
    char line[64];
    std::size_t n = 0;
    for (; n < head_length && n < 40; ++n)
        line[n] = head[n];
    char digits[12];
    int count = 0;
    unsigned value = static_cast<unsigned>(number < 0 ? -number : number);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 11);
    while (count > 0)
        line[n++] = digits[--count];
    line[n++] = '\n';
    write_all(fd, line, n);
}

// The runs of this installation that did not finish (rule 10) are
// superseded by this one, which finished over them: their kept old files
// go, as a finished run's do, and no --undo of them puts an old version
// back over this run's files. A journal another run holds is left.
void supersede_unfinished() {
    if (history.distribution.empty() || !journal_dir_untrusted_reason(history.dir).empty())
        return;
    for (const std::string &path : journals_in(history.dir)) {
        if (path == run.path || ends_finished(path) != 0)
            continue;
        Journal journal;
        int handle = -1;
        if (journal_load(path, journal, &handle) != 0)
            continue;
        if (journal.end != "finished" && !journal.undone && !journal.uninstalled && !journal.superseded &&
            journal.bad_lines.empty() && journal.distribution == history.distribution &&
            journal.drive_c == drive_root(3) && journal_remove_kept(journal.records) == 0) {
            JournalRecord superseded;
            superseded.kind = JR_SUPERSEDED;
            journal_append(handle, superseded);
        }
        ::close(handle);
    }
}

// Each installed file that changed since it was placed (the run's own
// commands edit what they installed) is recorded as the run leaves it,
// hashed again where its copy had a digest: what the run did is the
// installed state, which the next run and --verify compare against.
// Files as placed cost one stat.
int settle_installed() {
    std::vector<std::size_t> installed = journal_installed(run.records);
    for (std::size_t index : installed) {
        const JournalRecord &made = run.records[index];
        struct stat st;
        if (::lstat(made.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (static_cast<unsigned long long>(st.st_dev) == made.device &&
            static_cast<unsigned long long>(st.st_ino) == made.inode &&
            static_cast<unsigned long long>(st.st_size) == made.size && st.st_mtim.tv_sec == made.mtime.tv_sec &&
            st.st_mtim.tv_nsec == made.mtime.tv_nsec && st.st_ctim.tv_sec == made.ctime.tv_sec &&
            st.st_ctim.tv_nsec == made.ctime.tv_nsec)
            continue;
        JournalRecord settled;
        settled.kind = JR_SETTLED;
        settled.path = made.path;
        if (!made.sha256.empty()) {
            int fd = ::open(made.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat opened;
            bool same = ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
            settled.sha256 = same ? journal_file_sha256(fd) : "";
            ::close(fd);
            if (!same || settled.sha256.empty())
                continue;
            st = opened;
        }
        settled.device = static_cast<unsigned long long>(st.st_dev);
        settled.inode = static_cast<unsigned long long>(st.st_ino);
        settled.size = static_cast<unsigned long long>(st.st_size);
        settled.mtime = st.st_mtim;
        settled.ctime = st.st_ctim;
        JournalRecord copy = settled;
        if (int error = add_record(std::move(settled)))
            return error;
        // The record in memory follows, for a history read in this process.
        FatalSignalsHeld held;
        JournalRecord &record = run.records[index];
        record.device = copy.device;
        record.inode = copy.inode;
        record.size = copy.size;
        record.mtime = copy.mtime;
        record.ctime = copy.ctime;
        record.sha256 = copy.sha256;
    }
    return 0;
}

}  // namespace

// --- the run ---

int journal_begin(const std::string &path, const std::string &script, const std::string &distribution,
                  const std::string &version) {
    close_journal(false);
    forget_run();
    if (fs_fault(FS_OP_JOURNAL))
        return -errno;
    drives_ready();
    std::vector<std::string> roots;
    for (int drive = 1; drive <= 26; ++drive)
        if (!drive_root(drive).empty() &&
            std::find(roots.begin(), roots.end(), drive_root(drive)) == roots.end())
            roots.push_back(drive_root(drive));
    struct timespec start {};
    clock_gettime(CLOCK_REALTIME, &start);
    char text[64] = "";
    struct tm local {};
    time_t seconds = start.tv_sec;
    if (localtime_r(&seconds, &local))
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string header = journal_format_header(start, text, script, roots);
    // Which installation this run belongs to, in the header's write.
    JournalRecord which;
    which.kind = JR_DISTRIBUTION;
    which.text = distribution;
    which.path = drive_root(3);
    which.version = version;
    header += journal_format(which);
    int fd = create_whole(path, header);
    if (fd < 0)
        return fd;
    FatalSignalsHeld held;
    run.fd = fd;
    run.path = path;
    run.roots = std::move(roots);
    run.size = static_cast<off_t>(header.size());
    return 0;
}

bool journal_active() { return run.fd >= 0; }

const std::string &journal_path() { return run.path; }

void journal_set_rollback(bool rollback) { run.rollback = rollback; }

bool journal_rollback_set() { return run.rollback; }

bool journal_has_changes() { return run.changes; }

int journal_write_error() { return run.broken; }

const std::vector<JournalRecord> &journal_run_records() { return run.records; }

int journal_finish() {
    if (run.fd < 0)
        return 0;
    bool changed = run.changes && change_left();
    if (changed)
        if (int error = settle_installed())
            return error;
    // The run stands: the old files kept for an undo go, once the journal
    // says so (else it still reads as a run to undo, and they stay for it);
    // "cleaned" then says that they went (rule 6).
    if (int error = write_end("finished"))
        return error;  // still open: the caller ends the run otherwise
    // From here on the run stands whatever happens: a signal, or a kept
    // file that cannot go, leaves the clean-up to the next command.
    run.finished = true;
    if (changed && journal_remove_kept(run.records) == 0) {
        JournalRecord cleaned;
        cleaned.kind = JR_CLEANED;
        add_record(cleaned);
    }
    if (changed)
        supersede_unfinished();
    close_journal(!changed);
    return 0;
}

int journal_end(const char *how) {
    if (run.fd < 0)
        return 0;
    int error = write_end(how);
    close_journal(!(run.changes && change_left()));
    return error;
}

std::vector<JournalRecord> journal_rollback(const char *how) {
    if (run.fd < 0)
        return {};
    write_end(how);
    if (!run.changes || !change_left()) {
        close_journal(true);
        return {};
    }
    FatalSignalsHeld held;
    if (journal_undo(run.records) == 0) {
        JournalRecord undone;
        undone.kind = JR_UNDONE;
        journal_append(run.fd, undone);
    }
    close_journal(false);
    return run.records;
}

void journal_reset() {
    close_journal(false);
    forget_run();
    written_by_run.clear();
    history = History{};
}

int journal_on_fatal_signal(int sig) {
    int fd = run.fd;
    if (fd < 0 || run.finished)
        return 0;
    static const char END[] = "end\tsignal ";
    signal_write_number_line(fd, END, sizeof END - 1, sig);
    if (!run.changes) {
        ::unlink(run.path.c_str());
        return 0;
    }
    if (!run.rollback)
        return 0;
    if (journal_undo(run.records.data(), run.published.load()) != 0)
        return -1;
    static const char UNDONE[] = "undone\n";
    write_all(fd, UNDONE, sizeof UNDONE - 1);
    return 1;
}

// --- upgrades ---

void journal_set_history(const std::string &dir, const std::string &distribution) {
    history = History{};
    history.dir = dir;
    history.distribution = distribution;
}

std::string journal_drive_c() {
    drives_ready();
    return drive_root(3);
}

int journal_clean_dir(const std::string &dir) {
    if (dir.empty() || !journal_dir_untrusted_reason(dir).empty())
        return 0;
    int cleaned = 0;
    for (const std::string &path : journals_in(dir)) {
        if (ends_finished(path) != 2)
            continue;
        Journal journal;
        int handle = -1;
        if (journal_load(path, journal, &handle) != 0)
            continue;
        if (journal.end == "finished" && !journal.cleaned && journal.bad_lines.empty() &&
            journal_clean(journal, handle) == 0)
            ++cleaned;
        ::close(handle);
    }
    return cleaned;
}

bool journal_user_changed(const std::string &host) {
    // Earlier journals are read once, at the first file about to be
    // replaced: a run that only makes new files reads none of them.
    struct stat st;
    if (host.empty() || written_by_run.count(host) || (!history.loaded && ::lstat(host.c_str(), &st) != 0))
        return false;
    load_history();
    auto found = history.installed.find(host);
    if (found == history.installed.end() || journal_check_file(found->second.record) != JO_CHANGED)
        return false;
    // Written by an unfinished run of this distribution, and as it left it:
    // the distribution's file.
    auto ours = history.unfinished.find(host);
    if (ours != history.unfinished.end())
        for (const JournalRecord &record : ours->second)
            if (journal_check_file(record) == JO_OK)
                return false;
    return true;
}

// --- the hooks of the file layer (fs_internal.h) ---

int journal_before_change_in(const std::string &host) {
    if (run.fd < 0)
        return 0;
    if (host.empty() || host[0] != '/')
        return -ENAMETOOLONG;  // not known by its absolute path: cannot be recorded
    return note_dir(parent_of(host));
}

int journal_before_temp(const std::string &dir_host, const std::string &name) {
    if (run.fd < 0)
        return 0;
    return add_path_record(JR_TEMP, dir_host + "/" + name);
}

int journal_before_file(FsPending &pending, const std::string &temp) {
    if (run.fd < 0)
        return 0;
    const FsStamp &written = pending.written;
    std::string dir_host = parent_of(pending.target);
    JournalRecord record;
    record.kind = pending.lock >= 0 ? JR_REPLACE : JR_CREATE;
    record.path = pending.target;
    if (!temp.empty())
        record.temp = dir_host + "/" + temp;
    record.size = written.size;
    record.mode = static_cast<unsigned>(written.mode);
    record.mtime = written.mtime;
    record.device = written.device;
    record.inode = written.inode;
    record.sha256 = pending.sha256;
    // The kept name shares nothing with the temporary name, which anyone
    // may see while the file is written: it cannot be guessed and taken
    // first. It is made by an exclusive link, which a name taken fails.
    if (record.kind == JR_REPLACE) {
        pending.keep = random_hidden_name(".install-keep-");
        record.keep = dir_host + "/" + pending.keep;
    }
    return add_record(std::move(record));
}

// The old file is kept under a hidden name beside it, by a second link
// where the file system allows: no data is copied.
int journal_keep_old(const FsPending &pending) {
    if (run.fd < 0 || pending.keep.empty())
        return 0;
    int linked = fs_fault(FS_OP_KEEP) ? -errno
                 : ::linkat(pending.dir, pending.name.c_str(), pending.dir, pending.keep.c_str(), 0) == 0 ? 0
                                                                                                        : -errno;
    if (linked == 0 || is_disk_full(-linked) || linked == -EEXIST)
        return linked;
    return keep_by_copy(pending.dir, parent_of(pending.target), pending.name, pending.keep);
}

int journal_note_written(const FsPending &pending) {
    written_by_run.insert(pending.target);
    if (run.fd < 0)
        return 0;
    // What identifies the file now that the run is done with it, and the
    // old file it kept (rule 4): their change times moved with the rename.
    struct stat st;
    std::size_t change = newest_change(pending.target, true);
    if (change == NONE || ::fstatat(pending.dir, pending.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    const JournalRecord &made = run.records[change];
    if (static_cast<unsigned long long>(st.st_dev) != made.device ||
        static_cast<unsigned long long>(st.st_ino) != made.inode)
        return 0;
    JournalRecord placed;
    placed.kind = JR_PLACED;
    placed.path = made.path;
    placed.device = made.device;
    placed.inode = made.inode;
    placed.ctime = st.st_ctim;
    if (int error = add_record(std::move(placed)))
        return error;
    run.records[change].ctime = st.st_ctim;
    std::atomic_signal_fence(std::memory_order_release);
    run.records[change].placed = true;
    if (run.records[change].kind == JR_REPLACE && !pending.keep.empty() &&
        ::fstatat(pending.dir, pending.keep.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return note_kept(change, st);
    return 0;
}

int journal_remove(const std::string &host) {
    // Reached by the safe walk: another user's link on the way steers no
    // removal.
    const char *name = nullptr;
    int dir = fs_walk_parent(host.c_str(), &name);
    if (dir < 0)
        return dir;
    int result = 0;
    if (run.fd < 0) {
        result = fs_fault(FS_OP_REMOVE) || ::unlinkat(dir, name, 0) != 0 ? -errno : 0;
        ::close(dir);
        return result;
    }
    struct stat st;
    if ((result = journal_before_change_in(host)) != 0) {
        // the change cannot be recorded: it is not made
    } else if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result = -errno;
    } else {
        JournalRecord record;
        record.kind = JR_DELETE;
        record.path = host;
        set_file_fields(record, st);
        std::string keep = random_hidden_name(".install-keep-");
        record.keep = parent_of(host) + "/" + keep;
        std::string keep_host = record.keep;
        // Deleting is renaming to the kept name: one step, nothing copied,
        // never over a file that took the name meanwhile.
        if ((result = add_record(std::move(record))) == 0)
            result = fs_fault(FS_OP_REMOVE) ? -errno : rename_no_replace(dir, name, keep.c_str());
        // The kept file's identity, for the undo that puts it back.
        std::size_t change = result == 0 ? newest_change(keep_host, false) : NONE;
        if (change != NONE && ::fstatat(dir, keep.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            result = note_kept(change, st);
    }
    ::close(dir);
    return result;
}

int journal_before_mkdir(const std::string &host) {
    if (run.fd < 0)
        return 0;
    if (int error = journal_before_change_in(host))
        return error;
    return add_path_record(JR_MKDIR, host);
}

void journal_mkdir_failed(const std::string &host) {
    if (run.fd < 0)
        return;
    if (add_path_record(JR_MKDIR_FAILED, host) == 0) {
        FatalSignalsHeld held;
        for (auto it = run.records.rbegin(); it != run.records.rend(); ++it) {
            if (it->kind == JR_MKDIR && it->path == host) {
                it->cancelled = true;
                break;
            }
        }
    }
}

int journal_before_exec(const std::string &dir, const std::string &line) {
    if (run.fd < 0)
        return 0;
    JournalRecord record;
    record.kind = JR_EXEC;
    record.path = dir;
    record.text = line;
    return add_record(std::move(record));
}

void journal_after_exec(const std::string &status) {
    if (run.fd < 0)
        return;
    JournalRecord record;
    record.kind = JR_EXEC_END;
    record.text = status;
    add_record(std::move(record));
}
