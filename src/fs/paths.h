// Pure path helpers on DOS-style paths (\ and / separate, X: names a drive).
#pragma once

#include <cstddef>
#include <string>

bool is_separator(int ch);
// Index just after the last counted separator of path (0 when none counts).
std::size_t name_part(const std::string &path, bool trailing_counts);
void append_separator(std::string &path);
bool has_wildcard(const std::string &path);
// A ':' anywhere but right after a drive letter at the start: no such path
// names a file (mkdir "C:\abc\C:\def" would make abc\C first).
bool has_stray_colon(const std::string &path);
