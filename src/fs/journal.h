// The journal of a run: every change the run makes to the file system,
// written ahead of the change, so that an installation can be taken back
// after any interruption (--undo, --rollback), removed once finished
// (--uninstall) and checked (--verify). Results only, never a message.
//
// The file is plain text, one record per line, fields separated by tabs;
// a field escapes the backslash, the tab, the line end and every other
// control byte (\\ \t \n \r \xHH), so that any file name stays one line
// and the journal reads well with grep. The first line names the format
// and its version. A record counts only with its line end: a journal cut
// short reads up to its last whole line.
//
//   install-journal 2 START START-TEXT SCRIPT ROOT...  the header: the drive roots the run may change
//   dirtimes  DIR ATIME MTIME                          a directory's times before the run first changed it
//   mkdir     DIR                                      a directory about to be made
//   mkdir-failed DIR                                   ... which was not made after all
//   temp      FILE                                     a temporary file about to get this name
//   create    FILE SIZE MODE MTIME DEV:INO SHA256 TEMP       TEMP about to be renamed to the new FILE
//   replace   FILE SIZE MODE MTIME DEV:INO SHA256 TEMP KEEP  the same over an existing FILE, kept as KEEP
//   delete    FILE SIZE MODE MTIME DEV:INO KEEP               FILE about to be renamed to KEEP
//   placed    FILE DEV:INO CTIME                        the file of a create or replace, now in place
//   kept      KEEP DEV:INO SIZE MTIME CTIME LINKS       the old file of a replace or delete, now kept
//   exec      DIR COMMAND-LINE                          a command about to run
//   exec-end  STATUS                                    how it ended ("exit 0", "signal 9", "not started")
//   end       HOW                                       finished, stopped, error, signal N
//   cleaned                                             a finished run's kept files are gone
//   root      DIR                                       a directory outside the drives that the run
//                                                       reached through a link it may follow: a root too
//   distribution NAME DRIVE-C VERSION                   which installation the run belongs to, the line
//                                                       after the header, written with it (see below)
//   settled   FILE DEV:INO SIZE MTIME CTIME SHA256      an installed file that the run's own commands
//                                                       changed, as the finished run leaves it
//   undone / uninstalled                                appended by rollback, --undo and --uninstall
//   superseded                                          appended to a run that did not finish once a
//                                                       run of the same installation finished over it
//
// Paths are absolute host paths. Sizes and modes (octal) and times
// (seconds.nanoseconds) of create and replace are those of the new file,
// complete before it is put in place; of delete, those of the file
// deleted. SHA256 is the digest of a copy checked against SHA256SUMS
// (which --verify compares), "-" for every other file.
//
// The rules the writer keeps and the readers rely on:
//  1. A record is written, with one write, before the change it describes;
//     a change whose record cannot be written is not made, and once a
//     record has failed nothing more is changed: the run ends as an error
//     that names the journal. No record is synced (see 11).
//  2. A journal appears whole or not at all: its header is written to a
//     file without a name, which then gets its name (never over a file).
//     The running installer holds a lock on it until it ends.
//  3. create, replace and delete name their temporary and kept files, so
//     that an undo finds them; each such name is one nobody can guess.
//  4. After the change, placed and kept record what identifies the file,
//     taken after the run's last change to it: device, inode, size,
//     modification time and change time (which every write, link, rename
//     and chmod moves, and nobody can set back), and for a kept file its
//     link count. They go out in the same write as the next record, so
//     that only the newest change of a run that was cut short can lack
//     them; it is judged by device, inode, size and modification time.
//  5. A file is "as the run left it" when it matches that record (or, for
//     --uninstall, --verify and upgrades, has the SHA-256 recorded where
//     there is one). Device and inode alone never decide. Nothing is
//     removed, and no kept file renamed back, that is not as recorded.
//     Directories are removed only when empty.
//  6. A finished run writes "end finished", then removes its kept files,
//     then writes "cleaned". A finished journal without "cleaned" had its
//     clean-up cut short: the next command on it and the next run of the
//     same user finish it.
//  7. undone and uninstalled end a journal: no command acts on it again.
//  8. A reader trusts a journal only when it is a regular file that belongs
//     to the user reading it or to root, that nobody else may write, in a
//     directory (and below directories) that nobody else may write, a
//     sticky directory of root's excepted; every path in it lies under a
//     drive root its header names, without "." or ".." or an empty
//     component or a NUL byte. A whole line that cannot be read stops every
//     command that would change something, before any change.
//  9. Lines are read one by one with a bound on their length; a journal is
//     never held in memory whole.
// 10. A distribution's name is its directory's name with a trailing
//     version taken off (journal_distribution_name); runs of the same name
//     into the same drive C are one installation. A journal without the
//     distribution line (written before there was one) belongs to none.
// 11. What survives: the process dying at any instant (a kill, a signal, a
//     failing call). What does not: a power loss, which may lose records
//     written before it, since none is synced.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <string>
#include <string_view>
#include <vector>

