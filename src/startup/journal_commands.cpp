#include "startup/journal_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <deque>
#include <cstring>
#include <string>
#include <vector>

#include "base/event_log.h"
#include "base/messages.h"
#include "console/fatal.h"
#include "console/screen.h"
#include "fs/fs.h"
#include "fs/journal.h"
#include "startup/startup.h"

namespace {

// Root's journals when its own state directory is not to be trusted.
constexpr const char *ROOT_STATE_DIR = "/var/lib/install";

// Attempts at a free name when two runs start in the same second.
constexpr int NAME_TRIES = 100000;

std::string absolute(const std::string &path) {
    if (path.empty() || path[0] == '/')
        return path;
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) + "/" + path : path;
}

// Makes dir and its missing parents, private to the user as the state
// directory should be; 0 or the error.
int make_private_dirs(const std::string &dir) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
    std::size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0)
        if (int error = make_private_dirs(dir.substr(0, slash)))
            return error;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return -errno;
    return 0;
}

// The distribution directory's own name.
std::string base_name(const std::string &distribution_dir) {
    char *real = ::realpath(distribution_dir.c_str(), nullptr);
    std::string base = real ? real : distribution_dir;
    std::free(real);
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::size_t slash = base.rfind('/');
    if (slash != std::string::npos)
        base = base.substr(slash + 1);
    return base;
}

// The distribution's directory name, as a file name of letters, digits and
// ._- only.
std::string name_from(const std::string &distribution_dir) {
    std::string base = base_name(distribution_dir);
    std::string name;
    for (char c : base) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '-' || c == '_';
        name += plain ? c : '_';
    }
    while (!name.empty() && name[0] == '.')
        name.erase(0, 1);
    return name.empty() ? "install" : name;
}

std::string start_stamp() {
    time_t now = ::time(nullptr);
    struct tm local {};
    char text[32] = "run";
    if (localtime_r(&now, &local))
        strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// A journal of the default place: a new file, never an earlier run's.
int begin_in(const std::string &dir, const std::string &distribution_dir, const std::string &script,
             const std::string &version) {
    std::string stem = dir + "/" + name_from(distribution_dir) + "-" + start_stamp();
    int error = -EEXIST;
    for (int attempt = 1; error == -EEXIST && attempt <= NAME_TRIES; ++attempt) {
        std::string name = stem;
        if (attempt > 1) {
            name += '-';
            name += std::to_string(attempt);
        }
        name += ".journal";
        error = journal_begin(name, script, journal_distribution_name(base_name(distribution_dir)), version);
    }
    return error;
}

// One entry of a listing: the path escaped as in the journal, so that a
// name with a line end stays on its line.
std::string shown(const std::string &path) { return journal_escape(path); }

// "The installation of START (SCRIPT)".
std::string which_installation(const Journal &journal) {
    return format_to_buffer("the installation of %s (%s)", {journal.start_text, shown(journal.script)});
}

// The commands a run ran, with how each ended, one per line; "" when none.
std::string commands_listing(const Journal &journal, const char *heading) {
    std::string text;
    const std::vector<JournalRecord> &records = journal.records;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].kind != JR_EXEC)
            continue;
        std::string status = "still running when the installation ended";
        for (std::size_t j = i + 1; j < records.size(); ++j) {
            if (records[j].kind == JR_EXEC_END) {
                status = records[j].text;
                break;
            }
            if (records[j].kind == JR_EXEC)
                break;
        }
        text += format_to_buffer("  %s (%s)\n", {shown(records[i].text), status});
    }
    return text.empty() ? text : std::string(heading) + "\n" + text;
}

// Writes a command's listing on standard output and, with --log, each of
// its lines to the log: a record of what an undo or uninstall did.
void report(const std::string &text) {
    write_handle(1, text);
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        event_log(std::string_view(text).substr(at, end - at));
    }
}

std::string failure_line(const char *what, const JournalRecord &record) {
    return format_to_buffer("could not %s %s: %s\n", {what, shown(record.path), std::strerror(record.error)});
}

// The lock of a journal read by a command, held until the command ends.
struct HeldJournal {
    int handle = -1;
    ~HeldJournal() {
        if (handle >= 0)
            ::close(handle);
    }
};

