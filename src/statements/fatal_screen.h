// Fatal messages shown in the output area, waiting for Enter or Esc.
#pragma once

#include <cerrno>
#include <string_view>

[[noreturn]] void fatal_on_screen(std::string_view text);
// format holds one %s. The failure's system reason (error, errno right
// after the failed call by default) goes into the log beside the message,
// "Can't create C:\app\x: Permission denied"; the screen shows the message.
[[noreturn]] void fatal_on_screen_fmt(const char *format, std::string_view arg, int error = errno);
// result as fs_write gives it: negative for a failed write, else the
// count written before the disk was full.
[[noreturn]] void report_write_failure(long result, std::string_view name, int error = errno);