// ORDER: the names in journal_format.cpp follow this enum.
enum JournalKind {
    JR_DIRTIMES,
    JR_MKDIR,
    JR_MKDIR_FAILED,
    JR_TEMP,
    JR_CREATE,
    JR_REPLACE,
    JR_DELETE,
    JR_EXEC,
    JR_EXEC_END,
    JR_END,
    JR_UNDONE,
    JR_UNINSTALLED,
    JR_PLACED,
    JR_KEPT,
    JR_CLEANED,
    JR_ROOT,
    JR_DISTRIBUTION,
    JR_SETTLED,
    JR_SUPERSEDED,
    JR_KIND_COUNT
};

// What a command did with a record.
enum JournalOutcome {
    JO_NONE,            // nothing to do: already as it should be
    JO_REMOVED,         // a file the run made, removed
    JO_RESTORED,        // a file the run replaced or deleted, put back
    JO_DIR_REMOVED,     // a directory the run made, removed
    JO_DIR_KEPT,        // ... kept: it is not empty
    JO_CHANGED,         // an installed file changed since (kept by --uninstall)
    JO_MISSING,         // an installed file that is gone
    JO_OK,              // an installed file as installed
    JO_FAILED,          // the system refused; error holds why
    JO_NOT_KEPT,        // a kept file that is not the one the run kept: left as it is
};

// What identifies a file as the one a run left (rule 4).
struct JournalFileId {
    unsigned long long device = 0, inode = 0, size = 0, links = 0;
    struct timespec mtime {};
    struct timespec ctime {};
};

struct JournalRecord {
    JournalKind kind = JR_END;
    std::string path;  // the file or directory; exec: the directory it ran in; kept: the kept file
    std::string temp;  // create, replace: the temporary file ("" none)
    std::string keep;  // replace, delete: the kept old file ("" none)
    std::string text;  // exec: the command line; exec-end: the status; end: how; distribution: the name
    unsigned long long size = 0;
    unsigned mode = 0;
    struct timespec mtime {};
    struct timespec atime {};  // dirtimes only
    unsigned long long device = 0, inode = 0;
    std::string sha256;     // lower-case hex; "" when not known
    std::string version;    // distribution: the version the script's title gives ("" none)
    bool cancelled = false;  // a mkdir that failed
    // create, replace: the change time once in place (its placed record);
    // replace, delete: the kept file (its kept record). Set last, after a
    // signal fence, so that a signal handler sees them whole or not at all.
    struct timespec ctime {};
    bool placed = false;
    JournalFileId kept;
    bool kept_known = false;
    JournalOutcome outcome = JO_NONE;
    int error = 0;  // with JO_FAILED
};

// The header's format name and version.
constexpr const char *JOURNAL_MAGIC = "install-journal";
constexpr int JOURNAL_VERSION = 2;
// The longest line a reader takes: a path of PATH_MAX escaped four times
// over fits many times; a longer one is no journal's.
constexpr std::size_t JOURNAL_MAX_LINE = 1 << 20;

