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
// short, or whose last record is damaged, reads up to that record.
//
//   install-journal 1 START START-TEXT SCRIPT         the header
//   dirtimes  DIR ATIME MTIME                          a directory's times before the run first changed it
//   mkdir     DIR                                      a directory about to be made
//   mkdir-failed DIR                                   ... which was not made after all
//   temp      FILE                                     a temporary file about to get this name
//   create    FILE SIZE MODE MTIME DEV:INO SHA256 TEMP       TEMP about to be renamed to the new FILE
//   replace   FILE SIZE MODE MTIME DEV:INO SHA256 TEMP KEEP  the same over an existing FILE, kept as KEEP
//   delete    FILE SIZE MODE MTIME DEV:INO KEEP               FILE about to be renamed to KEEP
//   exec      DIR COMMAND-LINE                          a command about to run
//   exec-end  STATUS                                    how it ended ("exit 0", "signal 9", "not started")
//   end       HOW                                       finished, stopped, error, signal N
//   undone / uninstalled                                appended by rollback, --undo and --uninstall
//
// Paths are absolute host paths. Sizes and modes (octal) and times
// (seconds.nanoseconds) of create and replace are those of the new file,
// complete before it is put in place; of delete, those of the file
// deleted. SHA256 is the digest of a copy checked against SHA256SUMS
// (which --verify compares), "-" for every other file.
#pragma once

#include <time.h>

#include <string>
#include <string_view>
#include <vector>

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
};

struct JournalRecord {
    JournalKind kind = JR_END;
    std::string path;  // the file or directory; exec: the directory it ran in
    std::string temp;  // create, replace: the temporary file ("" none)
    std::string keep;  // replace, delete: the kept old file ("" none)
    std::string text;  // exec: the command line; exec-end: the status; end: how
    unsigned long long size = 0;
    unsigned mode = 0;
    struct timespec mtime {};
    struct timespec atime {};  // dirtimes only
    unsigned long long device = 0, inode = 0;
    std::string sha256;     // lower-case hex; "" when not known
    bool cancelled = false;  // a mkdir that failed
    JournalOutcome outcome = JO_NONE;
    int error = 0;  // with JO_FAILED
};

// The header's format name and version.
constexpr const char *JOURNAL_MAGIC = "install-journal";
constexpr int JOURNAL_VERSION = 1;

// A journal read from its file.
struct Journal {
    struct timespec start {};
    std::string start_text;  // the local time the run started, as written
    std::string script;
    std::vector<JournalRecord> records;
    std::string end;  // how the run ended ("" when it did not say: killed or still running)
    bool undone = false;
    bool uninstalled = false;
    int bad_line = 0;  // the first line not read (cut short or damaged); 0 when none
    bool damaged = false;  // ... and whole lines follow it: not merely the last one cut
};

// --- the format (journal_format.cpp) ---
std::string journal_escape(std::string_view field);
// False on an escape that is not one of the above.
bool journal_unescape(std::string_view field, std::string &out);
// One record as its line, line end included.
std::string journal_format(const JournalRecord &record);
std::string journal_format_header(const struct timespec &start, const std::string &start_text,
                                  const std::string &script);
// Reads the lines of text into journal; false when the first line is not a
// journal's header of this version. Lines after a damaged one are not read.
bool journal_parse(std::string_view text, Journal &journal);
// Opens and reads a journal. With lock, takes the lock that a running
// installer holds on its journal, without waiting, and gives the handle
// (open for appending) in *lock, to be closed by the caller: -EWOULDBLOCK
// when the installer still runs. 0, -EBADMSG when the file is not a
// journal, or the system's error.
int journal_load(const std::string &path, Journal &journal, int *lock = nullptr);
// Appends a record to a journal opened by journal_load.
int journal_append(int handle, const JournalRecord &record);

// --- the running installation's journal (journal.cpp) ---
// Creates path (never over an existing file: -EEXIST), takes its lock and
// writes the header. 0 or the error.
int journal_begin(const std::string &path, const std::string &script);
bool journal_active();
const std::string &journal_path();
// With rollback, a fatal signal undoes the run before the process ends.
void journal_set_rollback(bool rollback);
bool journal_rollback_set();
// Whether the run has recorded a change (a command counts).
bool journal_has_changes();
// The records of this run so far.
const std::vector<JournalRecord> &journal_run_records();
// The run finished: the end record, then the kept old files dropped. A
// journal without changes is removed. Closes the journal.
void journal_finish();
// The run ended otherwise (how: "stopped", "error"): the end record, the
// kept files stay for --undo. A journal without changes is removed.
void journal_end(const char *how);
// Undoes the run so far (the end record written first, as by journal_end;
// fatal signals held meanwhile); appends "undone" when every step
// succeeded. Gives the records for the caller to list. Closes the journal.
std::vector<JournalRecord> journal_rollback(const char *how);
// Closes the journal without a record and forgets the run (tests, start-up).
void journal_reset();
// The directories whose journals an upgrade consults (the default place
// and that of --journal); read once, at the first file replaced.
void journal_set_history(const std::vector<std::string> &dirs);
// Whether host (a host path as fs_host_path gives it) names a file that an
// earlier finished installation installed and that has changed since (size
// or modification time), so that copy and write keep it and write NAME.new
// beside it. Files this run has written itself are never such a file.
bool journal_user_changed(const std::string &host);

// For the handlers of fatal signals, async-signal-safe: writes "end
// signal N" and, with rollback, undoes the run. 1 when it was undone whole,
// -1 when some step failed, 0 without rollback or changes.
int journal_on_fatal_signal(int sig);

// --- taking back and checking (journal_undo.cpp) ---
// Undoes records newest first: removes the files and directories the run
// made (those it made only: a file is compared by device and inode),
// renames the kept files back, removes temporary files, puts directory
// times back. Each step looks at what is there first, so that an undo that
// was itself cut short can run again. Sets each record's outcome; gives
// the count of steps that failed (JO_FAILED, JO_DIR_KEPT).
// Async-signal-safe: no allocation, system calls on the records' paths.
int journal_undo(std::vector<JournalRecord> &records);
int journal_undo(JournalRecord *records, std::size_t count);
// The installed files of a finished run: for each path, the last create
// or replace of it, unless a later delete took it away. Indexes into
// records, in the order of the records.
std::vector<std::size_t> journal_installed(const std::vector<JournalRecord> &records);
// Whether the file at path is the one a record installed: same size and
// modification time. (--verify compares a recorded SHA-256 as well; an
// upgrade and --uninstall go by size and time alone, as a person's edit
// shows in them.)
JournalOutcome journal_check_file(const JournalRecord &record);
// Removes the installed files unchanged since (outcome JO_REMOVED; those
// changed JO_CHANGED, missing JO_MISSING), then the directories the run
// made, newest first, when empty, and kept files left behind. Never
// anything the records do not name. Gives the count of failures.
int journal_uninstall(std::vector<JournalRecord> &records);
