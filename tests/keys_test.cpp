// The key layers and the cursor shape on the in-memory console.
#include <gtest/gtest.h>

#include <utility>

#include "base/messages.h"
#include "console/fatal.h"
#include "console/key_codes.h"
#include "support/memory_console.h"
#include "console/raw_key.h"
#include "console/screen.h"
#include "interp/run.h"
#include "statements/prompt_keys.h"
#include "support/harness.h"

namespace {

// Each call starts from a reset installer on the in-memory console, with the given raw keys queued
// for the reads, and returns the console so a test can inspect it.
MemoryConsole &fresh_console(std::initializer_list<int> keys = {}) {
    reset_installer();
    MemoryConsole &con = use_memory_console();
    con.keys.assign(keys.begin(), keys.end());
    screen_init(false);
    return con;
}

// Return and line feed both read as Enter, 27 as Esc and 8 as Backspace; every other code passes
// through, 0 and 0xFF included.
TEST(ReadKey, CommonLayer) {
    struct {
        int raw;
        int expected;
    } cases[] = {
        {13, KEY_ENTER},   {10, KEY_ENTER},   {9, 9},           {KEY_SHIFT_TAB, KEY_SHIFT_TAB},
        {27, KEY_ESC},     {8, KEY_BACKSPACE}, {'a', 'a'},       {KEY_F1, KEY_F1},
        {1, 1},            {16, 16},          {0, 0},           {0xFF, 0xFF},
    };
    for (const auto &c : cases) {
        fresh_console({c.raw});
        EXPECT_EQ(read_key(), c.expected) << c.raw;
    }
}

// The editing keys of control characters: Ctrl-A Home, Ctrl-B Left, Ctrl-D Delete, Ctrl-E End,
// Ctrl-F Right, Tab and Ctrl-N Down, Ctrl-P and Shift-Tab Up; named keys and plain letters pass
// through.
TEST(ReadKey, MappingLayer) {
    struct {
        int raw;
        int expected;
    } cases[] = {
        {1, KEY_HOME},          {2, KEY_LEFT},      {4, KEY_DELETE},    {5, KEY_END},
        {6, KEY_RIGHT},         {9, KEY_DOWN},      {14, KEY_DOWN},     {16, KEY_UP},
        {KEY_SHIFT_TAB, KEY_UP}, {13, KEY_ENTER},   {10, KEY_ENTER},    {11, KEY_CTRL_K},
        {25, KEY_CTRL_Y},       {8, KEY_BACKSPACE}, {32, KEY_SPACE},    {KEY_F1, KEY_F1},
        {KEY_F12, KEY_F12},     {KEY_UP, KEY_UP},   {KEY_INSERT, KEY_INSERT}, {'q', 'q'},
    };
    for (const auto &c : cases) {
        fresh_console({c.raw});
        EXPECT_EQ(read_mapped_key(), c.expected) << c.raw;
    }
}

// A typed character outside ASCII: in a code-page-437 script the byte of
// its glyph as the PC keyboard gave it, or a key without a code; in a UTF-8
// script the character.
TEST(ReadKey, TypedCharactersFollowTheScriptsEncoding) {
    struct {
        TextEncoding encoding;
        int raw;
        int expected;
    } cases[] = {
        {TEXT_CP437, character_key(U'\u00e9'), 0x82},
        {TEXT_CP437, character_key(U'\u2554'), 0xC9},
        {TEXT_CP437, character_key(U'\u20ac'), KEY_UNNAMED},
        {TEXT_CP437, character_key(U'\u4e2d'), KEY_UNNAMED},
        {TEXT_CP437, 0xE9, 0xE9},
        {TEXT_UTF8, character_key(U'\u00e9'), character_key(U'\u00e9')},
        {TEXT_UTF8, character_key(U'\u4e2d'), character_key(U'\u4e2d')},
        {TEXT_UTF8, 'a', 'a'},
    };
    for (const auto &c : cases) {
        fresh_console({c.raw, 'x'});
        // Set after fresh_console, which resets the installer.
        screen.encoding = c.encoding;
        EXPECT_EQ(read_key(), c.expected) << c.encoding << " " << c.raw;
    }
}

TEST(ReadKey, FlushesTheScreenBeforeWaiting) {
    MemoryConsole &con = fresh_console({'x'});
    show_text("hello");
    read_raw_key();
    // The shown text reached the console once, before the read waited.
    EXPECT_EQ(con.presents, 1);
}

// Each layer reads 'a' and ignores it; Ctrl-C then ends the run with EXIT_OK, leaving 'b' unread,
// the cursor normal and the console suspended.
TEST(ReadKey, CtrlCStopsWithCodeZeroAtEveryLayer) {
    // Every key read that prompts use: each reads 'a' first, then stops.
    const std::pair<const char *, void (*)()> layers[] = {
        {"read_key", [] { for (;;) read_key(); }},
        {"read_mapped_key", [] { for (;;) read_mapped_key(); }},
        {"wait_for_key", [] { wait_for_key({KEY_ENTER}); }},
    };
    for (const auto &[name, read] : layers) {
        SCOPED_TRACE(name);
        MemoryConsole &con = fresh_console({'a', KEY_CTRL_C, 'b'});
        show_text("text");
        set_cursor_shape(0x0007);
        // Stays -1 if nothing was thrown, which fails the check below.
        int code = -1;
        try {
            read();
        } catch (const InstallerExit &e) {
            code = e.code;
        }
        EXPECT_EQ(code, EXIT_OK);
        EXPECT_EQ(con.keys.size(), 1u);
        EXPECT_EQ(con.shape, NORMAL_CURSOR_SHAPE);
        EXPECT_TRUE(con.suspended);
        EXPECT_EQ(row_text(2), std::string(80, ' '));  // the screen was cleared
    }
}

TEST(ReadKey, EscGoesBackWithTheNormalShape) {
    MemoryConsole &con = fresh_console({27});
    // Two screens entered, so Esc goes back to the one before the current: pc becomes 4.
    interp.screen_stack.entries = {4, 9};
    interp.screen_stack.depth = 2;
    set_cursor_shape(0x0007);
    EXPECT_THROW(read_mapped_key(), GoBackSignal);
    EXPECT_EQ(interp.pc, 4);
    EXPECT_EQ(con.shape, NORMAL_CURSOR_SHAPE);
    // Going back keeps the installer running, so the console stays in use.
    EXPECT_FALSE(con.suspended);
}

TEST(ReadKey, EscAtTheFirstScreenStops) {
    // Only one screen: there is nothing to go back to, so Esc ends the run.
    fresh_console({27});
    interp.screen_stack.entries = {4};
    interp.screen_stack.depth = 1;
    int code = -1;
    try {
        read_mapped_key();
    } catch (const InstallerExit &e) {
        code = e.code;
    }
    EXPECT_EQ(code, EXIT_OK);
}

TEST(CursorShape, SetGetAndBlock) {
    MemoryConsole &con = use_memory_console();
    reset_installer();
    // The console's shape before init is what init saves and get_cursor_shape reports.
    con.shape = 0x0607;
    screen_init(false);
    EXPECT_EQ(get_cursor_shape(), 0x0607);
    // The saved shape's low byte, 0x0607 & 0xFF, gives 0x0007.
    set_cursor_shape(screen.saved_cursor_shape & 0xFF);
    EXPECT_EQ(con.shape, 0x0007);
    EXPECT_EQ(screen.cursor_shape, 0x0007);
    // The console keeps 0x0007.
    set_cursor_shape(NO_CURSOR_SHAPE);
    EXPECT_EQ(con.shape, 0x0007);
}

TEST(ExitInstaller, PutsSavedShapeBackAndLeavesScreen) {
    MemoryConsole &con = fresh_console();
    show_text("stays");
    set_cursor_shape(0x0007);
    try {
        // exit_installer always throws, so reaching FAIL means it returned.
        exit_installer(EXIT_FATAL);
        FAIL();
    } catch (const InstallerExit &e) {
        EXPECT_EQ(e.code, EXIT_FATAL);
    }
    EXPECT_EQ(con.shape, NORMAL_CURSOR_SHAPE);
    EXPECT_TRUE(con.suspended);
    EXPECT_GE(con.presents, 1);
    // Unlike Ctrl-C, a fatal exit leaves the screen's text in place.
    EXPECT_EQ(row_text(1).substr(0, 5), "stays");
}

TEST(ExitInstaller, BeforeScreenInitSetsNoShape) {
    reset_installer();
    MemoryConsole &con = use_memory_console();
    con.shape = 0x0102;
    try {
        exit_installer(EXIT_FATAL);
    } catch (const InstallerExit &) {
    }
    // Before screen_init nothing was saved, so the console is left as it was.
    EXPECT_EQ(con.shape, 0x0102);
    EXPECT_FALSE(con.suspended);
    EXPECT_EQ(con.presents, 0);
}

}  // namespace
