// What the pieces of the file layer share among themselves: turning DOS
// paths into host paths, the search under way, and the directory index
// behind the lookup that ignores case. Not for callers outside src/fs.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fs/fs.h"

// Counts a call of kind op; true, with errno set, when an armed fault
// makes this call fail. Always false outside test builds.
bool fs_fault(FsOp op);
// Whether a test has made files without a name unavailable, as on a file
// system without O_TMPFILE; always false outside test builds.
bool fs_fault_unnamed_refused();
// The room free that fs_room reports instead of the system's figure; -1
// (the system's) outside test builds and unless fs_fault_set_room set one.
long long fs_fault_room();
// The same for the free files (fs_fault_set_room_files).
long long fs_fault_room_files();

// Runs drives_init unless it has run since the last reset.
void drives_ready();
// The host directory of a mapped drive (1 = A), without a trailing slash.
const std::string &drive_root(int drive);

struct ResolvedPath {
    int drive = 0;                   // 1 = A
    std::vector<std::string> parts;  // host names below the drive's root
    std::string host;                // the whole host path
    // Whether the resolution saw host exist (exists, with what lstat said
    // of it in st) or not: a caller that would ask the same need not. Unset
    // looked says nothing.
    bool looked = false;
    bool exists = false;
    struct stat st {};
};
// 0; -ENXIO when the path names no mapped drive, -EINVAL when it holds a
// ':' past its drive letter.
int fs_resolve(const std::string &path, ResolvedPath &out);
std::string host_join(const std::string &root, const std::vector<std::string> &parts);

// The payload drive (fs_payload.cpp): given, the names below its top, as
// fs_resolve resolves them on a disk.
int payload_resolve(std::vector<std::string> &given, ResolvedPath &out);
// What is at a payload host path; a link followed unless follow is false.
int payload_host_stat(const std::string &host, struct stat &st, bool follow);
// fs_open_host_read of a payload host path.
int payload_open_host(const std::string &host, FsStamp *stamp);
// The names in a payload directory, in the index's order.
int payload_list(const std::string &dir_host, std::vector<std::string> &names);
int payload_walk_tree(const std::string &root, std::vector<FsTreeEntry> &entries, std::string &failed);
// For a handle that payload_open_host gave: true, with the call's result.
bool payload_read(int handle, void *buffer, std::size_t count, long &result);
bool payload_read_at(int handle, void *buffer, std::size_t count, unsigned long long offset, long &result);
bool payload_stamp(int handle, FsStamp &stamp, int &result);
bool payload_copy_range(int source, int destination, std::size_t count, long &result);
// The handle is being closed.
void payload_forget(int handle);

// The one search under way: the names found by fs_find_first, handed out
// one by one.
struct FindState {
    std::vector<std::string> names;  // as the directory holds them
    std::size_t next = 0;
    std::size_t name_at = 0;  // where found names go in FindRecord::path
};
extern FindState find_state;
void find_reset();

// Directory listings, kept while the index is held (fs_index_hold) so that
// a copy of many files does not read its directories again for each file.
struct DirListing {
    std::unordered_map<std::string, std::string> first;  // lower-cased name -> its first entry
    bool read = false;  // the directory could be read: a name missing is not there
};
struct DirIndex {
    int holds = 0;
    std::unordered_map<std::string, DirListing> dirs;  // by host directory
    std::unordered_set<std::string> known_dirs;         // host directories seen to exist
    // The directory the last file was made in (open_target), kept open
    // and lent to the next ones made there: opening it by its path again
    // costs a copy of small files more than anything else it does for them.
    int target_dir = -1;
    std::string target_dir_path;
};
extern DirIndex dir_index;

