// Directories: mkdir, cd and the directory builder shared with copy.
#include <string>
#include <vector>

#include "base/messages.h"
#include "console/screen.h"
#include "fs/fs.h"
#include "fs/paths.h"
#include "interp/variables.h"
#include "statements/fatal_screen.h"
#include "statements/files.h"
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
    if (path.size() > MAX_DIRECTORY_PATH)
        fatal_on_screen_fmt("Can't create directory %s", path);
    // The levels still missing, innermost first, as lengths of path.
    std::vector<std::size_t> missing;
    std::string level = path;
    while (level.size() >= 4 && !fs_is_directory(level)) {
        missing.push_back(level.size());
        std::size_t name = name_part(level, true);
        if (name == 0)
            break;
        level.resize(name - 1);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        level.assign(path, 0, *it);
        // A trailing separator names the same directory as the level
        // without it, which has just been made.
        if (name_part(level, true) == level.size())
            continue;
        write_text(format_to_buffer("Making directory %s", {level}));
        if (fs_make_dir(level) != 0)
            fatal_on_screen_fmt("Can't create directory %s", level);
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
