// Drive letters mapped to host directories, each drive with its own
// current directory, and DOS paths turned into host paths.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "base/ascii.h"
#include "fs/fs.h"
#include "fs/fs_internal.h"
#include "fs/paths.h"
#include "fs/payload.h"

namespace {

// The drive map and each drive's current directory, for this file alone.
struct DriveState {
    std::string root[27];         // host directory of drive 1..26; "" = not there
    std::string current_dir[27];  // per drive, without leading \: "home\ann"
    int current_drive = 3;        // 1 = A
    bool ready = false;           // read from the environment yet
};
DriveState drives;

}  // namespace

void drives_reset() {
    drives = DriveState{};
    fs_unmap_payload();
    dir_index_reset();
    find_reset();
}

static std::string working_directory() {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) : std::string();
}

// Removes empty and "." components and resolves ".." lexically.
static std::string normalize_host(const std::string &path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(i, end - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = end + 1;
    }
    return host_join("/", parts);
}

// An absolute host directory without a trailing slash; symbolic links
// resolved where the directory exists, so it compares with getcwd.
static std::string canonical_host(const std::string &dir) {
    std::string absolute = dir;
    if (absolute.empty() || absolute[0] != '/')
        absolute = working_directory() + "/" + absolute;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(absolute.c_str(), nullptr), &std::free);
    return normalize_host(real ? std::string(real.get()) : absolute);
}

// The length of root when it is root itself or a parent of path, else -1.
static long prefix_length(const std::string &root, const std::string &path) {
    if (root == "/")
        return path.empty() || path[0] != '/' ? -1 : 0;
    if (path.compare(0, root.size(), root) != 0)
        return -1;
    if (path.size() != root.size() && path[root.size()] != '/')
        return -1;
    return static_cast<long>(root.size());
}

// The mapped drive whose directory is the longest prefix of host (the
// lowest letter among equals); 0 when none holds it.
static int drive_holding(const std::string &host, std::string &rest) {
    int best = 0;
    long best_length = -1;
    for (int n = 1; n <= 26; ++n) {
        if (drives.root[n].empty())
            continue;
        long length = prefix_length(drives.root[n], host);
        if (length > best_length) {
            best = n;
            best_length = length;
        }
    }
    rest.clear();
    if (best) {
        std::size_t from = static_cast<std::size_t>(best_length);
        while (from < host.size() && host[from] == '/')
            ++from;
        rest = host.substr(from);
        for (char &c : rest)
            if (c == '/')
                c = '\\';
    }
    return best;
}

static void take_working_directory();

void drives_init() {
    drives_reset();
    // A full disk must come back from a write as a short count, also when
    // the limit is a file-size limit, whose signal would end the process.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int n = 1; n <= 26; ++n) {
        std::string name = "INSTALL_DRIVE_";
        name += drive_letter(n);
        const char *value = std::getenv(name.c_str());
        const char *dir = value && *value ? value : n == 3 ? "/" : "";
        if (*dir)
            drives.root[n] = canonical_host(dir);
    }
    drives.ready = true;
    take_working_directory();
}

// The current drive is the mapped drive holding the working directory.
static void take_working_directory() {
    std::string cwd = working_directory();
    std::string rest;
    int drive = cwd.empty() ? 0 : drive_holding(normalize_host(cwd), rest);
    if (drive) {
        drives.current_drive = drive;
        drives.current_dir[drive] = rest;
    } else {
        drives.current_drive = 3;
    }
}

void fs_map_drive(int drive, const std::string &host_dir) {
    drives_ready();
    if (drive < 1 || drive > 26)
        return;
    // A payload's top is a marker, not a directory to look up.
    drives.root[drive] = fs_payload_host(host_dir) ? host_dir : canonical_host(host_dir);
    drives.current_dir[drive].clear();
    take_working_directory();
}

bool fs_drive_mapped(int drive) {
    drives_ready();
    return drive >= 1 && drive <= 26 && !drives.root[drive].empty();
}

void drives_ready() {
    if (!drives.ready)
        drives_init();
}

const std::string &drive_root(int drive) { return drives.root[drive]; }

int fs_current_drive() {
    drives_ready();
    return drives.current_drive;
}

std::string fs_current_dir() {
    drives_ready();
    int drive = drives.current_drive;
    std::string text(1, drive_letter(drive));
    text += ":\\";
    if (drive >= 1 && drive <= 26 && !drives.current_dir[drive].empty())
        text += drives.current_dir[drive] + "\\";
    return text;
}

std::string host_join(const std::string &root, const std::vector<std::string> &parts) {
    std::string host = root;
    for (const std::string &part : parts) {
        if (host.empty() || host.back() != '/')
            host += '/';
        host += part;
    }
    return host.empty() ? "/" : host;
}

