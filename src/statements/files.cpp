// The helpers that the file statements share: directories made level by
// level, matches collected, the shell run, files put in place, and paths
// as the screen shows them.
#include "statements/files.h"

#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
#include "fs/journal.h"
#include "fs/manifest.h"
#include "fs/paths.h"
#include "interp/run.h"
#include "interp/variables.h"
#include "script/token.h"
#include "statements/fatal_screen.h"
#include "statements/plain.h"
#include "statements/statements.h"
#include "statements/unattended.h"

// No directory path on the host is longer than this (PATH_MAX is 4096), so
// a longer one is refused at once instead of walking thousands of levels.
constexpr std::size_t MAX_DIRECTORY_PATH = 8192;

// Creates path and its missing parents, outermost first, each with its own
// "Making directory" line. Paths under four characters (C:, C:\) are never
// made.
void make_dir_path(const std::string &path) {
    if (fs_is_directory(path))
        return;
    // Paths that can never be made are refused before any level is: one
    // longer than any host path, one with a ':' past its drive letter.
    if (path.size() > MAX_DIRECTORY_PATH)
        fatal_on_screen_fmt("Can't create directory %s", path, ENAMETOOLONG);
    if (has_stray_colon(path))
        fatal_on_screen_fmt("Can't create directory %s", path, EINVAL);
    // The levels as lengths of path, innermost first; those after the
    // innermost one that exists are made.
    std::vector<std::size_t> levels;
    for (std::size_t length = path.size(); length >= 4;) {
        levels.push_back(length);
        // The level above ends at the last separator before this level's end.
        std::size_t separator = path.find_last_of("\\/:", length - 1);
        if (separator == std::string::npos)
            break;
        length = separator;
    }
    std::vector<std::size_t> ascending(levels.rbegin(), levels.rend());
    std::vector<bool> exists = fs_directory_levels(path, ascending);
    std::size_t first_missing = ascending.size();
    while (first_missing > 0 && !exists[first_missing - 1])
        --first_missing;
    std::string level;
    DirMaker maker;
    std::size_t made_end = 0;  // where the level made last ends
    for (std::size_t i = first_missing; i < ascending.size(); ++i) {
        level.assign(path, 0, ascending[i]);
        // A trailing separator names the same directory as the level
        // without it, which has just been made.
        if (name_part(level, true) == level.size())
            continue;
        say_write(format_to_buffer("Making directory %s", {level}));
        std::string_view added = maker.ready ? std::string_view(level).substr(made_end) : std::string_view();
        if (int error = fs_make_dir_next(maker, level, added))
            fatal_on_screen_fmt("Can't create directory %s", level, -error);
        made_end = level.size();
        event_log(format_to_buffer("mkdir %s", {maker.host}));
    }
}

bool collect_matches(const std::string &pattern, std::vector<std::string> &matches) {
    FindRecord record;
    if (fs_find_first(record, pattern) != 0)
        return false;
    do {
        if (matches.size() == MAX_MATCHES)
            fatal_with_name(pattern, "too many matches");
        matches.push_back(record.path);
    } while (fs_find_next(record) == 0);
    return true;
}

static void log_command(const std::string &line, int status) {
    if (WIFSIGNALED(status))
        event_log(format_to_buffer("exec %s: signal %d", {line, WTERMSIG(status)}));
    else
        event_log(format_to_buffer("exec %s: exit status %d", {line, WEXITSTATUS(status)}));
}

int run_command(const std::string &command, const std::string &arguments, bool &interrupted, int &exit_status) {
    interrupted = false;
    exit_status = 0;
    const char *comspec = std::getenv("COMSPEC");
    std::string shell = comspec && *comspec ? comspec : "/bin/sh";
    std::string line = command + " " + arguments;
    std::string dir;
    if (!fs_host_path(fs_current_dir(), dir))
        dir.clear();
    int status = 0;
    int result = fs_run_shell(shell, line, dir, status);
    if (result == 0)
        log_command(line, status);
    interrupted = result == 0 && WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT);
    // As a shell gives $?: 128 + the signal's number for a signal.
    exit_status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return result;
}

void commit_or_fail(PendingFile &file, const std::string &name) {
    int finished = file.finish();
    if (finished != 0)
        report_write_failure(finished == -ENOSPC ? 0 : -1, name, -finished);
    int placed = file.commit();
    if (placed != 0)
        fatal_on_screen_fmt("Can't create %s", name, -placed);
}

KeptFiles kept_files;

void kept_files_reset() { kept_files = KeptFiles{}; }

void tell_kept(const std::string &kept, const std::string &written, bool found) {
    std::string kept_shown = shown_path(kept, found), written_shown = shown_path(written, found);
    say_write(format_to_buffer("Kept %s: changed since it was installed", {kept_shown}));
    say_write(format_to_buffer("New version in %s", {written_shown}));
    kept_files.notes.emplace_back(kept_shown, written_shown);
    event_log(format_to_buffer("keep %s changed since it was installed; new version %s",
                               {host_path_for_log(kept), host_path_for_log(written)}));
}

void report_kept_files() {
    if (kept_files.notes.empty())
        return;
    ScreenEncoding shown_as(TEXT_UTF8);
    say_show("Kept because they were changed since they were installed:");
    for (const auto &[kept, written] : kept_files.notes)
        say_write(format_to_buffer("  %s (new version in %s)", {kept, written}));
}

std::string target_of(const std::string &source, const std::string &destination) {
    std::string target = destination;
    append_separator(target);
    return target + source.substr(name_part(source, false));
}

std::string shown_path(const std::string &path, bool found) {
    std::size_t name = found ? name_part(path, false) : path.size();
    return text_to_utf8(std::string_view(path).substr(0, name), screen.encoding) +
           host_name_to_utf8(std::string_view(path).substr(name));
}
