// The common exit and the fatal messages on standard error.
#pragma once

#include <string_view>

// Gives the terminal back and unwinds to the entry point with the exit code.
[[noreturn]] void exit_installer(int code);
// "\n<text>\n" on standard error, at the cursor, then exit code 1.
[[noreturn]] void fatal(std::string_view text);
// "\n<name>: <message>\n" on standard error, then exit code 1.
[[noreturn]] void fatal_with_name(std::string_view name, std::string_view message);