// Whether the journal names a change (a command counts).
bool names_a_change(const Journal &journal) {
    for (const JournalRecord &record : journal.records)
        if (record.kind == JR_CREATE || record.kind == JR_REPLACE || record.kind == JR_DELETE ||
            record.kind == JR_EXEC || record.kind == JR_TEMP || (record.kind == JR_MKDIR && !record.cancelled))
            return true;
    return false;
}

// Reads the journal a command names, taking its lock; ends the installer
// with a message when it cannot be read, may not be trusted, is not a
// journal, or belongs to a run that still goes on. A whole line that
// cannot be read stops a command that changes something (changing) before
// any change; --verify passes over it with a warning. A journal that an
// undo or an uninstall already ended is not acted on again.
// A run superseded by a later one (part of an installation) is acted on
// only as part of that installation.
void load_for_command(const std::string &path, Journal &journal, HeldJournal &held, bool changing,
                      bool as_part = false) {
    std::string reason;
    int error = journal_load(path, journal, &held.handle, &reason);
    if (error == -EPERM)
        fatal_with_name(path, "refused: " + reason);
    if (error == -EWOULDBLOCK)
        fatal_with_name(path, "the installation that writes this journal is still running");
    if (error == -EBADMSG)
        fatal_with_name(path, "not an installation journal");
    if (error == -EPROTO)
        fatal_with_name(path, "a journal of an earlier version of install, which does not name its drives: "
                              "not acted on");
    if (error < 0)
        fatal_with_name(path, "can't open");
    if (!journal.bad_lines.empty() && changing)
        fatal(format_to_buffer("%s:%d: damaged record; nothing was changed", {path, journal.bad_lines.front()}));
    for (int line : journal.bad_lines)
        format_to_handle(2, "%s:%d: damaged record; not checked\n", {path, line});
    if (changing && journal.undone)
        fatal_with_name(path, "the installation was undone already");
    if (changing && journal.uninstalled)
        fatal_with_name(path, "the installation was removed already");
    if (changing && journal.superseded && !as_part)
        fatal_with_name(path, format_to_buffer("a later run of %s finished over this one: install --uninstall %s "
                                               "removes the installation",
                                               {shown(journal.distribution), shown(journal.distribution)}));
}

// A finished run whose clean-up was cut short left its kept files: they go
// now, whatever the command (rule 6).
void finish_clean_up(Journal &journal, const HeldJournal &held) {
    if (journal.end == "finished" && !journal.cleaned && !journal.uninstalled)
        journal_clean(journal, held.handle);
}

// "Nothing was changed" for a journal that names no change: exit code 0.
bool said_nothing_changed(const Journal &journal) {
    if (names_a_change(journal))
        return false;
    report(format_to_buffer("Nothing was changed by %s.\n", {which_installation(journal)}));
    return true;
}

// A path as the shell takes it back: quoted unless it is plain.
std::string quoted_path(const std::string &path) {
    if (path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+") ==
        std::string::npos)
        return path;
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A journal found in the user's journal directory.
struct FoundJournal {
    std::string path;
    Journal journal;
    bool running = false;  // its run still holds its lock
};

// The journals of dir that may be trusted (rule 8), newest first.
std::vector<FoundJournal> trusted_journals(const std::string &dir) {
    std::vector<FoundJournal> found;
    DIR *d = dir.empty() ? nullptr : ::opendir(dir.c_str());
    if (!d)
        return found;
    std::vector<std::string> paths;
    while (struct dirent *entry = ::readdir(d)) {
        std::string name = entry->d_name;
        if (name.size() > 8 && name[0] != '.' && name.compare(name.size() - 8, 8, ".journal") == 0)
            paths.push_back(dir + "/" + name);
    }
    ::closedir(d);
    for (const std::string &path : paths) {
        FoundJournal entry;
        entry.path = path;
        if (journal_load(path, entry.journal) != 0)
            continue;
        // A run that goes on holds the lock on its journal.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            entry.running = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            ::close(fd);
        }
        found.push_back(std::move(entry));
    }
    std::sort(found.begin(), found.end(), [](const FoundJournal &a, const FoundJournal &b) {
        const struct timespec &x = a.journal.start, &y = b.journal.start;
        if (x.tv_sec != y.tv_sec)
            return x.tv_sec > y.tv_sec;
        if (x.tv_nsec != y.tv_nsec)
            return x.tv_nsec > y.tv_nsec;
        return a.path > b.path;
    });
    return found;
}

