// The screen model: title rows, a scrolling output area, a status line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/text.h"

enum AttributeRole { ATTR_NORMAL = 0, ATTR_FIELD = 1, ATTR_STATUS = 2 };

struct AttributeSet {
    std::uint8_t attr[3];
};
extern const AttributeSet COLOR_ATTRIBUTES;
extern const AttributeSet MONO_ATTRIBUTES;

constexpr int VIDEO_COLOR = 3;
constexpr int VIDEO_MONO = 7;
constexpr int OUTPUT_TOP_ROW = 2;
// The smallest terminal the installer draws on; below it, it asks for more.
constexpr int MIN_ROWS = 24;
constexpr int MIN_COLUMNS = 80;
// Past what the screen model can address (sizes are 16-bit).
constexpr int MAX_SIZE = 32767;

// Whether a form whose item stands on item_row fits a terminal of rows
// rows: the item, a blank row and one help row stand above the status
// line. Every form must fit the PC's 25 rows, whatever the terminal, so a
// script runs alike everywhere; one that fits them waits for a terminal
// that has them. Forms and --check decide by this one function.
enum FormFit { FORM_FITS, FORM_NEEDS_ROWS, FORM_TOO_TALL };
constexpr int FORM_MAX_ROWS = 25;
constexpr int form_rows_needed(int item_row) { return item_row + 4; }
constexpr FormFit form_fit(int item_row, int rows) {
    int needed = form_rows_needed(item_row);
    return needed > FORM_MAX_ROWS ? FORM_TOO_TALL : needed > rows ? FORM_NEEDS_ROWS : FORM_FITS;
}

extern const char HELP_YES_NO[];
extern const char HELP_PLAIN[];

// A cell holds one character (console/text.h: the control codes stand for
// their PC glyphs) with the marks that join it. A double-width character
// stands in its first cell; the cell after it is its tail.
constexpr int CELL_MARKS = 2;
struct Cell {
    char32_t ch = ' ';
    std::uint8_t attr = 0x07;
    bool tail = false;                  // the right half of the character before
    char32_t marks[CELL_MARKS] = {};  // joining marks, 0 after the last
};

struct ScreenState {
    int rows = 25;
    int columns = 80;
    int output_row = 0;
    int progress_column = 0;
    const AttributeSet *attributes = nullptr;
    int video_kind = 0;
    int saved_cursor_shape = -1;
    // The encoding of the texts written and of the characters typed: the
    // script's. A statement showing a text of another source sets it for
    // the time it writes.
    TextEncoding encoding = TEXT_CP437;
    // What the screen shows: rows * columns cells, the cursor and its shape.
    std::vector<Cell> cells;
    int cursor_row = 0;
    int cursor_column = 0;
    int cursor_shape = -1;
    // Bumped by every change of the cells, the cursor or its shape, so that
    // a device can skip a present when nothing changed.
    unsigned revision = 0;
    // For each row, the revision in which a cell of it was last written
    // (from 1 on), so that a device that shows what the model does not know
    // (a command's output) can draw only the rows written since.
    std::vector<unsigned> row_written;
    // On from screen_init until console_leave.
    bool console_active = false;
    // Rows a form must keep on the screen when the terminal shrinks, -1
    // for none: its items and one help row.
    int keep_first = -1;
    int keep_last = -1;
    // The rows by which resizes have moved the content up, all told, so
    // that those who hold row numbers across a key read can follow.
    int rows_shifted = 0;
    // The terminal is smaller than the screen needs: its message is shown
    // and keys other than Ctrl-C are dropped until it grows.
    bool too_small = false;
};
extern ScreenState screen;

void screen_reset();
// Before the screen is drawn: while the terminal is smaller than 80x24 its
// message stands alone; Ctrl-C ends the wait and the installer.
void screen_wait_for_size();
// While the screen has fewer than rows_needed rows, the message naming them
// stands alone and resizes are followed; false when Ctrl-C ends the wait.
bool screen_wait_for_rows(int rows_needed);
void screen_init(bool no_color);
// Follows a new terminal size: the status line goes to the new last row and
// the output area keeps its lowest rows (and a form's rows) in view. False,
// with the model unchanged, when the terminal is too small for it; message
// then says how large it must be.
bool screen_resize(int rows, int columns, std::string &message);
// Reads the console's size after it reported a resize and follows it; while
// the terminal is too small the console shows the message instead.
void screen_terminal_resized();
void query_video_mode();
std::uint8_t attribute(AttributeRole role);
Cell &cell_at(int row, int column);
// The text of one row in UTF-8, for tests and messages; control codes stay
// the bytes they are.
std::string row_text(int row);

// The characters of text (in screen.encoding) from (row, column) on, at
// most count cells, wrapping at the right edge and stopping at the end of
// the screen. A double-width character never straddles the edge: a blank
// stands in the last cell, and where the count runs out in the middle of
// one, the blank ends the write. Gives the cells written.
int put_cells(std::string_view text, int count, int row, int column, std::uint8_t attr);
// At most length cells of text, then blanks in fill_attr to width cells in
// all.
void write_padded(std::string_view text, int row, int column, int length, int width,
                  std::uint8_t text_attr, std::uint8_t fill_attr);
// A whole row: the text, cut at the right edge, blanks after it; gives the
// cells the whole text takes.
int write_row(std::string_view text, int row, std::uint8_t attr);
void clear_rows(int first, int last);
void clear_screen();
// Writes each line of text at output_row and moves it on, scrolling the
// output area when full; gives the column after the last line (its cells,
// also past the right edge).
int write_text(std::string_view text);
// write_text after one blank row.
int show_text(std::string_view text);
// show_text, leaving out the lines that would go below last_row, so that
// nothing scrolls (help and messages under a form that must not move).
void show_text_above(std::string_view text, int last_row);
void scroll_if_full();
// Moves the rows below the title up by one and blanks the last row.
void scroll_output_area();
void set_cursor(int column, int row);
// The cursor's shape (start scan line * 256 + end line) as the console
// reports it; set in the model and on the device, NO_CURSOR_SHAPE changing
// nothing.
int get_cursor_shape();
void set_cursor_shape(int shape);
// The status line: the last row, whatever the size (row 24 on 25 rows).
int status_row();
int write_status(std::string_view text);
// The key help on the status line; clear: the rows from there down are
// blanked first.
void show_status_help(bool clear, bool yes_no);
// One character (a copy's dot) at progress_column of row, which moves on.
void put_progress_char(char ch, int row);
// The share of a copy whose dots have outgrown their row, in the row's last
// four cells: " 47%", "100%".
void put_progress_share(int percent, int row);
// Sets screen.encoding for as long as it lives.
class ScreenEncoding {
public:
    explicit ScreenEncoding(TextEncoding encoding) : saved_(screen.encoding) { screen.encoding = encoding; }
    ~ScreenEncoding() { screen.encoding = saved_; }
    ScreenEncoding(const ScreenEncoding &) = delete;
    ScreenEncoding &operator=(const ScreenEncoding &) = delete;

private:
    TextEncoding saved_;
};

// Brings the device up to date (before a key is read or long work starts).
void screen_flush();
// Hands the terminal back before the process writes to standard error or
// ends: brings the screen up to date, puts the saved cursor shape back and
// leaves full-screen mode. Does nothing when no console is active.
// at_cursor: a message follows on standard error, written where the cursor
// is; else the shell's prompt goes on a line of its own below the screen.
void console_leave(bool at_cursor = false);
