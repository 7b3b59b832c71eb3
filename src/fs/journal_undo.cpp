// Taking a run back from its records: undo (of a run that did not finish,
// also from a signal handler), uninstall (of one that did) and the check
// of an installed file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "fs/journal.h"

namespace {

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void fail(JournalRecord &record, int error) {
    record.outcome = JO_FAILED;
    record.error = error;
}

// Removes a file of the run's that may be left (a temporary file).
void remove_left(const std::string &path) {
    if (!path.empty())
        ::unlink(path.c_str());
}

// Puts the kept old file back at record.path: unless it is already back
// (no kept file), or the link to it was made but the change not (the
// same file under both names: the kept name just goes).
void restore_kept(JournalRecord &record) {
    struct stat kept, now;
    if (::lstat(record.keep.c_str(), &kept) != 0)
        return;
    if (::lstat(record.path.c_str(), &now) == 0 && same_file(kept, now)) {
        if (::unlink(record.keep.c_str()) != 0 && errno != ENOENT)
            fail(record, errno);
        return;
    }
    if (::rename(record.keep.c_str(), record.path.c_str()) != 0)
        fail(record, errno);
    else
        record.outcome = JO_RESTORED;
}

// Removes record.path when it is the file the run made.
void remove_made(JournalRecord &record) {
    struct stat now;
    if (::lstat(record.path.c_str(), &now) != 0)
        return;
    if (static_cast<unsigned long long>(now.st_dev) != record.device ||
        static_cast<unsigned long long>(now.st_ino) != record.inode)
        return;  // not the run's file
    if (::unlink(record.path.c_str()) != 0 && errno != ENOENT)
        fail(record, errno);
    else
        record.outcome = JO_REMOVED;
}

// Whether st is the file record installed, by size and modification time
// (a link that a tree copy made: the length of its text and its time).
JournalOutcome installed_outcome(const JournalRecord &record, const struct stat &st) {
    if (!(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) || static_cast<unsigned long long>(st.st_size) != record.size ||
        st.st_mtim.tv_sec != record.mtime.tv_sec || st.st_mtim.tv_nsec != record.mtime.tv_nsec)
        return JO_CHANGED;
    return JO_OK;
}

JournalOutcome missing_or_changed(int error) { return error == ENOENT || error == ENOTDIR ? JO_MISSING : JO_CHANGED; }

void remove_dir(JournalRecord &record) {
    if (::rmdir(record.path.c_str()) == 0)
        record.outcome = JO_DIR_REMOVED;
    else if (errno == ENOTEMPTY || errno == EEXIST)
        record.outcome = JO_DIR_KEPT;
    else if (errno != ENOENT)
        fail(record, errno);
}

}  // namespace

int journal_undo(std::vector<JournalRecord> &records) { return journal_undo(records.data(), records.size()); }

int journal_undo(JournalRecord *records, std::size_t count) {
    int failures = 0;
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
            remove_made(record);
            break;
        case JR_REPLACE:
            remove_left(record.temp);
            restore_kept(record);
            break;
        case JR_DELETE:
            restore_kept(record);
            break;
        case JR_MKDIR:
            if (!record.cancelled)
                remove_dir(record);
            break;
        case JR_DIRTIMES: {
            // Times are put back where the system lets us, as a copy keeps
            // them: a refusal is no failure.
            struct stat st;
            if (::lstat(record.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                struct timespec times[2] = {record.atime, record.mtime};
                ::utimensat(AT_FDCWD, record.path.c_str(), times, AT_SYMLINK_NOFOLLOW);
            }
            break;
        }
        default:
            break;
        }
        if (record.outcome == JO_FAILED || record.outcome == JO_DIR_KEPT)
            ++failures;
    }
    return failures;
}

std::vector<std::size_t> journal_installed(const std::vector<JournalRecord> &records) {
    std::unordered_map<std::string, std::size_t> last;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const JournalRecord &record = records[i];
        if (record.kind == JR_CREATE || record.kind == JR_REPLACE)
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

JournalOutcome journal_check_file(const JournalRecord &record) {
    struct stat st;
    if (::lstat(record.path.c_str(), &st) != 0)
        return missing_or_changed(errno);
    return installed_outcome(record, st);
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
            dir = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            dir_error = dir < 0 ? errno : 0;
        }
        const char *name = record.path.c_str() + slash + 1;
        struct stat st;
        if (dir < 0 || ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            record.outcome = missing_or_changed(dir < 0 ? dir_error : errno);
            continue;
        }
        record.outcome = installed_outcome(record, st);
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
    for (JournalRecord &record : records) {
        remove_left(record.keep);
        if (record.kind == JR_TEMP)
            remove_left(record.path);
    }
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
