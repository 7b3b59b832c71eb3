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
    // Hands the terminal back for good as the process ends.
    virtual void leave() { suspend(); }
    // An unattended run is where a person would look at the screen: a key
    // that nobody presses, or the end of the run. The screen is up to date.
    virtual void checkpoint(const ScreenState &) {}
};

// The console in use; null until screen_init.
extern Console *console;

// The terminal console (ncursesw); null with a message on standard error
// already written when standard input or output is not a terminal.
// report: say on standard error why the terminal cannot be used.
Console *terminal_console(bool report = true);
// The console of an unattended run without a terminal: the cells stay in
// the screen model, and each checkpoint writes the screen as plain text to
// standard output.
Console *transcript_console();
// The screen as plain text: each cell's character in UTF-8, rows without
// trailing blanks, each ending in a line feed, trailing empty rows left out.
std::string screen_as_text(const ScreenState &screen);
