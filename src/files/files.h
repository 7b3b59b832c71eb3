// Shared by the directory and copy statements.
#pragma once

#include <string>

void make_dir_path(const std::string &path);
int run_command(const std::string &command, const std::string &arguments);
// Puts the copy's pace of screen updates back to its start.
void copy_reset();
