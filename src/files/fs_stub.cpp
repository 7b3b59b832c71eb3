// STUB: replaced by the file-layer work.
#include "files/fs.h"
#include "files/paths.h"
#include "files/files.h"
DriveState drives;
void drives_init() {}
void drives_reset() { drives = DriveState{}; }
bool fs_host_path(const std::string &path, std::string &host) { host = path; return true; }
bool fs_dos_path(const std::string &, std::string &) { return false; }
int fs_open_read(const std::string &) { return -1; }
long fs_read(int, void *, std::size_t) { return -1; }
int fs_close(int) { return 0; }
int fs_current_drive() { return 3; }
std::string fs_current_dir() { return "C:\\"; }
int fs_create(const std::string &) { return -1; }
long fs_write(int, const void *, std::size_t) { return -1; }
int fs_remove(const std::string &) { return -1; }
int fs_make_dir(const std::string &) { return -1; }
bool fs_is_directory(const std::string &) { return false; }
void fs_copy_times(int, int) {}
int fs_change_dir(const std::string &) { return -1; }
int fs_find_first(FindRecord &, const std::string &) { return 1; }
int fs_find_next(FindRecord &) { return 1; }
bool is_separator(int ch) { return ch == '/' || ch == '\\' || ch == ':'; }
std::size_t name_part(const std::string &, bool) { return 0; }
void append_separator(std::string &) {}
bool has_wildcard(const std::string &) { return false; }
void make_dir_path(const std::string &) {}
int run_command(const std::string &, const std::string &) { return 0; }
