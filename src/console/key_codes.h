// The key codes a key read gives. curses names its own keys KEY_* as well:
// a file that includes curses never includes this one (the terminal console
// leaves its keys to term_keys.cpp).
#pragma once

// ASCII for plain keys, the PC scan code times 256 for extended keys.
enum KeyCode : int {
    KEY_CTRL_C = 3,
    KEY_BACKSPACE = 8,
    KEY_ENTER = 10,
    KEY_CTRL_K = 11,
    KEY_RETURN = 13,
    KEY_CTRL_Y = 25,
    KEY_ESC = 27,
    KEY_SPACE = 32,
    KEY_SHIFT_TAB = 0x0F00,
    KEY_F1 = 0x3B00,
    KEY_F10 = 0x4400,
    KEY_HOME = 0x4700,
    KEY_UP = 0x4800,
    KEY_PGUP = 0x4900,
    KEY_LEFT = 0x4B00,
    KEY_KEYPAD_5 = 0x4C00,
    KEY_RIGHT = 0x4D00,
    KEY_END = 0x4F00,
    KEY_DOWN = 0x5000,
    KEY_PGDN = 0x5100,
    KEY_INSERT = 0x5200,
    KEY_DELETE = 0x5300,
    KEY_F11 = 0x8500,
    KEY_F12 = 0x8600,
    // Not a key: the console's size changed. Never leaves read_raw_key.
    KEY_RESIZED = 0x10000,
    // A key without a code of its own: a modified key that arrives as one
    // sequence (Ctrl+Right), an unknown sequence, Ctrl-@, a character the
    // script's code page lacks. "Any key" goes on at it; every other
    // caller ignores it.
    KEY_UNNAMED = 0x20000,
    // A typed character outside ASCII: KEY_CHARACTER plus its code point.
    // In a code-page-437 script it arrives as the byte of its glyph instead.
    KEY_CHARACTER = 0x1000000,
};

constexpr bool key_is_character(int key) { return key >= KEY_CHARACTER && key <= KEY_CHARACTER + 0x10FFFF; }
constexpr char32_t key_character(int key) { return static_cast<char32_t>(key - KEY_CHARACTER); }
constexpr int character_key(char32_t ch) { return KEY_CHARACTER + static_cast<int>(ch); }