const char *state_of(const FoundJournal &entry) {
    const Journal &journal = entry.journal;
    if (journal.uninstalled)
        return "uninstalled";
    if (journal.undone)
        return "undone";
    if (journal.end == "finished")
        return "finished";
    if (journal.superseded)
        return "superseded";
    return entry.running ? "running" : "stopped";
}

std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

int journals_command(bool json) {
    std::string dir = journal_default_dir();
    std::vector<FoundJournal> found = trusted_journals(dir);
    std::string text;
    if (found.empty() && !json)
        text = format_to_buffer("No journals in %s\n", {dir.empty() ? std::string("$HOME/.local/state/install") : dir});
    for (const FoundJournal &entry : found) {
        const Journal &journal = entry.journal;
        std::string name = journal.distribution.empty() ? "-" : journal.distribution;
        std::string drive_c = journal.drive_c.empty() ? "-" : journal.drive_c;
        const std::string &version = journal.distribution_version;
        if (json)
            text += "{\"distribution\":" + json_string(journal.distribution) + ",\"version\":" + json_string(version) +
                    ",\"started\":" + json_string(journal.start_text) + ",\"state\":\"" + state_of(entry) +
                    "\",\"drive_c\":" + json_string(journal.drive_c) + ",\"journal\":" + json_string(entry.path) +
                    "}\n";
        else
            text += shown(name) + (version.empty() ? "" : " " + shown(version)) + "  " + journal.start_text + "  " +
                    state_of(entry) + "  " + shown(drive_c) + "  " + shown(entry.path) + "\n";
    }
    write_handle(1, text);
    return EXIT_OK;
}

// The journal a command names: a path, or a distribution's name (no "/",
// and no file of that name here) for its newest journal.
std::string journal_named(const std::string &argument) {
    struct stat st;
    if (argument.find('/') != std::string::npos || ::lstat(argument.c_str(), &st) == 0)
        return argument;
    std::string dir = journal_default_dir();
    for (const FoundJournal &entry : trusted_journals(dir))
        if (entry.journal.distribution == argument)
            return entry.path;
    fatal_with_name(argument, format_to_buffer("no such journal, nor a journal of a distribution of this name in %s",
                                               {dir.empty() ? std::string("$HOME/.local/state/install") : dir}));
}

int undo_command(const std::string &path) {
    Journal journal;
    HeldJournal held;
    load_for_command(path, journal, held, true);
    if (said_nothing_changed(journal))
        return EXIT_OK;
    if (journal.end == "finished") {
        bool leftovers = !journal.cleaned;
        finish_clean_up(journal, held);
        fatal_with_name(path, leftovers ? "the installation finished (the old files it had kept are removed now): "
                                          "install --uninstall removes it"
                                        : "the installation finished: install --uninstall removes it");
    }
    std::string text = format_to_buffer("Undoing %s:\n", {which_installation(journal)});
    int failures = journal_undo(journal.records, held.handle);
    for (std::size_t i = journal.records.size(); i-- > 0;) {
        const JournalRecord &record = journal.records[i];
        switch (record.outcome) {
        case JO_REMOVED: text += "removed " + shown(record.path) + "\n"; break;
        case JO_RESTORED: text += "restored " + shown(record.path) + "\n"; break;
        case JO_DIR_REMOVED: text += "removed directory " + shown(record.path) + "\n"; break;
        case JO_DIR_KEPT: text += "kept directory " + shown(record.path) + ": not empty\n"; break;
        case JO_CHANGED: text += "kept " + shown(record.path) + ": changed since the installation made it\n"; break;
        case JO_NOT_KEPT:
            text += "left " + shown(record.keep) + ": not the file the installation kept, so " + shown(record.path) +
                    " is not restored\n";
            break;
        case JO_FAILED:
            text += failure_line(record.kind == JR_MKDIR    ? "remove directory"
                                 : record.kind == JR_CREATE ? "remove"
                                                            : "restore",
                                 record);
            break;
        default: break;
        }
    }
    text += commands_listing(journal, "Commands it ran, which cannot be undone:");
    if (failures == 0) {
        JournalRecord undone;
        undone.kind = JR_UNDONE;
        journal_append(held.handle, undone);
        text += "The files are as they were before the installation.\n";
    } else {
        text += format_to_buffer("%d of its changes could not be undone.\n", {failures});
    }
    report(text);
    return failures == 0 ? EXIT_OK : EXIT_FATAL;
}

