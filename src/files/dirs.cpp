// Directories: mkdir, cd and the directory builder shared with copy.
#include "console/screen.h"
#include "files/file_stmts.h"
#include "files/files.h"
#include "files/fs.h"
#include "files/paths.h"
#include "interp/run.h"
#include "interp/statements.h"
#include "interp/variables.h"
#include "startup/fatal_screen.h"
#include "startup/messages.h"

std::string next_argument() {
    int position = pc;
    pc += 1;
    return eval_argument(position);
}

// Creates path and its missing parents, outermost first, each with its own
// "Making directory" line. Paths under four characters (C:, C:\) are never
// made.
void make_dir_path(const std::string &path) {
    if (fs_is_directory(path) || path.size() < 4)
        return;
    std::size_t name = name_part(path, true);
    if (name > 0)
        make_dir_path(path.substr(0, name - 1));
    // A trailing separator names the same directory as the path without it,
    // which the line above has just made.
    if (name == path.size())
        return;
    write_text(format_to_buffer("Making directory %s", {path}));
    if (fs_make_dir(path) != 0)
        fatal_on_screen_fmt("Can't create directory %s", path);
}

// mkdir <directory>
void stmt_mkdir() { make_dir_path(next_argument()); }

// cd <directory>
void stmt_cd() {
    // A directory that does not exist changes nothing, without a message;
    // a drive named in the path has been made current all the same.
    fs_change_dir(next_argument());
}
