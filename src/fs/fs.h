// The operating-system layer. DOS-style paths on drives mapped to host
// directories; results only, never a message.
//
// Results, one convention for every fs_* call that can fail: a negative
// errno value (-ENOENT, -EACCES, ...) when it fails, and 0 or more when it
// succeeds: 0, a handle or a count. Callers test "< 0" (or "!= 0" where
// success is 0) and may look at the value. One exception, which its
// callers need: fs_write gives on a full disk the count written so far,
// never a negative value, so a count short of the one asked for is a full
// disk and a negative one any other failure. Questions that have no
// failure of their own (fs_exists, fs_is_directory, fs_host_path, ...)
// answer true or false.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr int MAX_MATCHES = 50;

// --- drives and the current directory (drives.cpp) ---
// Reads INSTALL_DRIVE_A..Z (C defaults to /) and the working directory;
// the first use of the layer does this when nobody has.
void drives_init();
void drives_reset();
// Host path for a DOS path, with case-insensitive lookup of each component
// that does not exist as written; false when the drive is not mapped.
bool fs_host_path(const std::string &path, std::string &host);
// The same for name in the directory dir_host (a host path as fs_host_path
// gives it), from the directory index while it is held (fs_index_hold): no
// system call once the directory has been read; listed tells whether the
// index holds the name. False where only the full lookup can tell: the
// index not held, a name such as "..", or a file there whose name differs
// from name only in case.
bool fs_host_path_in(const std::string &dir_host, const std::string &name, std::string &host, bool &listed);
// Maps drive (1 = A) to a host directory, as INSTALL_DRIVE_<letter> would,
// and takes the current drive and directory from the working directory again.
void fs_map_drive(int drive, const std::string &host_dir);
bool fs_drive_mapped(int drive);
// The DOS path (X:\...) of a host path on the mapped drive whose directory
// is its longest prefix; false when no drive holds it.
bool fs_dos_path(const std::string &host, std::string &path);
int fs_current_drive();          // 1 = A
std::string fs_current_dir();    // "C:\" or "C:\OS2\INSTALL\"
// Makes the drive that path names current (when mapped), then its
// directory; 0, or -ENOTDIR, -ENXIO (no such drive) or the system's error.
int fs_change_dir(const std::string &path);

// --- a drive inside a one-file distribution (fs_payload.cpp) ---
// Drive A of a .run run in place is its payload, read from the file: its
// host paths begin with this prefix, whose NUL makes any system call given
// one fail as for a missing file. Such a drive has no directory on the
// system: it cannot be the current directory (fs_change_dir: -EMEDIUMTYPE)
// and nothing on it is written (-EROFS).
constexpr char PAYLOAD_HOST_PREFIX[] = "\0run:";
constexpr std::size_t PAYLOAD_HOST_PREFIX_SIZE = 5;
bool fs_payload_host(const std::string &host);
// host for a message or the log: a payload path as "(payload)/NAME".
std::string fs_shown_host(const std::string &host);
// Whether something is at host (a link not followed): 0, or the error.
int fs_host_look(const std::string &host);
// The drive that is a payload (1 = A), 0 when none.
int fs_payload_drive();

// --- reaching what is changed, safely (fs_target.cpp) ---
// Everything the installer creates, replaces, removes or renames (and what
// undo and uninstall change) is reached through these: the path is walked
// one directory at a time from a handle, never following a symbolic link
// in one step. A link on the way is followed only when root or the user
// running the installer made it, in a directory that root or that user
// owns (an administrator's /opt/app -> /data/app still works; a link that
// another user made or could have made, -EACCES). Absolute links go on
// from /, relative ones from the link's directory; more than 40, -ELOOP.
// Where the kernel has openat2, a path without links costs one call.
// Async-signal-safe: no allocation, so that a rollback may call them.
// fs_walk_dir: a handle (O_PATH, a directory) of host_dir, or the error.
int fs_walk_dir(const char *host_dir);
// fs_walk_parent: a handle of the directory that holds host, reached as
// fs_walk_dir reaches it, with *name pointed at host's last name, which is
// not followed: the caller acts on it with the *at calls and
// AT_SYMLINK_NOFOLLOW. -EISDIR when host ends in "/", "." or "..".
int fs_walk_parent(const char *host, const char **name);