// The runs that make one installation with the finished run of journal at
// path: when it is the newest finished run of its distribution into its
// drive C (among the user's journals), every finished run of that
// installation not yet removed, newest first (path's included, first);
// else path alone. Each is loaded and locked as a command's journal.
struct Installation {
    std::deque<Journal> runs;
    std::deque<HeldJournal> held;  // a deque: its locks never move
    std::vector<std::string> paths;
};

std::string real_path(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    std::string text = real ? real : path;
    std::free(real);
    return text;
}

void load_installation(const std::string &path, Installation &whole, bool changing) {
    whole.runs.emplace_back();
    whole.held.emplace_back();
    whole.paths.push_back(path);
    load_for_command(path, whole.runs[0], whole.held[0], changing);
    const std::string distribution = whole.runs[0].distribution, drive_c = whole.runs[0].drive_c;
    if (distribution.empty() || whole.runs[0].end != "finished" || whole.runs[0].uninstalled)
        return;
    std::string self = real_path(path);
    std::vector<std::string> others;
    int finished_before = 0;
    bool newest = false;
    for (const FoundJournal &entry : trusted_journals(journal_default_dir())) {
        const Journal &journal = entry.journal;
        // Runs that did not finish but were superseded are the
        // installation's too.
        bool finished = journal.end == "finished";
        if (journal.distribution != distribution || journal.drive_c != drive_c ||
            !(finished || journal.superseded) || journal.uninstalled || journal.undone)
            continue;
        if (real_path(entry.path) == self) {
            newest = finished_before == 0;
            continue;
        }
        finished_before += finished;
        others.push_back(entry.path);
    }
    if (!newest)
        return;
    for (const std::string &other : others) {
        whole.runs.emplace_back();
        whole.held.emplace_back();
        whole.paths.push_back(other);
        load_for_command(other, whole.runs.back(), whole.held.back(), changing, true);
    }
}

// The records of the installation's runs, oldest run first, so that a
// newer run's record of a file counts over an older one's.
std::vector<JournalRecord> merged_records(const Installation &whole) {
    std::vector<JournalRecord> records;
    for (std::size_t i = whole.runs.size(); i-- > 0;)
        records.insert(records.end(), whole.runs[i].records.begin(), whole.runs[i].records.end());
    return records;
}

std::string which_runs(const Installation &whole) {
    std::string text = which_installation(whole.runs[0]);
    if (whole.runs.size() > 1)
        text += format_to_buffer(" and the %d earlier run%s of %s it follows",
                                 {static_cast<long>(whole.runs.size() - 1), whole.runs.size() == 2 ? "" : "s",
                                  shown(whole.runs[0].distribution)});
    return text;
}

int uninstall_command(const std::string &path) {
    Installation whole;
    load_installation(path, whole, true);
    Journal &journal = whole.runs[0];
    if (whole.runs.size() == 1 && said_nothing_changed(journal))
        return EXIT_OK;
    if (journal.end != "finished")
        fatal_with_name(path, "the installation did not finish: install --undo takes it back");
    std::string text = format_to_buffer("Removing %s:\n", {which_runs(whole)});
    std::vector<JournalRecord> records = merged_records(whole);
    int failures = journal_uninstall(records);
    std::string kept;
    for (const JournalRecord &record : records) {
        switch (record.outcome) {
        case JO_REMOVED: text += "removed " + shown(record.path) + "\n"; break;
        case JO_CHANGED: kept += "kept " + shown(record.path) + ": changed since it was installed\n"; break;
        case JO_MISSING: text += "already gone: " + shown(record.path) + "\n"; break;
        case JO_FAILED: text += failure_line("remove", record); break;
        default: break;
        }
    }
    // Directories, newest first, as they were removed.
    for (std::size_t i = records.size(); i-- > 0;) {
        const JournalRecord &record = records[i];
        if (record.outcome == JO_DIR_REMOVED)
            text += "removed directory " + shown(record.path) + "\n";
        else if (record.outcome == JO_DIR_KEPT)
            kept += "kept directory " + shown(record.path) + ": not empty\n";
    }
    text += kept;
    for (std::size_t i = 0; i < whole.runs.size(); ++i) {
        text += commands_listing(whole.runs[i], "Commands it ran, which are not undone:");
        JournalRecord uninstalled;
        uninstalled.kind = JR_UNINSTALLED;
        journal_append(whole.held[i].handle, uninstalled);
    }
    report(text);
    // Whatever was kept (a file changed since, a directory holding one) is
    // the person's to look at: the exit code says so.
    return failures == 0 && kept.empty() ? EXIT_OK : EXIT_FATAL;
}

