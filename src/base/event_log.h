// The event log of --log: one line per event, each starting with the local
// time in ISO 8601, appended and written out as it happens, so that a run
// killed in the middle leaves a log complete up to that moment.
#pragma once

#include <string>
#include <string_view>

// Opens path for appending (creating it), never through a link at its
// name; false when it cannot be opened. For tests: a run opens its log
// with fs_open_append, which walks the whole path safely.
bool event_log_open(const std::string &path);
// Takes fd, a file opened for appending, as the log. (The file layer opens
// it: the base layer cannot tell which files root may safely write.)
void event_log_open_handle(int fd);
// Closes the log; later events are not written anywhere.
void event_log_close();
// One event: "<time> <text>", text escaped so that every event stays one
// line and holds no control byte (backslash, \n, \r, \t, \xhh). Does
// nothing when no log is open.
void event_log(std::string_view text);
// Whether a log is open: an event that costs something to describe is
// described only then.
bool event_log_is_open();
// "end signal N (NAME)" for the signal that is ending the process. Calls
// only async-signal-safe functions, for the signal handlers.
void event_log_signal(int sig);
// One event of a constant text (no line ends, at most 200 bytes), for the
// signal handlers; async-signal-safe.
void event_log_signal_text(std::string_view text);
// Handlers for SIGTERM, SIGHUP, SIGINT and SIGQUIT that log the signal and
// then die of it; the terminal's handlers replace them and log as well.
void event_log_catch_signals();
