// Terminal input as key codes. A key is a character, the Esc key or an
// escape sequence:
//
//   key      -> ESC '[' csi | ESC 'O' ss3 | ESC | character
//   csi      -> parameter* intermediate* final    (0x30-0x3F, 0x20-0x2F, 0x40-0x7E)
//   ss3      -> parameter* final
//
// An ESC before anything but '[' or 'O' is the Esc key, and the byte after
// it begins the next key: ESC ESC is two Escs, and Alt+letter (the same
// bytes) is Esc and the letter. The sequences the terminal's description
// names come before the grammar. Three exceptions to the grammar: the
// Linux console's F1-F5 (ESC [ [ A-E), rxvt's Shift+key (ESC [ number $)
// and X10 mouse reports (ESC [ M and three bytes). A sequence is taken
// whole whether it is known or not; a byte outside the grammar ends it and
// begins the next key. Only a lone ESC waits for the Esc delay: any other
// key that has begun takes its rest however late it comes, so a sequence
// split between two reads is still one key.
#include "console/key_decoder.h"

#include <cwchar>

#include "console/key_codes.h"

namespace {

// The keypad's corner and centre keys (ka1, ka3, kb2, kc1, kc3) are left
// out: xterm names its application-mode digits 7, 9, 5, 1 and 3 so, and
// those digits give what the main keyboard's give.
const KeyCapability CAPABILITIES[] = {
    {"kcuu1", KEY_UP},     {"kcud1", KEY_DOWN},      {"kcub1", KEY_LEFT},    {"kcuf1", KEY_RIGHT},
    {"khome", KEY_HOME},   {"kend", KEY_END},        {"kfnd", KEY_HOME},     {"kslt", KEY_END},
    {"kpp", KEY_PGUP},     {"knp", KEY_PGDN},        {"kich1", KEY_INSERT},  {"kdch1", KEY_DELETE},
    {"kbeg", KEY_KEYPAD_5}, {"kcbt", KEY_SHIFT_TAB}, {"kent", KEY_RETURN},   {"kf1", KEY_F1},
    {"kf2", KEY_F1 + 0x100}, {"kf3", KEY_F1 + 0x200}, {"kf4", KEY_F1 + 0x300}, {"kf5", KEY_F1 + 0x400},
    {"kf6", KEY_F1 + 0x500}, {"kf7", KEY_F1 + 0x600}, {"kf8", KEY_F1 + 0x700}, {"kf9", KEY_F1 + 0x800},
    {"kf10", KEY_F10},     {"kf11", KEY_F11},        {"kf12", KEY_F12},
};

constexpr DecodedKey MORE_TO_COME{0, 0};

bool is_parameter(char byte) { return byte >= 0x30 && byte <= 0x3F; }
bool is_intermediate(char byte) { return byte >= 0x20 && byte <= 0x2F; }
bool is_final(char byte) { return byte >= 0x40 && byte <= 0x7E; }

// A complete sequence that is no report (below) is a key, with a code or
// without one.
DecodedKey sequence_key(int code, std::size_t length) { return {code ? code : KEY_UNNAMED, length}; }

// F1 to F10 have consecutive scan codes; F11 and F12 came later.
int function_key(int n) { return n == 11 ? KEY_F11 : n == 12 ? KEY_F12 : KEY_F1 + (n - 1) * 0x100; }

// The final letters that CSI and SS3 share: cursor keys, Home, End, the
// keypad's centre, F1-F4.
int letter_key(char final) {
    switch (final) {
    case 'A': return KEY_UP;
    case 'B': return KEY_DOWN;
    case 'C': return KEY_RIGHT;
    case 'D': return KEY_LEFT;
    case 'H': return KEY_HOME;
    case 'F': return KEY_END;
    case 'E': return KEY_KEYPAD_5;
    case 'P': case 'Q': case 'R': case 'S': return function_key(final - 'P' + 1);
    default: return 0;
    }
}

// A modifier (Shift, Alt, Ctrl: "1;5") makes another key, without a code.
bool unmodified(std::string_view params) { return params.empty() || params == "1"; }

// ESC [ n ~: the editing keys and the function keys by number.
int tilde_key(std::string_view params) {
    int n = 0;
    for (char c : params) {
        if (c < '0' || c > '9' || n > 99)
            return 0;
        n = n * 10 + (c - '0');
    }
    switch (n) {
    case 1: case 7: return KEY_HOME;
    case 2: return KEY_INSERT;
    case 3: return KEY_DELETE;
    case 4: case 8: return KEY_END;
    case 5: return KEY_PGUP;
    case 6: return KEY_PGDN;
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11);
    case 23: case 24: return function_key(n - 12);
    default: return 0;
    }
}

int csi_key(std::string_view params, std::string_view intermediates, char final) {
    if (!intermediates.empty())
        return 0;
    if (final == '~')
        return tilde_key(params);
    if (!unmodified(params))
        return 0;
    switch (final) {
    case 'Z': return KEY_SHIFT_TAB;
    case 'G': return KEY_KEYPAD_5;  // the Linux console's
    default: return letter_key(final);
    }
}

