// The common exit and the fatal messages on standard error.
#pragma once

#include <string_view>

// Gives the terminal back and unwinds to the entry point with the exit code.
[[noreturn]] void exit_installer(int code);
// The same with exit code 0 for a user who stopped the installation (Ctrl-C,
// Esc on the first screen), which the log tells from a finished run.
[[noreturn]] void exit_stopped_by_user();
// "\n<text>\n" on standard error, at the cursor, then exit code 1.
[[noreturn]] void fatal(std::string_view text);
// The same, with the log's line holding logged (the text and more).
[[noreturn]] void fatal_logged_as(std::string_view text, std::string_view logged);
// "\n<name>: <message>\n" on standard error, then exit code 1.
[[noreturn]] void fatal_with_name(std::string_view name, std::string_view message);

// Under --rollback, the lines on standard error and in the log that tell
// how a run that did not finish left the files: its changes undone
// (rolled_back 1) or some left (-1); nothing for 0 (no rollback, or nothing
// changed). Async-signal-safe, for the signal handlers too.
void report_unfinished_run(int rolled_back);
