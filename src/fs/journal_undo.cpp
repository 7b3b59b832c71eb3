// Taking a run back from its records: undo (of a run that did not finish,
// also from a signal handler), uninstall (of one that did) and the check
// of an installed file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>
#include <vector>

#include "base/sha256.h"
#include "fs/fs.h"
#include "fs/fs_internal.h"
#include "fs/journal.h"

namespace {

// What undo and uninstall change is reached by the safe walk (fs.h): a
// link another user made or could have made on the way steers nothing.
// Each call sets errno and gives -1 as the system call it stands for does.
// Async-signal-safe.
int walked(const char *path, const char **name) {
    int dir = fs_walk_parent(path, name);
    if (dir < 0)
        errno = -dir;
    return dir;
}

int walk_lstat(const char *path, struct stat *st) {
    const char *name = nullptr;
    int dir = walked(path, &name);
    if (dir < 0)
        return -1;
    int result = ::fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW);
    int error = errno;
    ::close(dir);
    errno = error;
    return result;
}

int walk_unlink(const char *path, int flags = 0) {
    const char *name = nullptr;
    int dir = walked(path, &name);
    if (dir < 0)
        return -1;
    int result = ::unlinkat(dir, name, flags);
    int error = errno;
    ::close(dir);
    errno = error;
    return result;
}

int walk_rename(const char *from, const char *to) {
    const char *from_name = nullptr, *to_name = nullptr;
    int from_dir = walked(from, &from_name);
    if (from_dir < 0)
        return -1;
    int to_dir = walked(to, &to_name);
    if (to_dir < 0) {
        int error = errno;
        ::close(from_dir);
        errno = error;
        return -1;
    }
    int result = ::renameat(from_dir, from_name, to_dir, to_name);
    int error = errno;
    ::close(from_dir);
    ::close(to_dir);
    errno = error;
    return result;
}

void walk_utimens(const char *path, const struct timespec times[2]) {
    const char *name = nullptr;
    int dir = walked(path, &name);
    if (dir < 0)
        return;
    ::utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW);
    ::close(dir);
}

bool same_inode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_time(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void fail(JournalRecord &record, int error) {
    record.outcome = JO_FAILED;
    record.error = error;
}

// Removes a temporary file of the run's that may be left.
void remove_left(const std::string &path) {
    if (!path.empty())
        walk_unlink(path.c_str());
}

// The file a create or replace placed, as the run left it (rule 4); a
// change not known to be placed (the newest of a run cut short) by its
// device, inode, size and modification time.
bool as_placed(const JournalRecord &record, const struct stat &st) {
    return S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_dev) == record.device &&
           static_cast<unsigned long long>(st.st_ino) == record.inode &&
           static_cast<unsigned long long>(st.st_size) == record.size && same_time(st.st_mtim, record.mtime) &&
           (!record.placed || same_time(st.st_ctim, record.ctime));
}

// A kept file put back (or an installed one as it was) has a new change
// time: the earlier record that placed that very file learns it, so that
// it is still known as the run's when its turn comes.
void follow_move(JournalRecord *records, std::size_t before, const std::string &path, int handle) {
    struct stat st;
    if (walk_lstat(path.c_str(), &st) != 0)
        return;
    for (std::size_t j = before; j-- > 0;) {
        JournalRecord &earlier = records[j];
        if ((earlier.kind == JR_CREATE || earlier.kind == JR_REPLACE) && earlier.placed &&
            earlier.inode == static_cast<unsigned long long>(st.st_ino) &&
            earlier.device == static_cast<unsigned long long>(st.st_dev) && earlier.path == path) {
            earlier.ctime = st.st_ctim;
            // An undo cut short and run again must know it too.
            if (handle >= 0) {
                JournalRecord placed;
                placed.kind = JR_PLACED;
                placed.path = path;
                placed.device = earlier.device;
                placed.inode = earlier.inode;
                placed.ctime = st.st_ctim;
                journal_append(handle, placed);
            }
            return;
        }
        if ((earlier.kind == JR_REPLACE || earlier.kind == JR_DELETE) && earlier.kept_known &&
            earlier.kept.inode == static_cast<unsigned long long>(st.st_ino) &&
            earlier.kept.device == static_cast<unsigned long long>(st.st_dev))
            return;  // kept again before: put back by its own record, by name
    }
}

