// The console's key read, under every prompt. What Esc and Ctrl-C mean is
// decided above, by the prompts and forms (statements/prompt_keys.h).
#pragma once

// A key as the console gives it (console/key_codes.h), after the screen is
// brought up to date; resizes are followed here and never given.
int read_raw_key();
