// Catching the signals that end the process.
#pragma once

// Puts handler in place for SIGTERM, SIGHUP, SIGINT and SIGQUIT, reset to
// the default as it is entered, so that it can end the process by raising
// the signal again.
void catch_fatal_signals(void (*handler)(int));
