// STUB: replaced by the file statements.
#include "files/files.h"
void make_dir_path(const std::string &) {}
int run_command(const std::string &, const std::string &) { return 0; }
