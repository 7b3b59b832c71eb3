// The key decoder: what each key's bytes give on the terminals in common
// use, unknown and cut-short sequences taken whole, a lone ESC told from
// the start of a sequence, and the terminal's description first.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "console/key_codes.h"
#include "console/key_decoder.h"

namespace {

// The characters of the tests are UTF-8, as a terminal would send them.
struct Utf8Locale {
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    Utf8Locale() { std::setlocale(LC_CTYPE, "C.UTF-8"); }
    ~Utf8Locale() { std::setlocale(LC_CTYPE, saved.c_str()); }
};

struct Case {
    const char *bytes;
    int code;
    std::size_t length;  // 0: the key has begun, its rest may follow
};

void expect_decoded(const std::vector<Case> &cases, bool complete,
                    const std::vector<DescribedKey> &described = {}) {
    Utf8Locale utf8;
    for (const Case &c : cases) {
        DecodedKey key = decode_key(c.bytes, complete, described);
        EXPECT_EQ(key.code, c.code) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(key.length, c.length) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(KeyDecoder, KeysOfTheMainKeyboardAndTheKeypad) {
    expect_decoded({
        // Characters; Backspace sends DEL; é and € are characters (a C1
        // control code is none).
        {"a", 'a', 1}, {"\r", KEY_RETURN, 1}, {"\x7f", KEY_BACKSPACE, 1}, {"\x03", KEY_CTRL_C, 1},
        {"\xc3\xa9", character_key(U'\u00e9'), 2}, {"\xe2\x82\xac", character_key(U'\u20ac'), 3},
        {"\xf0\x9f\x98\x80", character_key(U'\U0001F600'), 4}, {"\xc2\x85", 0, 2}, {"\xff", 0, 1},
        {"aOM", 'a', 1},
        // Cursor and editing keys in normal and application mode, xterm,
        // rxvt and the Linux console.
        {"\033[A", KEY_UP, 3}, {"\033OB", KEY_DOWN, 3}, {"\033[C", KEY_RIGHT, 3}, {"\033OD", KEY_LEFT, 3},
        {"\033[H", KEY_HOME, 3}, {"\033OF", KEY_END, 3}, {"\033[1~", KEY_HOME, 4}, {"\033[4~", KEY_END, 4},
        {"\033[7~", KEY_HOME, 4}, {"\033[8~", KEY_END, 4}, {"\033[2~", KEY_INSERT, 4},
        {"\033[3~", KEY_DELETE, 4}, {"\033[5~", KEY_PGUP, 4}, {"\033[6~", KEY_PGDN, 4},
        {"\033[Z", KEY_SHIFT_TAB, 3}, {"\033[E", KEY_KEYPAD_5, 3}, {"\033OE", KEY_KEYPAD_5, 3},
        {"\033[G", KEY_KEYPAD_5, 3},
        // Function keys.
        {"\033OP", KEY_F1, 3}, {"\033OS", KEY_F1 + 0x300, 3}, {"\033[11~", KEY_F1, 5},
        {"\033[15~", KEY_F1 + 0x400, 5}, {"\033[17~", KEY_F1 + 0x500, 5}, {"\033[21~", KEY_F10, 5},
        {"\033[23~", KEY_F11, 5}, {"\033[24~", KEY_F12, 5}, {"\033[[A", KEY_F1, 4},
        {"\033[[E", KEY_F1 + 0x400, 4},
        // The keypad in application mode: Enter, digits and operators as on
        // the main keyboard.
        {"\033OM", KEY_RETURN, 3}, {"\033Op", '0', 3}, {"\033Oq", '1', 3}, {"\033Ou", '5', 3},
        {"\033Oy", '9', 3}, {"\033Oj", '*', 3}, {"\033Ok", '+', 3}, {"\033Ol", ',', 3},
        {"\033Om", '-', 3}, {"\033On", '.', 3}, {"\033Oo", '/', 3}, {"\033OX", '=', 3},
        // Only the first key of what follows.
        {"\033OMx", KEY_RETURN, 3}, {"\033[A\033[B", KEY_UP, 3},
    }, false);
}

TEST(KeyDecoder, UnknownSequencesAndAltKeysAreOneKeyWithoutACode) {
    expect_decoded({
        // Modified keys, unknown finals, terminal reports, rxvt's Shift keys.
        {"\033[1;5A", 0, 6}, {"\033[3;5~", 0, 6}, {"\033[1;2P", 0, 6}, {"\033O5A", 0, 4},
        {"\033[99z", 0, 5}, {"\033[99~", 0, 5}, {"\033Oz", 0, 3}, {"\033[?1;2c", 0, 7},
        {"\033[2$x", 0, 4}, {"\033[2^", 0, 4}, {"\033[[Z", 0, 4},
        // Alt+key: ESC before a character or another key's sequence.
        {"\033x", 0, 2}, {"\033\r", 0, 2}, {"\033\xc3\xa9", 0, 3}, {"\033\033[A", 0, 4}, {"\033\033OM", 0, 4},
        // A mouse report's three bytes are not keys.
        {"\033[M !!a", 0, 6}, {"\033[<0;1;2M", 0, 9},
        // A byte outside the grammar ends the sequence and begins the next key.
        {"\033[1\033[A", 0, 3}, {"\033[1;\xc3\xa9", 0, 4}, {"\033O\033", 0, 2},
        // Ctrl-C is never swallowed.
        {"\033\x03", 0, 1}, {"\033[1\x03", 0, 3}, {"\033O\x03", 0, 2},
    }, false);
}

TEST(KeyDecoder, ABegunKeyWaitsForItsRestThenIsTakenAsItIs) {
    // While more may come: nothing yet.
    std::vector<Case> begun = {
        {"\033", 0, 0}, {"\033[", 0, 0}, {"\033O", 0, 0}, {"\033[1;5", 0, 0}, {"\033[2;$", 0, 0},
        {"\033[[", 0, 0}, {"\033[M !", 0, 0}, {"\033\033", 0, 0}, {"\033\033[", 0, 0}, {"\xc3", 0, 0},
        {"\033\xc3", 0, 0},
    };
    expect_decoded(begun, false);
    // Once the Esc delay has passed: a lone ESC is Esc, anything else one
    // key without a code; ESC ESC ESC is Alt+Esc, then Esc.
    expect_decoded({
        {"\033", KEY_ESC, 1}, {"\033[", 0, 2}, {"\033O", 0, 2}, {"\033[1;5", 0, 5}, {"\033[2;$", 0, 5},
        {"\033[[", 0, 3}, {"\033[M !", 0, 5}, {"\033\033", 0, 2}, {"\033\033[", 0, 3}, {"\xc3", 0, 1},
        {"\033\xc3", 0, 2}, {"\033\033\033", 0, 2},
    }, true);
}

TEST(KeyDecoder, TheTerminalsDescriptionComesFirst) {
    // The Linux console's Shift-Tab is ESC Tab; a description may name a
    // sequence the grammar does not know, and the longest that fits wins.
    std::vector<DescribedKey> described = {
        {"\033\t", KEY_SHIFT_TAB}, {"\033[9~", KEY_F12}, {"\033[9", KEY_F11}, {"\033OA", KEY_UP},
    };
    expect_decoded({{"\033\t", KEY_SHIFT_TAB, 2}, {"\033[9~", KEY_F12, 4}, {"\033OA", KEY_UP, 3},
                    {"\033[A", KEY_UP, 3}, {"\t", '\t', 1}},
                   false, described);
    expect_decoded({{"\033\t", 0, 2}, {"\033[9~", 0, 4}}, false);
    // The start of a longer named sequence waits for its rest.
    expect_decoded({{"\033[9", 0, 0}}, false, described);
    expect_decoded({{"\033[9", KEY_F11, 3}}, true, described);

    // The capabilities looked up never name the keypad's digits, which
    // xterm describes as its corner keys.
    for (const KeyCapability &cap : key_capabilities())
        for (const char *digit : {"ka1", "ka3", "kb2", "kc1", "kc3"})
            EXPECT_STRNE(cap.name, digit);
}

TEST(KeyDecoder, ABurstIsTakenKeyByKey) {
    Utf8Locale utf8;
    std::string burst = "a\033OMb\033x\033[99z\033[1;5Ac\033Oq\033[3~";
    std::vector<int> codes;
    while (!burst.empty()) {
        DecodedKey key = decode_key(burst, true, {});
        ASSERT_GT(key.length, 0u);
        if (key.code != 0)
            codes.push_back(key.code);
        burst.erase(0, key.length);
    }
    EXPECT_EQ(codes, (std::vector<int>{'a', KEY_RETURN, 'b', 'c', '1', KEY_DELETE}));
}

}  // namespace