int verify_command(const std::string &path) {
    Installation whole;
    load_installation(path, whole, false);
    for (std::size_t i = 0; i < whole.runs.size(); ++i)
        finish_clean_up(whole.runs[i], whole.held[i]);
    std::vector<JournalRecord> records = merged_records(whole);
    std::string text;
    int checked = 0, wrong = 0;
    for (std::size_t index : journal_installed(records)) {
        const JournalRecord &record = records[index];
        // A copy checked against SHA256SUMS has its digest recorded: its
        // contents count.
        JournalOutcome outcome = journal_check_file(record);
        ++checked;
        if (outcome == JO_OK)
            continue;
        ++wrong;
        text += shown(record.path) + (outcome == JO_MISSING ? ": missing\n" : ": changed\n");
    }
    if (wrong == 0)
        text += format_to_buffer("%d files as installed\n", {checked});
    else
        text += format_to_buffer("%d of %d files missing or changed\n", {wrong, checked});
    int unread = 0;
    for (const Journal &journal : whole.runs)
        unread += static_cast<int>(journal.bad_lines.size());
    if (unread > 0)
        text += format_to_buffer("%d of its records could not be read; the files they name are not checked\n", {unread});
    report(text);
    return wrong == 0 && unread == 0 ? EXIT_OK : EXIT_FATAL;
}

}  // namespace

std::string journal_default_dir() {
    std::string dir;
    const char *state = std::getenv("XDG_STATE_HOME");
    const char *home = std::getenv("HOME");
    // XDG_STATE_HOME counts only as an absolute path; a relative one is ignored.
    if (state && state[0] == '/')
        dir = std::string(state) + "/install";
    else if (home && home[0] == '/')
        dir = std::string(home) + "/.local/state/install";
    // Root keeps its journals where nobody else can steer them: under
    // sudo -E, HOME is the user's, and /var/lib is where package tools keep
    // their state.
    if (::geteuid() == 0 && (dir.empty() || !journal_dir_untrusted_reason(dir).empty()))
        dir = ROOT_STATE_DIR;
    return dir;
}

// An earlier run of this distribution into this drive C that did not
// finish (and was not undone) is named, with the command that takes it
// back, before anything changes: on standard error when nobody is there to
// read it, else on the terminal with Enter to go on; always in the log.
static void warn_unfinished(const std::string &dir, const std::string &distribution) {
    std::string drive_c = journal_drive_c();
    std::string text;
    for (const FoundJournal &entry : trusted_journals(dir)) {
        const Journal &journal = entry.journal;
        if (journal.distribution != distribution || journal.drive_c != drive_c || journal.end == "finished" ||
            journal.undone || journal.uninstalled || journal.superseded || !names_a_change(journal))
            continue;
        text += format_to_buffer("An earlier installation of %s into %s did not finish (%s). To take it back:\n"
                                 "    install --undo %s\n",
                                 {shown(distribution), shown(drive_c), journal.start_text, quoted_path(entry.path)});
        event_log(format_to_buffer("unfinished earlier run: install --undo %s", {entry.path}));
    }
    if (text.empty())
        return;
    if (!startup_options.answers_path.empty() || !::isatty(STDIN_FILENO)) {
        write_handle(2, text);
        return;
    }
    write_handle(1, text + "Press Enter to go on with this installation, Ctrl-C to stop. ");
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
}

