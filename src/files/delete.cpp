// delete: removes the ordinary files that a name or pattern matches.
#include <string>
#include <vector>

#include "files/fs.h"
#include "files/paths.h"
#include "interp/statements.h"
#include "interp/variables.h"
#include "startup/messages.h"

// delete <file or pattern>
void stmt_delete() {
    std::string pattern = next_argument();
    FindRecord record;
    if (fs_find_first(record, pattern) != 0)
        return;
    // Every match is collected before any is removed, so that too many
    // matches remove nothing.
    std::vector<std::string> matches;
    do {
        if (matches.size() == MAX_MATCHES)
            fatal_with_name(pattern, "too many matches");
        if (record.path[name_part(record.path, true)] == '.' || (record.attribute_bits & ATTR_DIRECTORY_BIT))
            continue;
        matches.push_back(record.path);
    } while (fs_find_next(record) == 0);
    for (const std::string &path : matches)
        fs_remove(path);
}