// A journal read from its file.
struct Journal {
    int version = 0;  // the header's, also when it is not JOURNAL_VERSION
    struct timespec start {};
    std::string start_text;  // the local time the run started, as written
    std::string script;
    std::string distribution;  // the distribution's name ("" when the journal does not say)
    std::string drive_c;       // drive C's host path ("" when the journal does not say)
    std::string distribution_version;  // the version its title gives ("" none)
    std::vector<std::string> roots;  // the drive roots the run could change
    std::vector<JournalRecord> records;
    std::string end;  // how the run ended ("" when it did not say: killed or still running)
    bool undone = false;
    bool uninstalled = false;
    bool cleaned = false;
    bool superseded = false;
    std::vector<int> bad_lines;  // whole lines that could not be read, and so were passed over
    int cut_line = 0;            // a last line without its end (a write cut short); 0 when none
};

// --- the format (journal_format.cpp) ---
std::string journal_escape(std::string_view field);
// False on an escape that is not one of the above.
bool journal_unescape(std::string_view field, std::string &out);
// One record as its line, line end included.
std::string journal_format(const JournalRecord &record);
std::string journal_format_header(const struct timespec &start, const std::string &start_text,
                                  const std::string &script, const std::vector<std::string> &roots);
// The distribution's name from its directory's (or one-file
// distribution's) name: a ".run" ending is dropped, then a trailing version,
// a "-" or "_" followed by a digit and anything after it ("cafe-1.0",
// "cafe_2", "cafe-3.0-beta" are "cafe"); a name that would be left empty
// stays whole.
std::string journal_distribution_name(const std::string &base);
// Whether path is absolute and plain (no "." or ".." or empty component,
// no NUL) and lies under one of roots (or is one).
bool journal_path_allowed(const std::string &path, const std::vector<std::string> &roots);
// Reads the lines of text into journal; false when the first line is not a
// journal's header of this version (journal.version tells an older one).
// A whole line that cannot be read (or names a path outside the roots) is
// noted in bad_lines and passed over.
bool journal_parse(std::string_view text, Journal &journal);
// Why a file or directory may not decide what the user running this does
// (rule 8): "" when it may. fd is the open file, path its absolute real
// path (its directories are walked up to /).
std::string journal_untrusted_reason(int fd, const std::string &real_path);
// The same for a directory that journals are to be made in, walked from
// the nearest one that exists; "" when it may hold them.
std::string journal_dir_untrusted_reason(const std::string &dir);
// Opens and reads a journal, refusing one that breaks rule 8: -EPERM with
// the reason in *reason. With lock, takes the lock that a running
// installer holds on its journal, without waiting, and gives the handle
// (open for appending) in *lock, to be closed by the caller: -EWOULDBLOCK
// when the installer still runs. 0, -EBADMSG when the file is not a
// journal (-EPROTO: one of an older format), -EFBIG for a line too long, or
// the system's error.
int journal_load(const std::string &path, Journal &journal, int *lock = nullptr, std::string *reason = nullptr);
// Appends a record to a journal opened by journal_load.
int journal_append(int handle, const JournalRecord &record);

// --- the running installation's journal (journal.cpp) ---
// Creates path (never over an existing file: -EEXIST), takes its lock and
// gives it its header, whole, naming the mapped drives' roots. 0 or the
// error.
// distribution: the distribution's name (rule 10), recorded with drive C's
// root and the version (or "") in the line after the header.
int journal_begin(const std::string &path, const std::string &script, const std::string &distribution = "",
                  const std::string &version = "");
