// The directory search: ordinary files whose names match a pattern with
// wildcards in its last component, found under the names they have.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/ascii.h"
#include "fs/fs.h"
#include "fs/fs_internal.h"
#include "fs/paths.h"

FindState find_state;

void find_reset() { find_state = FindState{}; }

// * for any run of characters, ? for any one, letters compared ignoring case.
static bool glob_match(const char *pattern, const char *name) {
    const char *star = nullptr, *resume = nullptr;
    while (*name) {
        if (*pattern == '?' || (*pattern != '*' && char_to_lower(static_cast<unsigned char>(*pattern)) == char_to_lower(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool fs_name_matches(const std::string &pattern, const std::string &name) {
    if (glob_match(pattern.c_str(), name.c_str()))
        return true;
    // "NAME.*" also matches a NAME that has no extension.
    std::size_t n = pattern.size();
    return n >= 2 && pattern.compare(n - 2, 2, ".*") == 0 && name.find('.') == std::string::npos &&
           glob_match(pattern.substr(0, n - 2).c_str(), name.c_str());
}

// Only ordinary files are found, never hidden ones or directories.
static void store_entry(FindRecord &record) {
    record.path.resize(find_state.name_at);
    record.path += find_state.names[find_state.next++];
}

// A directory of a .run's payload: its files and links to files, from the
// index, found as a disk's would be.
static int find_in_payload(FindRecord &record, const std::string &dir_host, const std::string &name_pattern) {
    std::vector<std::string> names;
    if (int error = payload_list(dir_host, names))
        return error;
    std::unordered_set<std::string> folded_seen;
    std::string dir = dir_host + "/";
    for (const std::string &name : names) {
        struct stat st;
        if (name[0] == '.' || name.find('\\') != std::string::npos || !fs_name_matches(name_pattern, name) ||
            payload_host_stat(dir + name, st, true) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (folded_seen.insert(ascii_lower(name)).second)
            find_state.names.push_back(name);
    }
    if (find_state.names.empty())
        return -ENOENT;
    store_entry(record);
    return 0;
}

// The whole directory is read at once; entries keep the system's order.
int fs_find_first(FindRecord &record, const std::string &pattern) {
    find_reset();
    record.path = pattern;
    find_state.name_at = name_part(pattern, true);
    std::string name_pattern = pattern.substr(find_state.name_at);
    ResolvedPath resolved;
    if (name_pattern.empty())
        return -ENOENT;
    if (int error = fs_resolve(pattern.substr(0, find_state.name_at), resolved))
        return error;
    if (fs_payload_host(resolved.host))
        return find_in_payload(record, resolved.host, name_pattern);
    DIR *d = ::opendir(resolved.host.c_str());
    if (!d)
        return -errno;
    std::string dir = resolved.host;
    if (dir.back() != '/')
        dir += '/';
    // Found names keep their case. Files whose names are equal ignoring
    // case count as one, the first in the directory's order, so that a
    // copy never writes one target twice (the target's lookup ignores
    // case). A name holding a backslash cannot be written in a path and is
    // left out.
    std::unordered_set<std::string> folded_seen;
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.' || std::strchr(e->d_name, '\\') || !fs_name_matches(name_pattern, e->d_name))
            continue;
        // The entry's type spares a stat, except for links and file
        // systems that do not give it.
        if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN)
            continue;
        struct stat st;
        if (e->d_type != DT_REG && (::stat((dir + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
            continue;
        if (folded_seen.insert(ascii_lower(e->d_name)).second)
            find_state.names.push_back(e->d_name);
    }
    ::closedir(d);
    if (find_state.names.empty())
        return -ENOENT;
    store_entry(record);
    return 0;
}

int fs_find_next(FindRecord &record) {
    if (find_state.next >= find_state.names.size())
        return -ENOENT;
    store_entry(record);
    return 0;
}