void open_run_journal(const std::string &distribution_dir, const std::string &script_host,
                      const std::string &version) {
    const StartupOptions &options = startup_options;
    std::string dir = journal_default_dir();
    // Only the user's own journals are history; the clean-up of a finished
    // run that was cut short is finished first.
    std::string untrusted = dir.empty() ? "" : journal_dir_untrusted_reason(dir);
    std::string distribution = journal_distribution_name(base_name(distribution_dir));
    if (untrusted.empty()) {
        journal_set_history(dir, distribution);
        journal_clean_dir(dir);
        warn_unfinished(dir, distribution);
    }
    if (options.no_journal)
        return;
    if (!options.journal_path.empty()) {
        std::string path = absolute(options.journal_path);
        std::size_t slash = path.rfind('/');
        std::string reason = journal_dir_untrusted_reason(slash == 0 ? "/" : path.substr(0, slash));
        if (!reason.empty())
            fatal_with_name(options.journal_path, "refused: " + reason);
        if (journal_begin(path, script_host, distribution, version) != 0)
            fatal_with_name(options.journal_path, "can't create");
    } else {
        int error = dir.empty() ? -ENOENT : !untrusted.empty() ? -EPERM : make_private_dirs(dir);
        if (error == 0)
            error = begin_in(dir, distribution_dir, script_host, version);
        if (error != 0) {
            std::string where = dir.empty() ? std::string("$HOME/.local/state/install") : dir;
            std::string why = error == -EPERM ? untrusted : std::strerror(-error);
            if (options.rollback)
                fatal(format_to_buffer("%s: can't keep the journal that --rollback needs (%s)", {where, why}));
            format_to_handle(2, "%s: can't keep a journal here (%s); the installation goes on without one\n",
                             {where, why});
        }
    }
    journal_set_rollback(options.rollback);
    if (journal_active())
        event_log(format_to_buffer("journal %s", {journal_path()}));
}

// A run that changed files and did not finish names the command that
// takes its changes back, on standard output and in the log.
static void say_how_to_undo(std::size_t changes, const std::string &path) {
    console_leave();
    std::string text = format_to_buffer(
        "The installation did not finish: it made %d change%s. To take %s back:\n"
        "    install --undo %s\n",
        {static_cast<long>(changes), changes == 1 ? "" : "s", changes == 1 ? "it" : "them", quoted_path(path)});
    write_handle(1, "\n" + text);
    event_log(format_to_buffer("unfinished: %d change%s; install --undo %s",
                               {static_cast<long>(changes), changes == 1 ? "" : "s", path}));
}

int close_run_journal(bool finished, int exit_code, bool stopped) {
    if (!journal_active())
        return exit_code;
    // A run whose journal could not be written is not complete, whatever
    // else it did: an error that names the journal.
    std::string path = journal_path();
    int broken = journal_write_error();
    int error = 0;
    // A run whose end record cannot be written did not finish: the journal
    // says so, and --rollback takes it back.
    if (finished && (error = journal_finish()) != 0)
        finished = false;
    if (!finished && !journal_rollback_set()) {
        // The journal and the kept files wait for --undo; the last thing
        // the run says, once the terminal is given back, is how.
        std::size_t changes = 0;
        for (const JournalRecord &record : journal_run_records())
            changes += record.kind == JR_CREATE || record.kind == JR_REPLACE || record.kind == JR_DELETE ||
                       record.kind == JR_EXEC || (record.kind == JR_MKDIR && !record.cancelled);
        error = journal_end(stopped ? "stopped" : exit_code == EXIT_OK ? "ended" : "error");
        if (changes > 0 && error == 0 && broken == 0)
            say_how_to_undo(changes, path);
    }
    // Said here unless the run's own error message said it already.
    if ((broken != 0 || error != 0) && (exit_code == EXIT_OK || broken == 0)) {
        std::string text = format_to_buffer("%s: can't write the journal (%s)",
                                            {path, std::strerror(-(error != 0 ? error : broken))});
        format_to_handle(2, "\n%s\n", {text});
        event_log(format_to_buffer("error %s", {text}));
    }
    if (broken != 0 || error != 0)
        exit_code = EXIT_FATAL;
    if (finished || !journal_rollback_set())
        return exit_code;
    const char *how = stopped ? "stopped" : exit_code == EXIT_OK ? "ended" : "error";
    {
        std::vector<JournalRecord> records = journal_rollback(how);
        bool whole = true;
        for (const JournalRecord &record : records)
            whole = whole && record.outcome != JO_FAILED && record.outcome != JO_DIR_KEPT;
        report_unfinished_run(records.empty() ? 0 : whole ? 1 : -1);
    }
    return exit_code;
}

bool journal_command_requested() {
    const StartupOptions &options = startup_options;
    return !options.undo_path.empty() || !options.uninstall_path.empty() || !options.verify_path.empty() ||
           options.journals;
}

int run_journal_command() {
    const StartupOptions &options = startup_options;
    if (options.journals)
        return journals_command(options.json);
    if (!options.undo_path.empty())
        return undo_command(journal_named(options.undo_path));
    if (!options.uninstall_path.empty())
        return uninstall_command(journal_named(options.uninstall_path));
    return verify_command(journal_named(options.verify_path));
}