bool journal_active();
const std::string &journal_path();
// The error that stopped the journal's writing (a negative errno), 0 while
// every record was written: once set, nothing more is changed and the run
// is to end as an error that names the journal.
int journal_write_error();
// With rollback, a fatal signal undoes the run before the process ends.
void journal_set_rollback(bool rollback);
bool journal_rollback_set();
// Whether the run has made a change (a command counts).
bool journal_has_changes();
// The records of this run so far.
const std::vector<JournalRecord> &journal_run_records();
// The run finished: the end record, then the kept old files dropped, then
// "cleaned" (a clean-up cut short is the next command's); then the runs of
// the same installation that did not finish (rule 10, in the history's
// directory) drop their kept files and are marked superseded. A journal
// without changes is removed. Closes the journal; or, when the end record
// cannot be written, gives the error and leaves it open, for journal_end or
// journal_rollback: the run did not finish.
int journal_finish();
// The run ended otherwise (how: "stopped", "error"): the end record, the
// kept files stay for --undo. A journal without changes is removed. 0 or
// the error writing the end record.
int journal_end(const char *how);
// Undoes the run so far (the end record written first, as by journal_end;
// fatal signals held meanwhile); appends "undone" when every step
// succeeded. Gives the records for the caller to list. Closes the journal.
std::vector<JournalRecord> journal_rollback(const char *how);
// Closes the journal without a record and forgets the run (tests, start-up).
void journal_reset();
// The state directory whose journals an upgrade consults (the user's own,
// trusted only as rule 8 says); read once, at the first file replaced.
// distribution: this run's name (rule 10): a file that an unfinished run of
// the same distribution into the same drive C left as it wrote it is the
// distribution's, not the user's.
void journal_set_history(const std::string &dir, const std::string &distribution = "");
// Drive C's host path ("" when it is not mapped).
std::string journal_drive_c();
// Finishes the clean-up of the finished runs in dir whose clean-up was cut
// short (rule 6); cheap for the journals that need none (read from their
// end). Gives the count of journals cleaned.
int journal_clean_dir(const std::string &dir);
// Removes a finished run's kept files that are still as kept, then writes
// "cleaned" through handle (a journal_load lock). 0 or an error.
int journal_clean(Journal &journal, int handle);
// Whether host (a host path as fs_host_path gives it) names a file that an
// earlier finished installation installed and that has changed since, so
// that copy and write keep it and write NAME.new beside it. Files this run
// has written itself are never such a file.
bool journal_user_changed(const std::string &host);

// For the handlers of fatal signals, async-signal-safe: writes "end
// signal N" and, with rollback, undoes the run. 1 when it was undone whole,
// -1 when some step failed, 0 without rollback or changes.
int journal_on_fatal_signal(int sig);

// --- taking back and checking (journal_undo.cpp) ---
// Undoes records newest first: removes the files the run made and that are
// as it left them, and the directories it made when empty, renames the
// kept files back when they are the very files kept, removes temporary
// files, puts directory times back. Each step looks at what is there first,
// so that an undo that was itself cut short can run again. Sets each
// record's outcome; gives the count of steps that failed (JO_FAILED,
// JO_DIR_KEPT, JO_CHANGED, JO_NOT_KEPT).
// With handle (a journal_load lock), a file put back that the run had
// placed itself gets its new change time recorded, for an undo run again.
// Async-signal-safe without handle: no allocation, system calls on the
// records' paths.
int journal_undo(std::vector<JournalRecord> &records, int handle = -1);
int journal_undo(JournalRecord *records, std::size_t count, int handle = -1);
// The installed files of a finished run: for each path, the last create
// or replace of it that was placed, unless a later delete took it away.
// Indexes into records, in the order of the records.
std::vector<std::size_t> journal_installed(const std::vector<JournalRecord> &records);
// Whether the file at the path of a placed create or replace is still the
// one the run left there (rule 5): the SHA-256 recorded, where there is
// one (with hash), else device, inode, size, modification and change time.
// JO_OK, JO_CHANGED or JO_MISSING. The one rule for --uninstall, --verify,
// upgrades and the runs that follow each other.
JournalOutcome journal_check_file(const JournalRecord &record, bool hash = true);
// The contents of the open file as SHA-256 hex; "" when it cannot be read.
std::string journal_file_sha256(int fd);
// Whether st is the file id describes (rule 4): regular, same device,
// inode, size, times, and link count unless id.links is 0.
bool journal_same_file(const struct stat &st, const JournalFileId &id);
// Removes the kept files of a finished run that are still the files kept
// (and those of changes that failed, still the same file as their path).
// 0, or the first error.
int journal_remove_kept(std::vector<JournalRecord> &records);
// Removes the installed files that are as installed (outcome JO_REMOVED;
// those changed JO_CHANGED, missing JO_MISSING), then the directories the
// run made, newest first, when empty, and kept files left behind that are
// as kept. Never anything the records do not name. Gives the count of
// failures.
int journal_uninstall(std::vector<JournalRecord> &records);
