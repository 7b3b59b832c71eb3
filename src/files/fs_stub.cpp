// STUB: the write side of the file layer, replaced by the file-operation work.
#include "files/fs.h"
#include "files/files.h"
int fs_create(const std::string &) { return -1; }
long fs_write(int, const void *, std::size_t) { return -1; }
int fs_remove(const std::string &) { return -1; }
int fs_make_dir(const std::string &) { return -1; }
bool fs_is_directory(const std::string &) { return false; }
void fs_copy_times(int, int) {}
int fs_change_dir(const std::string &) { return -1; }
int fs_find_first(FindRecord &, const std::string &) { return 1; }
int fs_find_next(FindRecord &) { return 1; }
void make_dir_path(const std::string &) {}
int run_command(const std::string &, const std::string &) { return 0; }
