// The device under the screen model: a real terminal or an in-memory screen.
#pragma once

#include <string>
#include <string_view>

struct ScreenState;

constexpr int NO_CURSOR_SHAPE = -1;
// The shape reported for a terminal's own cursor: start line 6, end line 7.
constexpr int NORMAL_CURSOR_SHAPE = 0x0607;

struct Console {
    virtual ~Console() = default;
    // Size of the screen and whether it shows 8 colours or more.
    virtual void query_mode(int &rows, int &columns, bool &color) = 0;
    // Brings the device up to date with the cells, cursor and shape.
    virtual void present(const ScreenState &screen) = 0;
    // Waits for one keystroke; gives the PC key code (scan code * 256 for
    // extended keys), or KEY_RESIZED when the size has changed.
    virtual int read_raw_key() = 0;
    // A short message alone in the middle of the terminal, in place of the
    // screen (the terminal is too small); the next present draws all anew.
    virtual void show_message(std::string_view text) = 0;
    // Looks at the keys typed so far without waiting: true when one was
    // Ctrl-C. Every other key stays queued for the next key read.
    virtual bool poll_interrupt() = 0;
    virtual int get_cursor_shape() = 0;
    virtual void set_cursor_shape(int shape) = 0;
    // Bytes for standard output, written untouched at the cursor (lowkey).
    virtual void write_raw(std::string_view bytes) = 0;
    // Hands the terminal back in its normal mode (exec, messages on
    // standard error, exit); resume takes it again.
    virtual void suspend() = 0;
    virtual void resume() = 0;
    // Hands the terminal back for good as the process ends. at_cursor: a
    // message follows at the cursor, which stays where the screen has it.
    virtual void leave(bool at_cursor = false) {
        (void)at_cursor;
        suspend();
    }
};

// The console in use; null until screen_init.
extern Console *console;

// Why the terminal cannot be drawn on.
enum TerminalRefusal {
    TERMINAL_USABLE,
    TERMINAL_ABSENT,     // standard input or output is not a terminal
    TERMINAL_UNKNOWN,    // no description of the terminal's type
    TERMINAL_NO_CURSOR,  // the type cannot place the cursor (dumb)
    TERMINAL_TOO_LARGE,  // beyond the screen model's sizes
};
// The terminal console (ncursesw); null when the terminal cannot be used.
// Without refusal, why goes to standard error; with it, refusal and
// message say why and nothing is written.
Console *terminal_console(TerminalRefusal *refusal = nullptr, std::string *message = nullptr);
// The console of the plain line mode (console/plain_io.h): the screen model
// stays in memory at 25 x 80 and is never drawn. ctrl_c_stops: Ctrl-C typed
// on the terminal stops the installer as at a prompt (SIGINT becomes a
// poll_interrupt and ends a line read), instead of ending the process.
Console *plain_console(bool ctrl_c_stops);
