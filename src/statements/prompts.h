// Key and drive prompts, the disk check and the paged file display.
#pragma once

#include <string>

constexpr int DISK_CHECK_SIZE = 1024;

bool file_starts_with(const std::string &path, const std::string &text);
// In an unattended run, askdisk's variable takes the answers file's
// answer, in upper case; one that is not a letter ends the run.
void askdisk_take_answer(const std::string &name);