// Puts the kept old file back at record.path when it is the very file the
// run kept: unless it is already back (no kept file), or the link to it
// was made but the change not (the same file under both names: the kept
// name just goes). A kept file the run never recorded (the newest change
// of a run cut short) goes by the old rules of its change.
void restore_kept(JournalRecord *records, std::size_t index, bool newer_change, int handle) {
    JournalRecord &record = records[index];
    struct stat kept, now;
    if (walk_lstat(record.keep.c_str(), &kept) != 0)
        return;
    bool present = walk_lstat(record.path.c_str(), &now) == 0;
    if (present && same_inode(kept, now)) {
        if (walk_unlink(record.keep.c_str()) != 0 && errno != ENOENT)
            fail(record, errno);
        return;
    }
    bool known;
    if (record.kept_known) {
        known = journal_same_file(kept, record.kept);
    } else if (record.kind == JR_DELETE) {
        // Renamed but not yet recorded: the file the delete record describes.
        known = !newer_change && S_ISREG(kept.st_mode) &&
                static_cast<unsigned long long>(kept.st_dev) == record.device &&
                static_cast<unsigned long long>(kept.st_ino) == record.inode &&
                static_cast<unsigned long long>(kept.st_size) == record.size && same_time(kept.st_mtim, record.mtime);
    } else if (present && !newer_change && static_cast<unsigned long long>(now.st_dev) == record.device &&
               static_cast<unsigned long long>(now.st_ino) == record.inode) {
        // Replaced, but cut short before the kept file was recorded (a
        // link that a tree copy replaced is kept as itself).
        known = S_ISREG(kept.st_mode) || S_ISLNK(kept.st_mode);
    } else {
        // The target is still the old file: the copy made to keep it is left
        // over.
        if (present && S_ISREG(now.st_mode) && S_ISREG(kept.st_mode) && now.st_size == kept.st_size &&
            same_time(now.st_mtim, kept.st_mtim))
            walk_unlink(record.keep.c_str());
        return;
    }
    if (!known) {
        record.outcome = JO_NOT_KEPT;
        return;
    }
    if (walk_rename(record.keep.c_str(), record.path.c_str()) != 0) {
        fail(record, errno);
        return;
    }
    record.outcome = JO_RESTORED;
    follow_move(records, index, record.path, handle);
}

// Removes record.path when it is the file the run made, as it left it.
void remove_made(JournalRecord &record, bool newer_change) {
    struct stat now;
    if (walk_lstat(record.path.c_str(), &now) != 0)
        return;
    // A change not placed while later ones were made never was.
    if (!record.placed && newer_change)
        return;
    if (static_cast<unsigned long long>(now.st_dev) != record.device ||
        static_cast<unsigned long long>(now.st_ino) != record.inode)
        return;  // not the run's file
    if (!as_placed(record, now)) {
        record.outcome = JO_CHANGED;  // the run's file, changed since: left as it is
        return;
    }
    if (walk_unlink(record.path.c_str()) != 0 && errno != ENOENT)
        fail(record, errno);
    else
        record.outcome = JO_REMOVED;
}

// The file's contents as SHA-256 hex; "" when it cannot be read whole.
std::string file_sha256(int fd) {
    Sha256 hash;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return "";
        if (got == 0)
            break;
        hash.update(buffer.data(), static_cast<std::size_t>(got));
    }
    return sha256_hex(hash.finish());
}

// Whether the file name in dir is the one record installed (rule 5); a
// link that a tree copy made counts as a file, by its own identity.
JournalOutcome installed_outcome(const JournalRecord &record, int dir, const char *name, const struct stat &st,
                                 bool hash) {
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return JO_CHANGED;
    if (hash && !record.sha256.empty()) {
        int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return JO_CHANGED;
        struct stat opened;
        bool same = ::fstat(fd, &opened) == 0 && same_inode(opened, st) && file_sha256(fd) == record.sha256;
        ::close(fd);
        return same ? JO_OK : JO_CHANGED;
    }
    return record.placed && as_placed(record, st) ? JO_OK : JO_CHANGED;
}

JournalOutcome missing_or_changed(int error) { return error == ENOENT || error == ENOTDIR ? JO_MISSING : JO_CHANGED; }

void remove_dir(JournalRecord &record) {
    if (walk_unlink(record.path.c_str(), AT_REMOVEDIR) == 0)
        record.outcome = JO_DIR_REMOVED;
    else if (errno == ENOTEMPTY || errno == EEXIST)
        record.outcome = JO_DIR_KEPT;
    else if (errno != ENOENT)
        fail(record, errno);
}

bool is_failure(JournalOutcome outcome) {
    return outcome == JO_FAILED || outcome == JO_DIR_KEPT || outcome == JO_CHANGED || outcome == JO_NOT_KEPT;
}

}  // namespace