// --- reading (fs_read.cpp) ---
// A handle. A named pipe opens without waiting and reads as empty while it
// has no writer; with wait_for_writer it is read as cat reads it: the
// reads wait for a writer, however late it comes, and end when the last
// writer has closed it.
int fs_open_read(const std::string &path, bool wait_for_writer = false);
struct FsStamp;
// The same for a host path, relative to the working directory or absolute;
// stamp, when given, gets the opened file's stamp (fs_stamp).
int fs_open_host_read(const std::string &host, bool wait_for_writer = false, FsStamp *stamp = nullptr);
long fs_read(int handle, void *buffer, std::size_t count);  // the count read, 0 at the end
// The same at offset, leaving the handle's position as it is, so that a
// second thread may read a file beside the copy of it.
long fs_read_at(int handle, void *buffer, std::size_t count, unsigned long long offset);
int fs_close(int handle);
// Whether path names a file that can be opened for reading (not a directory).
bool fs_exists(const std::string &path);

// --- writing, directories, search (fs_write.cpp, fs_find.cpp) ---
// A handle; the file is emptied, unless another program holds it locked.
// Written in place, so not in the journal: the statements write files
// whole through fs_create_temp.
int fs_create(const std::string &path);
// All bytes or, on a full disk, the count written so far (see the top).
long fs_write(int handle, const void *buffer, std::size_t count);
int fs_remove(const std::string &path);
// Opens the host file host for appending, made when missing (0644 less the
// umask): the handle, or an error. Reached as every file the installer
// changes is (fs_walk_dir): only an ordinary file or a named pipe that a
// reader has open (-ENXIO when none), never a device or a directory
// (-EINVAL), never through another user's link.
int fs_open_append(const std::string &host);
int fs_make_dir(const std::string &path);
// Makes the levels of one directory path in turn, outermost first: each
// call makes level, which is the level of the call before plus added. The
// next level costs one name, not a resolution of the whole path.
struct DirMaker {
    std::string host;  // the host directory of the last level
    bool ready = false;
};
int fs_make_dir_next(DirMaker &maker, const std::string &level, std::string_view added);
bool fs_is_directory(const std::string &path);
// For each level of path, whether it names a directory: ends holds the
// lengths of path at which the levels end, shortest first. One pass over
// the path, however deep it is.
std::vector<bool> fs_directory_levels(const std::string &path, const std::vector<std::size_t> &ends);

struct FindRecord {
    std::string path;  // the pattern's directory part + the found name as the disk has it
};
// 0 when a file was found and stored in record; -ENOENT when there is none
// (more).
int fs_find_first(FindRecord &record, const std::string &pattern);
int fs_find_next(FindRecord &record);

// Whether a name matches a pattern of the last path component.
bool fs_name_matches(const std::string &pattern, const std::string &name);
// Moves up to count bytes from source to destination inside the system;
// the count moved, or 0 or an error when the caller must go on with reads
// and writes (end of the source, or no such copy between these files).
long fs_copy_range(int source, int destination, std::size_t count);

// While held, directory listings read for the lookup that ignores case are
// kept and only this process's own changes are expected; the copy holds
// the index for one statement so that many files cost one listing.
void fs_index_hold();
void fs_index_release();

// What a copy gives its target from its source: the permission bits and
// the times, taken when the source is opened (reading it moves its access
// time), and the size it had then.
struct FsStamp {
    bool valid = false;
    bool regular = false;  // an ordinary file, not a device or pipe
    int mode = 0;
    unsigned long long size = 0;
    unsigned long long device = 0, inode = 0;  // which file it is
    unsigned long long allocated = 0;  // bytes of the disk it takes
    unsigned long links = 0;
    struct timespec atime {};
    struct timespec mtime {};
    struct timespec ctime {};  // the last change of the file or its contents
};

