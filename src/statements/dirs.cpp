// Directories: mkdir, cd and the directory builder shared with copy.
#include <cerrno>
#include <string>
#include <vector>

#include "base/event_log.h"
#include "base/messages.h"
#include "console/screen.h"
#include "fs/fs.h"
#include "fs/paths.h"
#include "interp/variables.h"
#include "statements/fatal_screen.h"
#include "statements/files.h"
#include "statements/plain.h"
#include "statements/statements.h"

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

// mkdir <directory>
void stmt_mkdir() { make_dir_path(next_argument()); }

// cd <directory>
void stmt_cd() {
    // A directory that does not exist changes nothing, without a message;
    // a drive named in the path has been made current all the same.
    fs_change_dir(next_argument());
}
