// Directories: mkdir, cd and the directory builder shared with copy.
#include <cerrno>
#include <string>
#include <vector>

#include "base/event_log.h"
#include "base/messages.h"
#include "console/screen.h"
#include "fs/fs.h"
#include "fs/paths.h"
#include "interp/run.h"
#include "interp/variables.h"
#include "statements/fatal_screen.h"
#include "statements/files.h"
#include "statements/plain.h"
#include "statements/statements.h"

// mkdir <directory>
void stmt_mkdir() { make_dir_path(next_argument()); }

// cd <directory>
void stmt_cd() {
    // A directory that does not exist changes nothing, without a message;
    // a drive named in the path has been made current all the same. Drive A
    // inside a .run has no directory for a command to run in: an error, so
    // that an exec after it does not run somewhere else.
    if (fs_change_dir(next_argument()) == -EMEDIUMTYPE)
        run_error("cd: drive A is inside the one-file distribution and has no directory on the system");
}