// --- files written whole (fs_pending.cpp) ---
// copy and write put a file in its target's directory, without a name
// where the file system allows and otherwise under a hidden temporary name
// (".install-" and 16 random hex digits), and rename it over the target
// once it is complete: a failure or a signal leaves an existing target as
// it was and a new one absent.
struct FsPending {
    int handle = -1;       // the temporary file, open for writing and reading back
    bool unnamed = false;  // made without a name, which fs_finish gives it
    bool fresh = false;    // no target existed when it was made
    bool placed = false;   // fs_finish linked it in under the target's name
    int lock = -1;         // the existing target, locked while it is replaced
    bool keeps_bits = false;  // without a source's bits: a file replaced keeps its own
    int refused = 0;       // a target made meanwhile that may not be replaced: fs_commit's error
    int dir = -1;          // the target's directory, where every step works
    bool dir_shared = false;  // lent by the directory index: not to be closed
    std::string temp;      // names in dir
    std::string name;
    std::string target;    // the target's host path ("" when unknown)
    // The contents' SHA-256 in hex, when the caller knows it, for the
    // journal's record of the file ("" when not known); set before
    // fs_finish, which writes the record.
    std::string sha256;
    FsStamp written;   // the finished file, for the journal
    std::string keep;  // with a journal, the name in dir the replaced file is kept under
};
// The handle of the temporary file for path, or an error when the target
// cannot be written: an unmapped drive, a missing directory, a directory, a
// device or pipe, a dangling link, another user's link in a sticky
// directory that anyone may write, a file without write permission, one
// that another program holds a lock on, or the source itself (a copy onto
// itself, by device and inode, however it is named). The target is not
// touched. A copy gives the file the source's permission bits less the
// umask (never set-user-ID or set-group-ID); without a source it keeps
// those of the file it replaces, or gets 0666 less the umask when new.
int fs_create_temp(const std::string &path, FsPending &pending, const FsStamp *source = nullptr);
// The same for a host path, as fs_host_path gives it.
int fs_create_temp_host(const std::string &host, FsPending &pending, const FsStamp *source = nullptr);
// Ends the writing: 0 once every byte is on the disk under the temporary
// name (given to an unnamed file now), or, for an unnamed file whose
// target did not exist, under the target's own name (placed); otherwise
// the error, -ENOSPC for a full disk whatever the system called it, and
// the file is removed. A file that another program made under a new
// target's name meanwhile is replaced as one found at the start would be;
// what could not be (a directory, a link, a locked file) fs_commit refuses.
int fs_finish(FsPending &pending);
// Puts the finished file in place of its target; 0, or the error, and then
// the temporary file is removed and the target left as it was.
int fs_commit(FsPending &pending);
// Removes the temporary file; the target stays as it was.
void fs_discard(FsPending &pending);

// What a copy gives its target (FsStamp, above), from an open file.
int fs_stamp(int handle, FsStamp &stamp);
// The same for the file a path names (a link followed); host, when given,
// gets the host path it resolved to ("" when it names none).
int fs_stat(const std::string &path, FsStamp &stamp, std::string *host = nullptr);
// The times (the permission bits are given at fs_create_temp); a failure
// leaves the file's times as they were.
void fs_apply_stamp(int handle, const FsStamp &stamp);

// The room on the file system where path is or would be made (its nearest
// existing directory): the allocation unit and the bytes free to this user.
struct FsRoom {
    unsigned long long block = 0;
    unsigned long long free = 0;
    // The files that can still be made there (free inodes); as many as
    // wanted where the file system sets no count.
    unsigned long long files = ~0ULL;
};
int fs_room(const std::string &path, FsRoom &room);

// --- one run at a time (fs_write.cpp) ---
// A lock that one process at a time holds on key (a drive's host path), by
// flock on a file named by key's SHA-256 in dir, a directory that only
// this user (or root) may write, which is made when missing and refused
// (-EPERM) when another user could write it. It dies with its process.
// fs_lock_run takes it: 0, -EWOULDBLOCK when another process holds it and
// wait is false, or the error; with wait, it waits however long that is.
struct FsRunLock {
    int handle = -1;
    int dir = -1;
    std::string name;
};
int fs_lock_run(const std::string &dir, const std::string &key, bool wait, FsRunLock &lock);
// Lets it go, its file removed (while still held, so that a process
// waiting on it tries again on a new one).
void fs_unlock_run(FsRunLock &lock);

