// Keys as prompts and forms take them: Ctrl-C stops the installer, Esc goes
// back, and control keys stand for the cursor keys.
#pragma once

#include <initializer_list>

// read_raw_key, with Ctrl-C stopping the installer and CR given as KEY_ENTER.
int read_key();
// read_key, with Esc going back and the control keys that stand for cursor
// keys given as those.
int read_mapped_key();
// Reads keys with read_key until one of those given comes; gives it.
int wait_for_key(std::initializer_list<int> wanted);