// The keypad in application mode gives what the main keyboard's keys give:
// Enter, '=', and "*+,-./0123456789" from 'j' to 'y'.
int ss3_key(std::string_view params, char final) {
    if (!unmodified(params))
        return 0;
    if (final == 'M')
        return KEY_RETURN;
    if (final == 'X')
        return '=';
    if (final >= 'j' && final <= 'y')
        return "*+,-./0123456789"[final - 'j'];
    return letter_key(final);
}

// A character in the locale's encoding; Backspace sends DEL. Ctrl-@ (NUL),
// a C1 control code and a byte the locale cannot read are keys without a
// code: something was pressed.
DecodedKey decode_character(std::string_view bytes) {
    auto byte = static_cast<unsigned char>(bytes[0]);
    if (byte == 0x7F)
        return {KEY_BACKSPACE, 1};
    if (byte == 0)
        return {KEY_UNNAMED, 1};
    if (byte < 0x80)
        return {byte, 1};
    wchar_t wc = 0;
    std::mbstate_t state{};
    std::size_t n = std::mbrtowc(&wc, bytes.data(), bytes.size(), &state);
    if (n == static_cast<std::size_t>(-2))
        return MORE_TO_COME;
    if (n == static_cast<std::size_t>(-1) || n == 0)
        return {KEY_UNNAMED, 1};
    if (wc < 0xA0 || static_cast<char32_t>(wc) > 0x10FFFF)
        return {KEY_UNNAMED, n};
    return {character_key(static_cast<char32_t>(wc)), n};
}

// Bytes the terminal sends of itself, not keys: focus changes and, with a
// private marker first ('<', '=', '>', '?'), mouse reports and answers.
bool is_report(std::string_view params, char final) {
    return final == 'I' || final == 'O' || (!params.empty() && params[0] >= 0x3C);
}

// csi -> parameter* intermediate* final
DecodedKey decode_csi(std::string_view bytes) {
    std::size_t i = 2;
    if (i < bytes.size() && bytes[i] == '[') {  // ESC [ [ A-E: F1-F5
        if (i + 1 == bytes.size())
            return MORE_TO_COME;
        char final = bytes[i + 1];
        if (!is_final(final))
            return {0, i + 1};
        return sequence_key(final >= 'A' && final <= 'E' ? function_key(final - 'A' + 1) : 0, i + 2);
    }
    while (i < bytes.size() && is_parameter(bytes[i]))
        ++i;
    std::size_t params_end = i;
    // rxvt's Shift+key ends in '$', which would begin an intermediate.
    std::string_view params = bytes.substr(2, i - 2);
    if (i < bytes.size() && bytes[i] == '$' && !params.empty() &&
        params.find_first_not_of("0123456789") == std::string_view::npos)
        return {KEY_UNNAMED, i + 1};
    while (i < bytes.size() && is_intermediate(bytes[i]))
        ++i;
    if (i == bytes.size())
        return MORE_TO_COME;
    if (!is_final(bytes[i]))
        return {0, i};
    std::string_view intermediates = bytes.substr(params_end, i - params_end);
    // A mouse report (a lowkey text may switch reporting on): three bytes
    // of button and position follow.
    if (bytes[i] == 'M' && params.empty() && intermediates.empty())
        return bytes.size() < i + 4 ? MORE_TO_COME : DecodedKey{0, i + 4};
    if (is_report(params, bytes[i]))
        return {0, i + 1};
    return sequence_key(csi_key(params, intermediates, bytes[i]), i + 1);
}

// ss3 -> parameter* final
DecodedKey decode_ss3(std::string_view bytes) {
    std::size_t i = 2;
    while (i < bytes.size() && is_parameter(bytes[i]))
        ++i;
    if (i == bytes.size())
        return MORE_TO_COME;
    if (!is_final(bytes[i]))
        return {0, i};
    return sequence_key(ss3_key(bytes.substr(2, i - 2), bytes[i]), i + 1);
}

// bytes begin with ESC: a sequence, or the Esc key.
DecodedKey decode_escape(std::string_view bytes, bool complete) {
    if (bytes.size() == 1)
        return complete ? DecodedKey{KEY_ESC, 1} : MORE_TO_COME;
    switch (bytes[1]) {
    case '[': return decode_csi(bytes);
    case 'O': return decode_ss3(bytes);
    default: return {KEY_ESC, 1};
    }
}

}  // namespace

std::span<const KeyCapability> key_capabilities() { return CAPABILITIES; }

DecodedKey decode_key(std::string_view bytes, bool complete, const std::vector<DescribedKey> &described) {
    if (bytes.empty())
        return MORE_TO_COME;
    if (bytes[0] != KEY_ESC)
        return decode_character(bytes);
    const DescribedKey *named = nullptr;
    for (const DescribedKey &d : described) {
        if (d.sequence.size() <= 1)
            continue;
        // The longer sequence may still come; a lone ESC only until the
        // Esc delay has passed.
        if (d.sequence.size() > bytes.size() && d.sequence.starts_with(bytes) && (!complete || bytes.size() > 1))
            return MORE_TO_COME;
        if (bytes.starts_with(d.sequence) && (!named || d.sequence.size() > named->sequence.size()))
            named = &d;
    }
    if (named)
        return {named->code, named->sequence.size()};
    return decode_escape(bytes, complete);
}
