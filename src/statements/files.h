// Shared among the file statements.
#pragma once

#include <string>
#include <vector>

void make_dir_path(const std::string &path);
// Every file a pattern matches, collected before any is acted on, so that
// too many matches act on none; false when the search finds nothing.
bool collect_matches(const std::string &pattern, std::vector<std::string> &matches);
int run_command(const std::string &command, const std::string &arguments);
// Puts the copy's pace of screen updates back to its start.
void copy_reset();
