// delete, and the collection of matches that copy shares.
#include <string>
#include <vector>

#include "base/event_log.h"
#include "base/messages.h"
#include "console/fatal.h"
#include "console/screen.h"
#include "fs/fs.h"
#include "interp/variables.h"
#include "statements/files.h"
#include "statements/plain.h"
#include "statements/statements.h"
#include "statements/unattended.h"

// delete <file or pattern>
void stmt_delete() {
    std::vector<std::string> matches;
    collect_matches(next_argument(), matches);
    for (const std::string &path : matches) {
        std::string host = host_path_for_log(path);  // while the file is there to be found
        if (fs_remove(path) != 0)
            continue;
        event_log(format_to_buffer("delete %s", {host}));
        // The screen shows nothing; a reader or a log is told.
        ScreenEncoding shown_as(TEXT_UTF8);
        plain_say(format_to_buffer("Deleting %s", {shown_path(path, true)}));
    }
}