void dir_index_reset();
// The first entry of host directory dir whose name equals name ignoring
// case; "" when there is none or the directory cannot be read.
std::string dir_index_find(const std::string &dir, const std::string &name);
// While held: whether host_dir is known to be a directory (the installer
// removes no directories), and noting one that is.
bool dir_index_known_dir(const std::string &host_dir);
void dir_index_note_dir(const std::string &host_dir);
// Whether the listing held of host directory dir (already read) has no
// entry named name in any case: what a lookup of the name would find, for
// a new target, without asking the system again.
bool dir_index_absent(const std::string &dir, const std::string &name);
// This process added or removed host_path: listings held stay true.
void dir_index_added(const std::string &host_path);
void dir_index_removed(const std::string &host_path);

// The registry of temporary files that a fatal signal removes: each made
// file is registered (with the directory handle it lies in, which stays
// open meanwhile) in the same step as it is made, with the fatal signals
// held, and unregistered once renamed or removed. The slot, or -1 when
// the registry is full, which the few files of one statement never fill.
int temp_register(int dir, const std::string &name);
void temp_unregister(int slot);
// Removes every registered file; async-signal-safe.
void fs_signal_remove_temp();

// Where a file written to a host path lands (fs_target.cpp): its directory,
// reached by fs_walk_dir, and its name there. A symbolic link at the name is
// followed to the file it names, in that file's own directory, under the
// rule of fs_walk_dir (-EACCES otherwise). A link that leads nowhere is
// refused. Every later step works relative to dir, so that
// nothing can be swapped in between.
// The walk of fs_walk_dir from the directory start (AT_FDCWD: the working
// directory) for a relative path; the first length bytes of path.
int walk_dir_at(int start, const char *path, std::size_t length);

struct FsTarget {
    int dir = -1;
    bool dir_shared = false;  // DirIndex.target_dir itself: not to be closed
    std::string name;
    std::string host;  // for the directory index; "" when unknown
    bool exists = false;
    struct stat st {};  // of the existing file
};
int open_target(const std::string &host, FsTarget &target);
void close_target(FsTarget &target);
// Opens the existing file name of dir that is about to be replaced or
// emptied, and takes the exclusive lock that tells other programs so: the
// handle, or an error when the file cannot be written or another program
// holds a lock on it. With lock_only, a program that runs (which cannot be
// opened for writing, yet may be replaced) is opened for reading.
int open_target_locked(int dir, const std::string &name, bool lock_only);

// ENOSPC, EDQUOT, EFBIG: the errors that mean a full disk.
bool is_disk_full(int error);

// FsStamp of what stat gave.
void stamp_from_stat(const struct stat &st, FsStamp &stamp);

// Renames from to to, both in dir, never over a file that has the name
// (-EEXIST): renameat2's RENAME_NOREPLACE, or where the file system has
// none, a second link and the removal of the first. 0 or the error.
int rename_no_replace(int dir, const char *from, const char *to);

// A hidden name nobody can guess: prefix and 16 random hex digits.
std::string random_hidden_name(const char *prefix);

// The journal's hooks (journal.cpp): each records a change before it is
// made and gives 0, or an error and then the change must not be made. They
// do nothing while no journal is kept.
// A change in the directory of host: its times are recorded first.
int journal_before_change_in(const std::string &host);
// A temporary file about to get name in directory dir_host.
int journal_before_temp(const std::string &dir_host, const std::string &name);
// The finished file of pending (pending.written) is about to get the
// temporary name temp, to be renamed over its target (or to become it),
// or with temp "" the new target's own name; for a target that exists,
// the name it will be kept under is chosen (pending.keep).
int journal_before_file(FsPending &pending, const std::string &temp);
// Keeps the target about to be replaced under pending.keep: a second link,
// or a copy where the file system refuses one.
int journal_keep_old(const FsPending &pending);
// pending's target is now this run's own file (journal or not), in place
// (still named in pending.dir): the journal records what identifies it and
// the old file kept. 0, or the error writing the record.
int journal_note_written(const FsPending &pending);
// Deletes host, which with a journal is a rename to a kept name.
int journal_remove(const std::string &host);
int journal_before_mkdir(const std::string &host);
void journal_mkdir_failed(const std::string &host);
int journal_before_exec(const std::string &dir, const std::string &line);
void journal_after_exec(const std::string &status);
