// Terminal input as key codes (console/key_codes.h): characters, the Esc
// key, and the escape sequences that keys send, read by their grammar so
// that no key's sequence is taken for Esc or typed as text. Pure: the
// terminal console (term_keys.cpp) gives it what it reads.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A key whose sequence the terminal's description (terminfo) names.
struct DescribedKey {
    std::string sequence;
    int code;
};

// The terminfo capabilities of the keys that have a code, for the terminal
// console to look up.
struct KeyCapability {
    const char *name;
    int code;
};
std::span<const KeyCapability> key_capabilities();

struct DecodedKey {
    int code = 0;            // 0: bytes that are no key (a report, a broken sequence), dropped
    std::size_t length = 0;  // bytes taken; 0: a key has begun, its rest may follow
};

// The first key of bytes (not empty). A sequence the description names
// comes first, then the grammar; ESC before anything but '[' or 'O' is Esc
// alone. complete: the Esc delay has passed with nothing more, so a lone
// ESC is the Esc key. Any other key that has begun (a sequence, a UTF-8
// character) waits for its rest, however late.
DecodedKey decode_key(std::string_view bytes, bool complete, const std::vector<DescribedKey> &described);
