// Fatal messages shown on the screen, waiting for Enter or Esc.
#include <gtest/gtest.h>

#include "base/messages.h"
#include "console/key_codes.h"
#include "support/memory_console.h"
#include "console/screen.h"
#include "statements/fatal_screen.h"
#include "support/harness.h"

namespace {

// code stays -1 when the call returns without throwing InstallerExit; keys_left is true when keys
// remain unread after the call.
struct Outcome {
    int code = -1;
    bool keys_left = false;
};

// Runs a fatal operation on a fresh screen with the keys given.
template <typename F>
Outcome run_fatal(std::initializer_list<int> keys, F fatal_call, MemoryConsole *&con_out) {
    // The installer is reset first, then the memory console gets the keys before the screen
    // starts, so every read of the fatal prompt takes from this list.
    reset_installer();
    MemoryConsole &con = use_memory_console();
    con.keys.assign(keys.begin(), keys.end());
    screen_init(false);
    // With output at row 2, the message's first line lands on row 3, which the tests check.
    screen.output_row = 2;
    set_cursor_shape(0x0007);
    // The caller reads the console's cursor shape and suspended flag through this pointer after
    // the run.
    con_out = &con;
    Outcome out;
    // A fatal operation ends by throwing InstallerExit, and its code becomes the outcome.
    try {
        fatal_call();
    } catch (const InstallerExit &e) {
        out.code = e.code;
    }
    out.keys_left = !con.keys.empty();
    return out;
}

TEST(FatalOnScreen, MessageThenPromptThenEnterOrEsc) {
    struct {
        const char *name;
        std::initializer_list<int> keys;
        int code;
        bool cleared;
    } cases[] = {
        {"Enter", {13}, EXIT_FATAL, false},
        {"Esc", {27}, EXIT_FATAL, false},
        {"other keys ignored first", {'x', ' ', KEY_F1, 9, 10}, EXIT_FATAL, false},
        {"Ctrl-C stops with 0", {'y', 3}, EXIT_OK, true},
    };
    for (const auto &c : cases) {
        MemoryConsole *con = nullptr;
        Outcome out = run_fatal(c.keys, [] { fatal_on_screen("Bad thing\nsecond line"); }, con);
        EXPECT_EQ(out.code, c.code) << c.name;
        EXPECT_FALSE(out.keys_left) << c.name;
        EXPECT_EQ(con->shape, NORMAL_CURSOR_SHAPE) << c.name;
        EXPECT_TRUE(con->suspended) << c.name;
        // Ctrl-C ends with EXIT_OK, and row 3 is then empty rather than holding the message.
        if (c.cleared) {
            EXPECT_EQ(screen_row(3), "") << c.name;
            continue;
        }
        EXPECT_EQ(screen_row(3), "Bad thing") << c.name;
        EXPECT_EQ(screen_row(4), "second line") << c.name;
        EXPECT_EQ(screen_row(5), "Press <Enter> to exit.") << c.name;
        EXPECT_EQ(screen.cursor_row, 5) << c.name;
        // Column 22 is just past the 22 characters of "Press <Enter> to exit.".
        EXPECT_EQ(screen.cursor_column, 22) << c.name;
    }
}

TEST(FatalOnScreen, FormattedAndWriteFailureTexts) {
    struct {
        long result;
        const char *expected;
    } cases[] = {
        {-1, "An error occured writing C:\\OUT.TXT"},
        {0, "Disk full writing C:\\OUT.TXT"},
        {512, "Disk full writing C:\\OUT.TXT"},
    };
    // A result of -1 gives the error text, while 0 and 512 both give the disk-full text.
    for (const auto &c : cases) {
        MemoryConsole *con = nullptr;
        Outcome out = run_fatal({13}, [&] { report_write_failure(c.result, "C:\\OUT.TXT"); }, con);
        EXPECT_EQ(out.code, EXIT_FATAL);
        EXPECT_EQ(screen_row(3), c.expected) << c.result;
    }
    MemoryConsole *con = nullptr;
    // A 300-character name makes the message longer than the 80-column row.
    std::string name(300, 'n');
    run_fatal({13}, [&] { fatal_on_screen_fmt("Can't create directory %s", name); }, con);
    // Nothing is cut: the row shows the first 80 characters of the message.
    EXPECT_EQ(screen_row(3), ("Can't create directory " + name).substr(0, 80));
}

TEST(FatalOnScreen, WithoutConsoleGoesToStandardError) {
    reset_installer();
    // Without a console, the message goes to standard error wrapped in CR LF, and the exit code is
    // still EXIT_FATAL.
    console = nullptr;
    testing::internal::CaptureStderr();
    int code = -1;
    try {
        fatal_on_screen("no screen");
    } catch (const InstallerExit &e) {
        code = e.code;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\r\nno screen\r\n");
    EXPECT_EQ(code, EXIT_FATAL);
}

}  // namespace