static bool is_path_separator(char c) { return c == '\\' || c == '/'; }

// The names of path below its drive's root, as given: the current directory
// first for a relative path, "." and ".." worked out without ever climbing
// above the root. pos is where the path proper starts (after "X:").
static std::vector<std::string> given_names(const std::string &path, std::size_t pos, int drive) {
    std::vector<std::string> given;
    auto add_given = [&given](std::string part) {
        if (part.empty() || part == ".")
            return;
        if (part == "..") {
            if (!given.empty())
                given.pop_back();
            return;
        }
        given.push_back(std::move(part));
    };
    if (pos >= path.size() || !is_path_separator(path[pos])) {
        const std::string &cur = drives.current_dir[drive];
        std::size_t from = 0;
        while (from <= cur.size()) {
            std::size_t end = cur.find('\\', from);
            if (end == std::string::npos)
                end = cur.size();
            add_given(cur.substr(from, end - from));
            from = end + 1;
        }
    }
    while (pos < path.size()) {
        std::size_t end = pos;
        while (end < path.size() && !is_path_separator(path[end]))
            ++end;
        add_given(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return given;
}

// Most paths exist as written, or all but their last name does: then one or
// two system calls settle them, however deep they are. False when the walk
// name by name is needed.
static bool resolve_fast(const std::string &root, std::vector<std::string> &given, ResolvedPath &out) {
    std::string host = host_join(root, given);
    struct stat st;
    if (::lstat(host.c_str(), &st) == 0) {
        out.parts = std::move(given);
        out.host = host;
        out.looked = true;
        out.exists = true;
        out.st = st;
        return true;
    }
    int exact_error = errno;
    if (!(given.size() >= 2 || (given.size() == 1 && exact_error == ENOENT)))
        return false;
    std::string last = given.back();
    given.pop_back();
    std::string dir = host_join(root, given);
    bool dir_exists = dir_index_known_dir(dir);
    if (!dir_exists && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        dir_exists = true;
        dir_index_note_dir(dir);
    }
    if (!dir_exists) {
        given.push_back(std::move(last));
        return false;
    }
    if (exact_error == ENOENT) {
        std::string other = dir_index_find(dir, last);
        if (!other.empty())
            last = other;
        out.looked = other.empty();  // nothing there by any case
    }
    given.push_back(std::move(last));
    out.parts = std::move(given);
    out.host = host_join(root, out.parts);
    return true;
}

// Name by name: each takes the name that exists, exactly or ignoring case;
// after one that does not exist, the rest keep their case.
static void resolve_walk(const std::string &root, std::vector<std::string> &given, ResolvedPath &out) {
    std::string dir = host_join(root, {});
    bool missing = false;
    struct stat st;
    for (std::string &part : given) {
        if (!missing) {
            std::string exact = dir + (dir.back() == '/' ? "" : "/") + part;
            if (dir_index_known_dir(exact)) {
                // seen while the index is held
            } else if (::lstat(exact.c_str(), &st) != 0) {
                std::string other = errno == ENOENT ? dir_index_find(dir, part) : "";
                if (other.empty())
                    missing = true;
                else
                    part = other;
            } else if (S_ISDIR(st.st_mode)) {
                dir_index_note_dir(exact);
            }
        }
        if (dir.back() != '/')
            dir += '/';
        dir += part;
        out.parts.push_back(part);
    }
    out.host = dir;
}

int fs_resolve(const std::string &path, ResolvedPath &out) {
    drives_ready();
    if (has_stray_colon(path))
        return -EINVAL;
    std::size_t pos = 0;
    int drive = drives.current_drive;
    if (path.size() >= 2 && path[1] == ':') {
        drive = drive_of_letter(static_cast<unsigned char>(path[0]));
        if (drive == 0)
            return -ENXIO;
        pos = 2;
    }
    if (drive < 1 || drive > DRIVE_COUNT || drives.root[drive].empty())
        return -ENXIO;
    const std::string &root = drives.root[drive];
    out.drive = drive;
    out.parts.clear();
    out.looked = out.exists = false;
    std::vector<std::string> given = given_names(path, pos, drive);
    bool trailing = !path.empty() && is_path_separator(path.back()) && !given.empty();
    if (drive == fs_payload_drive())
        payload_resolve(given, out);
    else if (!resolve_fast(root, given, out))
        resolve_walk(root, given, out);
    if (trailing) {
        out.host += '/';
        out.looked = false;  // "name/" is what name's link leads to
    }
    return 0;
}

std::vector<bool> fs_directory_levels(const std::string &path, const std::vector<std::size_t> &ends) {
    std::vector<bool> result(ends.size(), false);
    drives_ready();
    std::size_t pos = 0;
    int drive = drives.current_drive;
    if (path.size() >= 2 && path[1] == ':') {
        drive = drive_of_letter(static_cast<unsigned char>(path[0]));
        pos = 2;
    }
    if (drive < 1 || drive > DRIVE_COUNT || drives.root[drive].empty())
        return result;
    struct stat st;
    // The walk so far: the host path, the host length before each name (so
    // that ".." steps back), and whether each prefix is a directory.
    std::string host = drives.root[drive];
    std::vector<std::size_t> before;
    std::vector<bool> is_dir{::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)};
    auto add_name = [&](std::string_view name) {
        if (name.empty() || name == ".")
            return;
        if (name == "..") {
            if (!before.empty()) {
                host.resize(before.back());
                before.pop_back();
                is_dir.pop_back();
            }
            return;
        }
        before.push_back(host.size());
        std::string dir = host;
        if (host.back() != '/')
            host += '/';
        std::size_t name_at = host.size();
        host.append(name);
        bool found = false;
        // Below a missing directory nothing exists: no system call.
        if (is_dir.back()) {
            found = ::stat(host.c_str(), &st) == 0;
            if (!found && errno == ENOENT) {
                std::string other = dir_index_find(dir, std::string(name));
                if (!other.empty()) {
                    host.replace(name_at, std::string::npos, other);
                    found = ::stat(host.c_str(), &st) == 0;
                }
            }
        }
        is_dir.push_back(found && S_ISDIR(st.st_mode));
    };
    if (pos >= path.size() || !is_path_separator(path[pos])) {
        const std::string &cur = drives.current_dir[drive];
        for (std::size_t from = 0; from <= cur.size();) {
            std::size_t end = std::min(cur.find('\\', from), cur.size());
            add_name(std::string_view(cur).substr(from, end - from));
            from = end + 1;
        }
    }
    std::size_t level = 0;
    bool wildcard = false;
    for (std::size_t start = pos; start <= path.size() && level < ends.size();) {
        std::size_t end = start;
        while (end < path.size() && !is_path_separator(path[end]))
            ++end;
        // A level that ends inside a name (at a ':') is resolved on its own.
        for (; level < ends.size() && ends[level] < end; ++level)
            result[level] = fs_is_directory(path.substr(0, ends[level]));
        std::string_view name = std::string_view(path).substr(start, end - start);
        wildcard = wildcard || name.find_first_of("*?") != std::string_view::npos;
        add_name(name);
        for (; level < ends.size() && ends[level] == end; ++level)
            result[level] = !wildcard && is_dir.back();
        start = end + 1;
    }
    return result;
}

bool fs_host_path(const std::string &path, std::string &host) {
    ResolvedPath resolved;
    if (fs_resolve(path, resolved) != 0)
        return false;
    host = resolved.host;
    return true;
}

bool fs_host_path_in(const std::string &dir_host, const std::string &name, std::string &host, bool &listed) {
    if (dir_index.holds == 0 || dir_host.empty() || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos)
        return false;
    std::string dir = dir_host;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    // As the full lookup: the name as written unless only another case of
    // it is there.
    std::string found = dir_index_find(dir, name);
    if (!found.empty() && found != name)
        return false;
    listed = !found.empty();
    host = dir == "/" ? dir + name : dir + "/" + name;
    return true;
}

bool fs_dos_path(const std::string &host, std::string &path) {
    drives_ready();
    std::string rest;
    int drive = drive_holding(canonical_host(host), rest);
    if (!drive)
        return false;
    path = std::string(1, drive_letter(drive)) + ":\\" + rest;
    return true;
}

int fs_change_dir(const std::string &path) {
    drives_ready();
    if (path.size() >= 2 && path[1] == ':') {
        int drive = drive_of_letter(path[0]);
        // A drive inside a .run has no directory a command could run in.
        if (drive != 0 && drive == fs_payload_drive())
            return -EMEDIUMTYPE;
        if (drive != 0 && !drives.root[drive].empty())
            drives.current_drive = drive;
    }
    ResolvedPath resolved;
    if (int error = fs_resolve(path, resolved))
        return error;
    if (resolved.drive == fs_payload_drive())
        return -EMEDIUMTYPE;
    struct stat st;
    if (::stat(resolved.host.c_str(), &st) != 0)
        return -errno;
    if (!S_ISDIR(st.st_mode))
        return -ENOTDIR;
    if (::access(resolved.host.c_str(), X_OK) != 0)
        return -errno;
    std::string dir;
    for (const std::string &part : resolved.parts)
        dir += (dir.empty() ? "" : "\\") + part;
    drives.current_dir[resolved.drive] = dir;
    return 0;
}