bool journal_same_file(const struct stat &st, const JournalFileId &id) {
    // A link that a tree copy replaced is kept as itself, by its own inode.
    return (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && static_cast<unsigned long long>(st.st_dev) == id.device &&
           static_cast<unsigned long long>(st.st_ino) == id.inode &&
           static_cast<unsigned long long>(st.st_size) == id.size && same_time(st.st_mtim, id.mtime) &&
           same_time(st.st_ctim, id.ctime) && (id.links == 0 || static_cast<unsigned long long>(st.st_nlink) == id.links);
}

int journal_undo(std::vector<JournalRecord> &records, int handle) {
    return journal_undo(records.data(), records.size(), handle);
}

int journal_undo(JournalRecord *records, std::size_t count, int handle) {
    int failures = 0;
    bool newer_change = false;  // a change was recorded after this record
    for (std::size_t i = count; i-- > 0;) {
        JournalRecord &record = records[i];
        record.outcome = JO_NONE;
        record.error = 0;
        switch (record.kind) {
        case JR_TEMP:
            remove_left(record.path);
            break;
        case JR_CREATE:
            remove_left(record.temp);
            remove_made(record, newer_change);
            break;
        case JR_REPLACE:
            remove_left(record.temp);
            restore_kept(records, i, newer_change, handle);
            break;
        case JR_DELETE:
            restore_kept(records, i, newer_change, handle);
            break;
        case JR_MKDIR:
            if (!record.cancelled)
                remove_dir(record);
            break;
        case JR_DIRTIMES: {
            // Times are put back where the system lets us, as a copy keeps
            // them: a refusal is no failure.
            struct stat st;
            if (walk_lstat(record.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                struct timespec times[2] = {record.atime, record.mtime};
                walk_utimens(record.path.c_str(), times);
            }
            break;
        }
        default:
            break;
        }
        if (record.kind == JR_CREATE || record.kind == JR_REPLACE || record.kind == JR_DELETE ||
            record.kind == JR_MKDIR || record.kind == JR_EXEC)
            newer_change = true;
        if (is_failure(record.outcome))
            ++failures;
    }
    return failures;
}

std::vector<std::size_t> journal_installed(const std::vector<JournalRecord> &records) {
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const JournalRecord &record = records[i];
        if ((record.kind == JR_CREATE || record.kind == JR_REPLACE) && record.placed)
            last[record.path] = i;
        else if (record.kind == JR_DELETE)
            last.erase(record.path);
    }
    std::vector<std::size_t> indexes;
    indexes.reserve(last.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto found = last.find(records[i].path);
        if (found != last.end() && found->second == i)
            indexes.push_back(i);
    }
    return indexes;
}

std::string journal_file_sha256(int fd) { return file_sha256(fd); }

JournalOutcome journal_check_file(const JournalRecord &record, bool hash) {
    const char *name = nullptr;
    int dir = walked(record.path.c_str(), &name);
    if (dir < 0)
        return missing_or_changed(errno);
    struct stat st;
    JournalOutcome outcome = ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0
                                 ? missing_or_changed(errno)
                                 : installed_outcome(record, dir, name, st, hash);
    ::close(dir);
    return outcome;
}

int journal_remove_kept(std::vector<JournalRecord> &records) {
    int error = 0;
    for (JournalRecord &record : records) {
        if (record.keep.empty())
            continue;
        struct stat kept, now;
        if (walk_lstat(record.keep.c_str(), &kept) != 0)
            continue;
        // The file kept, or the link made for a change that then failed (the
        // same file as its path): either way nothing is lost.
        bool ours = record.kept_known ? journal_same_file(kept, record.kept)
                                      : walk_lstat(record.path.c_str(), &now) == 0 && same_inode(kept, now);
        if (!ours)
            continue;
        if (fs_fault(FS_OP_REMOVE) || (walk_unlink(record.keep.c_str()) != 0 && errno != ENOENT)) {
            if (error == 0)
                error = -errno;
        }
    }
    return error;
}

int journal_clean(Journal &journal, int handle) {
    if (int error = journal_remove_kept(journal.records))
        return error;
    JournalRecord cleaned;
    cleaned.kind = JR_CLEANED;
    if (int error = journal_append(handle, cleaned))
        return error;
    journal.cleaned = true;
    return 0;
}

int journal_uninstall(std::vector<JournalRecord> &records) {
    int failures = 0;
    for (JournalRecord &record : records) {
        record.outcome = JO_NONE;
        record.error = 0;
    }
    // Each file is looked at and removed by its name in its directory,
    // opened once for the files that follow in it, as rm -r does.
    std::string dir_path;
    int dir = -1, dir_error = 0;
    for (std::size_t index : journal_installed(records)) {
        JournalRecord &record = records[index];
        std::size_t slash = record.path.rfind('/');
        std::string parent = record.path.substr(0, slash == 0 ? 1 : slash);
        if (dir < 0 || parent != dir_path) {
            if (dir >= 0)
                ::close(dir);
            dir_path = parent;
            dir = fs_walk_dir(parent.c_str());
            dir_error = dir < 0 ? -dir : 0;
        }
        const char *name = record.path.c_str() + slash + 1;
        struct stat st;
        if (dir < 0 || ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            record.outcome = missing_or_changed(dir < 0 ? dir_error : errno);
            continue;
        }
        record.outcome = installed_outcome(record, dir, name, st, true);
        if (record.outcome != JO_OK)
            continue;
        if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) {
            record.outcome = JO_REMOVED;
        } else {
            fail(record, errno);
            ++failures;
        }
    }
    if (dir >= 0)
        ::close(dir);
    // What a run that was cut short while it finished may have left.
    journal_remove_kept(records);
    for (JournalRecord &record : records)
        if (record.kind == JR_TEMP)
            remove_left(record.path);
    for (std::size_t i = records.size(); i-- > 0;) {
        JournalRecord &record = records[i];
        if (record.kind == JR_MKDIR && !record.cancelled) {
            remove_dir(record);
            if (record.outcome == JO_FAILED)
                ++failures;
        }
    }
    return failures;
}
