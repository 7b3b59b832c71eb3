// Fatal messages shown in the output area, waiting for Enter or Esc.
#pragma once

#include <string_view>

[[noreturn]] void fatal_on_screen(std::string_view text);
// format holds one %s.
[[noreturn]] void fatal_on_screen_fmt(const char *format, std::string_view arg);
// result: -1 for a failed write, else the count written.
[[noreturn]] void report_write_failure(long result, std::string_view name);
