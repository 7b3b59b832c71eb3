// The terminal console's key reading, apart from curses (whose KEY_* names
// would clash with the installer's): key codes here are plain ints.
#pragma once

#include <vector>

#include "console/key_decoder.h"

// Catches SIGWINCH so that a resize wakes the key read. Before curses
// starts, which then leaves the signal alone.
void term_keys_catch_resizes();
// The keys the terminal's description names (decode_key).
void term_keys_describe(std::vector<DescribedKey> described);
// Console::read_raw_key and Console::poll_interrupt of the terminal.
int term_keys_read();
bool term_keys_poll_interrupt();
