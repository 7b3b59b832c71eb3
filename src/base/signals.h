// Catching the signals that end the process.
#pragma once

#include <signal.h>

// SIGTERM, SIGHUP, SIGINT and SIGQUIT, the signals that end the installer.
sigset_t fatal_signals();
// Puts handler in place for SIGTERM, SIGHUP, SIGINT and SIGQUIT. While a
// handler runs all four are held back, so that a second signal cannot cut
// its work short (a temporary file left, the terminal not restored); the
// handler ends with die_of_signal.
void catch_fatal_signals(void (*handler)(int));
// Ends the process by sig, with the default action, from a handler of
// catch_fatal_signals. Async-signal-safe.
[[noreturn]] void die_of_signal(int sig);

// Holds SIGTERM, SIGHUP, SIGINT and SIGQUIT back for its scope: a signal
// that comes meanwhile is handled at its end. For steps that must not be
// cut in two, such as making a file and noting it for the handlers.
class FatalSignalsHeld {
public:
    FatalSignalsHeld();
    ~FatalSignalsHeld();
    FatalSignalsHeld(const FatalSignalsHeld &) = delete;
    FatalSignalsHeld &operator=(const FatalSignalsHeld &) = delete;

private:
    sigset_t old_;
};