// --- whole trees (fs_tree.cpp) ---
enum FsTreeKind { FS_TREE_DIR, FS_TREE_FILE, FS_TREE_LINK, FS_TREE_OTHER };
struct FsTreeEntry {
    FsTreeKind kind = FS_TREE_OTHER;
    std::string path;  // below the root: host names joined by '/'
    FsStamp stamp;     // of the entry itself, a link not followed
    std::string link;  // a link's text
};
// Every entry under the host directory root, links not followed, hidden
// names included, in one fixed order: a directory's files, links and
// others by name (byte order), then each of its directories by name, that
// directory's entry first and then what it holds. 0, or the error met
// reading the directory failed (below root; "" for root itself).
int fs_walk_tree(const std::string &root, std::vector<FsTreeEntry> &entries, std::string &failed);
// What a tree copy refuses of an entry: a device, pipe or socket; a link
// that leads out of the tree (an absolute one, or one whose ".." climb
// above the root); a name that a DOS path cannot hold (a '\' or ':').
enum FsTreeRefusal { FS_TREE_TAKEN, FS_TREE_SPECIAL, FS_TREE_LINK_OUT, FS_TREE_BAD_NAME };
FsTreeRefusal fs_tree_refusal(const FsTreeEntry &entry);
// Makes at path a symbolic link holding text, with the times of stamp, in
// place of a file or link there; a link that already holds text is left as
// it is, a directory refused (-EISDIR). Made under a temporary name and
// renamed into place, recorded by the journal as a file is. 0 or the error.
int fs_make_link(const std::string &path, const std::string &text, const FsStamp &stamp);

// --- running a command (fs_process.cpp) ---
// Runs shell -c line in host directory dir ("" or a directory that is gone:
// this process's own) in a process group of its own, which has the terminal
// while it runs when the installer has it (SIGINT and SIGQUIT are then the
// command's alone; without a terminal the fatal-signal handlers get them),
// and waits for it. 0 when the shell was started and has
// ended, with how it ended in status (as waitpid gives it); otherwise the
// error that kept it from starting.
int fs_run_shell(const std::string &shell, const std::string &line, const std::string &dir, int &status);

// For the handlers of fatal signals, async-signal-safe: removes the
// temporary file being written, passes the signal on to the process group
// of a command that runs and waits for every process of the group (a few
// seconds, then the group is killed); command_ran tells that a command was
// running, so that the terminal may have been changed by it. With a
// journal, then ends it ("end signal N") and, under --rollback, undoes the
// run: rolled_back is 1, or -1 when some step failed.
struct FsSignalOutcome {
    bool command_ran = false;
    int rolled_back = 0;
};
FsSignalOutcome fs_on_fatal_signal(int sig);

// --- bytes held in memory (fs_memory.cpp) ---
// A read handle on a private copy of bytes, at its start: what was checked
// is what is read, whatever happens to the file it came from meanwhile.
int fs_open_bytes(std::string_view bytes);
// Reads the whole file of a host path, of at most limit bytes, into text:
// 0, -EFBIG when it is larger, or the error of opening or reading it.
int fs_read_host_file(const std::string &host, std::string &text, std::size_t limit);

// --- fault injection for tests (fs_faults.cpp, only in test builds) ---
// Each call of the layer that reaches the system counts under its kind; an
// armed fault makes the nth call of its kind (FS_OP_ANY: of any kind) fail
// with the error given, as the system would. A sweep counts the calls of a
// run with fs_fault_calls, then fails each in turn. Reads at an offset may
// run on a second thread: they count only as FS_OP_READ_AT, never as
// FS_OP_ANY, so that a sweep sees the same order in every run.
enum FsOp { FS_OP_ANY, FS_OP_OPEN, FS_OP_READ, FS_OP_WRITE, FS_OP_COPY, FS_OP_CLOSE, FS_OP_LINK,
            FS_OP_RENAME, FS_OP_MKDIR, FS_OP_TIMES, FS_OP_MODE, FS_OP_REMOVE, FS_OP_EXEC, FS_OP_JOURNAL,
            FS_OP_KEEP, FS_OP_READ_AT, FS_OP_COUNT };
#ifdef INSTALL_FAULTS
#include <functional>

void fs_fault_arm(int nth_call, int error, FsOp op = FS_OP_ANY);
// Runs action just before the nth call of kind op goes to the system, as
// another program changing a file at that moment would.
void fs_fault_act(int nth_call, FsOp op, std::function<void()> action);
// Files are made under a temporary name from the start, as on a file
// system without unnamed files.
void fs_fault_refuse_unnamed(bool refuse);
// fs_room gives this many bytes free (negative: the system's figure).
void fs_fault_set_room(long long free_bytes);
// ... and this many files that can still be made (negative: the system's).
void fs_fault_set_room_files(long long free_files);
int fs_fault_calls(FsOp op = FS_OP_ANY);
// Disarms every fault and sets the counts to 0.
void fs_fault_reset();
#endif
