// The operating-system layer. DOS-style paths on drives mapped to host
// directories; results only, never a message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr int MAX_MATCHES = 50;

// --- drives (files/drives.cpp) ---
struct DriveState {
    std::string root[27];         // host directory of drive 1..26; "" = not there
    std::string current_dir[27];  // per drive, without leading \: "home\ann"
    int current_drive = 3;        // 1 = A
    bool ready = false;           // read from the environment yet
};
extern DriveState drives;

// Reads INSTALL_DRIVE_A..Z (C defaults to /) and the working directory;
// the first use of the layer does this when nobody has.
void drives_init();
void drives_reset();
// Host path for a DOS path, with case-insensitive lookup of each component
// that does not exist as written; false when the drive is not mapped.
bool fs_host_path(const std::string &path, std::string &host);
// The DOS path (X:\...) of a host path on the mapped drive whose directory
// is its longest prefix; false when no drive holds it.
bool fs_dos_path(const std::string &host, std::string &path);

// --- reading (files/fs_read.cpp) ---
int fs_open_read(const std::string &path);  // handle or -1
long fs_read(int handle, void *buffer, std::size_t count);  // 0 at end, -1 error
int fs_close(int handle);
bool fs_is_regular(int handle);             // an ordinary file, not a device or pipe
int fs_current_drive();                     // 1 = A
std::string fs_current_dir();               // "C:\" or "C:\OS2\INSTALL\"

// --- writing, directories, search (files/fs_write.cpp, files/fs_find.cpp) ---
int fs_create(const std::string &path);  // handle or -1; the file is emptied
// All bytes or, on a full disk, the count written so far; -1 on other errors.
long fs_write(int handle, const void *buffer, std::size_t count);
int fs_remove(const std::string &path);
int fs_make_dir(const std::string &path);
// Makes the levels of one directory path in turn, outermost first: each
// call makes level, which is the level of the call before plus added. The
// next level costs one name, not a resolution of the whole path.
struct DirMaker {
    std::string host;  // the host directory of the last level
    bool ready = false;
};
int fs_make_dir_next(DirMaker &maker, const std::string &level, std::string_view added);
bool fs_is_directory(const std::string &path);
// For each level of path, whether it names a directory: ends holds the
// lengths of path at which the levels end, shortest first. One pass over
// the path, however deep it is.
std::vector<bool> fs_directory_levels(const std::string &path, const std::vector<std::size_t> &ends);
void fs_copy_times(int source, int destination);
int fs_change_dir(const std::string &path);

struct FindRecord {
    std::string path;  // the pattern's directory part + the found name, lower case
};
int fs_find_first(FindRecord &record, const std::string &pattern);  // 0 found, 1 none
int fs_find_next(FindRecord &record);

// Whether a name matches a pattern of the last path component.
bool fs_name_matches(const std::string &pattern, const std::string &name);
// Moves up to count bytes from source to destination inside the system;
// the count moved, or 0 or -1 when the caller must go on with reads and
// writes (end of the source, or no such copy between these files).
long fs_copy_range(int source, int destination, std::size_t count);

// While held, directory listings read for the lookup that ignores case are
// kept and only this process's own changes are expected; the copy holds
// the index for one statement so that many files cost one listing.
void fs_index_hold();
void fs_index_release();
