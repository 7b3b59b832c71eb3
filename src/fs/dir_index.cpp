// The case-insensitive name lookup, with listings cached while held, so
// that copying many files into one directory is not quadratic.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "fs/fs.h"
#include "fs/fs_internal.h"

DirIndex dir_index;

static void close_target_dir() {
    if (dir_index.target_dir >= 0)
        ::close(dir_index.target_dir);
    dir_index.target_dir = -1;
    dir_index.target_dir_path.clear();
}

void dir_index_reset() {
    close_target_dir();
    dir_index = DirIndex{};
}

// Reads a directory; with want set, stops at the first name equal to it
// ignoring case and gives that name. Otherwise fills listing.
static std::string scan_directory(const std::string &dir, const std::string *want, DirListing *listing) {
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return "";
    std::string found;
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(d);
        if (!e) {
            // Only a listing read to its end tells that a name is missing.
            if (listing)
                listing->read = errno == 0;
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        std::string lower = ascii_lower(e->d_name);
        if (want && lower == *want) {
            found = e->d_name;
            break;
        }
        if (listing)
            listing->first.emplace(std::move(lower), e->d_name);
    }
    ::closedir(d);
    return found;
}

std::string dir_index_find(const std::string &dir, const std::string &name) {
    std::string lower = ascii_lower(name);
    if (dir_index.holds == 0)
        return scan_directory(dir, &lower, nullptr);
    auto it = dir_index.dirs.find(dir);
    if (it == dir_index.dirs.end()) {
        it = dir_index.dirs.emplace(dir, DirListing{}).first;
        scan_directory(dir, nullptr, &it->second);
    }
    auto hit = it->second.first.find(lower);
    return hit == it->second.first.end() ? "" : hit->second;
}

bool dir_index_absent(const std::string &dir, const std::string &name) {
    if (dir_index.holds == 0)
        return false;
    auto it = dir_index.dirs.find(dir);
    return it != dir_index.dirs.end() && it->second.read && it->second.first.count(ascii_lower(name)) == 0;
}

static void split_host(std::string host_path, std::string &dir, std::string &name) {
    while (host_path.size() > 1 && host_path.back() == '/')
        host_path.pop_back();
    std::size_t slash = host_path.find_last_of('/');
    dir = slash == 0 ? "/" : host_path.substr(0, slash);
    name = host_path.substr(slash + 1);
}

void dir_index_added(const std::string &host_path) {
    if (dir_index.holds == 0 || host_path.find('/') == std::string::npos)
        return;
    std::string dir, name;
    split_host(host_path, dir, name);
    auto it = dir_index.dirs.find(dir);
    if (it != dir_index.dirs.end())
        it->second.first.emplace(ascii_lower(name), name);
}

// Another entry may differ only in case, so the listing is read again.
void dir_index_removed(const std::string &host_path) {
    if (dir_index.holds == 0 || host_path.find('/') == std::string::npos)
        return;
    std::string dir, name;
    split_host(host_path, dir, name);
    dir_index.dirs.erase(dir);
}

void fs_index_hold() { ++dir_index.holds; }

void fs_index_release() {
    if (dir_index.holds > 0 && --dir_index.holds == 0) {
        dir_index.dirs.clear();
        dir_index.known_dirs.clear();
        close_target_dir();
    }
}

bool dir_index_known_dir(const std::string &host_dir) {
    return dir_index.holds > 0 && dir_index.known_dirs.count(host_dir) != 0;
}

void dir_index_note_dir(const std::string &host_dir) {
    if (dir_index.holds > 0)
        dir_index.known_dirs.insert(host_dir);
}
