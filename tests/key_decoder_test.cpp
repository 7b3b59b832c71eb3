// The key decoder: what each key's bytes give on the terminals in common
// use, unknown and cut-short sequences taken whole, Esc told from the start
// of a sequence, and the terminal's description first.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <string_view>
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
        // control code, Ctrl-@ and a byte that is not UTF-8 are keys
        // without a code).
        {"a", 'a', 1}, {"\r", KEY_RETURN, 1}, {"\x7f", KEY_BACKSPACE, 1}, {"\x03", KEY_CTRL_C, 1},
        {"\xc3\xa9", character_key(U'\u00e9'), 2}, {"\xe2\x82\xac", character_key(U'\u20ac'), 3},
        {"\xf0\x9f\x98\x80", character_key(U'\U0001F600'), 4}, {"\xc2\x85", KEY_UNNAMED, 2},
        {"\xff", KEY_UNNAMED, 1},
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
    DecodedKey ctrl_at = decode_key(std::string_view("\0x", 2), false, {});  // Ctrl-@
    EXPECT_EQ(ctrl_at.code, KEY_UNNAMED);
    EXPECT_EQ(ctrl_at.length, 1u);
}

TEST(KeyDecoder, UnknownSequencesAreOneKeyWithoutACodeAndReportsNoKey) {
    expect_decoded({
        // Modified keys, unknown finals, rxvt's Shift keys: one key each.
        {"\033[1;5A", KEY_UNNAMED, 6}, {"\033[1;5C", KEY_UNNAMED, 6}, {"\033[3;5~", KEY_UNNAMED, 6},
        {"\033[1;2P", KEY_UNNAMED, 6}, {"\033O5A", KEY_UNNAMED, 4}, {"\033[99z", KEY_UNNAMED, 5},
        {"\033[99~", KEY_UNNAMED, 5}, {"\033Oz", KEY_UNNAMED, 3}, {"\033[2$x", KEY_UNNAMED, 4},
        {"\033[2^", KEY_UNNAMED, 4}, {"\033[[Z", KEY_UNNAMED, 4},
        // What the terminal reports of itself: answers, focus, the mouse.
        {"\033[?1;2c", 0, 7}, {"\033[I", 0, 3}, {"\033[O", 0, 3}, {"\033[M !!a", 0, 6},
        {"\033[<0;1;2M", 0, 9},
        // A byte outside the grammar ends the sequence and begins the next key.
        {"\033[1\033[A", 0, 3}, {"\033[1;\xc3\xa9", 0, 4}, {"\033O\033", 0, 2},
        // Ctrl-C is never swallowed.
        {"\033[1\x03", 0, 3}, {"\033O\x03", 0, 2},
    }, false);
}

TEST(KeyDecoder, EscBeforeAnythingButABracketOrOIsEscAndTheNextKeyFollows) {
    // Esc and the key after it in one read (typed fast, typed ahead while a
    // command ran, or Alt+key, which sends the same bytes): Esc, then the
    // rest is read again from its start.
    expect_decoded({
        {"\033x", KEY_ESC, 1}, {"\033a", KEY_ESC, 1}, {"\033\033", KEY_ESC, 1}, {"\033\033[A", KEY_ESC, 1},
        {"\033\r", KEY_ESC, 1}, {"\033 ", KEY_ESC, 1}, {"\033\t", KEY_ESC, 1}, {"\033\x7f", KEY_ESC, 1},
        {"\033\x03", KEY_ESC, 1}, {"\033\xc3\xa9", KEY_ESC, 1}, {"\033\xc3", KEY_ESC, 1},
    }, false);
    Utf8Locale utf8;
    struct Burst {
        const char *bytes;
        std::vector<int> codes;
    } bursts[] = {
        {"\033a", {KEY_ESC, 'a'}},
        {"\033\033", {KEY_ESC, KEY_ESC}},
        {"\033\033\033\033\033\033", {KEY_ESC, KEY_ESC, KEY_ESC, KEY_ESC, KEY_ESC, KEY_ESC}},
        {"\033\033[A", {KEY_ESC, KEY_UP}},
        {"\033\r", {KEY_ESC, KEY_RETURN}},
        {"\033\033OM", {KEY_ESC, KEY_RETURN}},
        {"\033[B\033x", {KEY_DOWN, KEY_ESC, 'x'}},
        {"\033\xc3\xa9", {KEY_ESC, character_key(U'\u00e9')}},
    };
    for (const Burst &b : bursts) {
        std::string unread = b.bytes;
        std::vector<int> codes;
        while (!unread.empty()) {
            DecodedKey key = decode_key(unread, true, {});
            ASSERT_GT(key.length, 0u) << testing::PrintToString(std::string(b.bytes));
            if (key.code != 0)
                codes.push_back(key.code);
            unread.erase(0, key.length);
        }
        EXPECT_EQ(codes, b.codes) << testing::PrintToString(std::string(b.bytes));
    }
}

TEST(KeyDecoder, ALoneEscWaitsForTheEscDelayAndABegunSequenceForItsRest) {
    // While more may come, nothing yet; once the Esc delay has passed a
    // lone ESC is Esc, while a begun sequence or character still waits: a
    // key split between two reads stays one key.
    std::vector<Case> begun = {
        {"\033[", 0, 0}, {"\033O", 0, 0}, {"\033[1;5", 0, 0}, {"\033[2;$", 0, 0},
        {"\033[[", 0, 0}, {"\033[M !", 0, 0}, {"\xc3", 0, 0}, {"\xe2\x82", 0, 0},
    };
    expect_decoded(begun, false);
    expect_decoded(begun, true);
    expect_decoded({{"\033", 0, 0}}, false);
    expect_decoded({{"\033", KEY_ESC, 1}}, true);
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
    expect_decoded({{"\033\t", KEY_ESC, 1}, {"\033[9~", KEY_UNNAMED, 4}}, false);
    // The start of a longer named sequence waits for its rest, however
    // late; the next byte decides. A lone ESC waits only for the delay.
    expect_decoded({{"\033[9", 0, 0}, {"\033", 0, 0}}, false, described);
    expect_decoded({{"\033[9", 0, 0}, {"\033", KEY_ESC, 1}}, true, described);
    expect_decoded({{"\033[9x", KEY_F11, 3}}, false, described);

    // The capabilities looked up never name the keypad's digits, which
    // xterm describes as its corner keys.
    for (const KeyCapability &cap : key_capabilities())
        for (const char *digit : {"ka1", "ka3", "kb2", "kc1", "kc3"})
            EXPECT_STRNE(cap.name, digit);
}

TEST(KeyDecoder, ABurstIsTakenKeyByKey) {
    Utf8Locale utf8;
    std::string burst = "a\033OMb\033[I\033[99z\033[1;5Ac\033Oq\033[3~";
    std::vector<int> codes;
    while (!burst.empty()) {
        DecodedKey key = decode_key(burst, true, {});
        ASSERT_GT(key.length, 0u);
        if (key.code != 0)
            codes.push_back(key.code);
        burst.erase(0, key.length);
    }
    EXPECT_EQ(codes, (std::vector<int>{'a', KEY_RETURN, 'b', KEY_UNNAMED, KEY_UNNAMED, 'c', '1', KEY_DELETE}));
}

}  // namespace
