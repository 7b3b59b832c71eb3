// The screen model: every write changes cells of `screen`; the device shows
// them when screen_flush asks it to.
#include "console/screen.h"

#include <algorithm>

#include "base/messages.h"
#include "console/console.h"
#include "console/fatal.h"
#include "console/key_codes.h"

Console *console = nullptr;
ScreenState screen;

const AttributeSet COLOR_ATTRIBUTES = {{0x0A, 0x2F, 0x0E}};
const AttributeSet MONO_ATTRIBUTES = {{0x07, 0x70, 0x70}};

const char HELP_YES_NO[] = " <Space>=toggle between Yes and No, <Enter>=proceed, <Esc>=go back";
const char HELP_PLAIN[] = " <Enter>=proceed, <Esc>=go back";

// The console pointer is left alone: tests install theirs before a reset.
void screen_reset() { screen = ScreenState{}; }

void query_video_mode() {
    if (!console)
        return;
    int rows = 0, columns = 0;
    bool color = false;
    console->query_mode(rows, columns, color);
    // A mode query that gives no size keeps the 25 x 80 screen.
    if (rows > 0 && columns > 0) {
        screen.rows = std::min(rows, MAX_SIZE);
        screen.columns = std::min(columns, MAX_SIZE);
    }
    screen.video_kind = color ? VIDEO_COLOR : VIDEO_MONO;
}

// The message shown instead of the screen while the terminal is too small.
static std::string size_message(int need_rows, int need_columns, int rows, int columns) {
    return "Please enlarge the terminal to at least " + std::to_string(need_columns) + "\u00d7" +
           std::to_string(need_rows) + "; it is now " + std::to_string(columns) + "\u00d7" +
           std::to_string(rows);
}

// Until the console reports a size the installer can draw on, its message
// stands alone; Ctrl-C ends the wait and the installer.
void screen_wait_for_size() {
    if (!console)
        return;
    for (bool shown = false;; shown = true) {
        int rows = 0, columns = 0;
        bool color = false;
        console->query_mode(rows, columns, color);
        if (rows <= 0 || columns <= 0 || (rows >= MIN_ROWS && columns >= MIN_COLUMNS)) {
            if (shown)
                console->show_message("");  // gone before the first screen is drawn
            return;
        }
        console->show_message(size_message(MIN_ROWS, MIN_COLUMNS, rows, columns));
        int key = console->read_raw_key();
        if (key == KEY_CTRL_C)
            exit_stopped_by_user();
    }
}

bool screen_wait_for_rows(int rows_needed) {
    if (!console || screen.rows >= rows_needed)
        return true;
    while (screen.rows < rows_needed || screen.too_small) {
        console->show_message(size_message(rows_needed, std::max(MIN_COLUMNS, screen.columns), screen.rows,
                                           screen.columns));
        int key = console->read_raw_key();
        if (key == KEY_CTRL_C)
            return false;
        if (key == KEY_RESIZED)
            screen_terminal_resized();
    }
    ++screen.revision;  // the whole screen comes back at the next flush
    return true;
}

void screen_init(bool no_color) {
    query_video_mode();
    screen.attributes =
        (no_color || screen.video_kind != VIDEO_COLOR) ? &MONO_ATTRIBUTES : &COLOR_ATTRIBUTES;
    screen.cells.assign(static_cast<std::size_t>(screen.rows) * static_cast<std::size_t>(screen.columns), Cell{});
    screen.row_written.assign(static_cast<std::size_t>(screen.rows), 0);
    screen.cursor_row = 0;
    screen.cursor_column = 0;
    screen.saved_cursor_shape = get_cursor_shape();
    screen.cursor_shape = screen.saved_cursor_shape;
    screen.console_active = console != nullptr;
}

std::uint8_t attribute(AttributeRole role) {
    const AttributeSet *set = screen.attributes ? screen.attributes : &MONO_ATTRIBUTES;
    return set->attr[role];
}

Cell &cell_at(int row, int column) {
    return screen.cells[static_cast<std::size_t>(row * screen.columns + column)];
}

std::string row_text(int row) {
    std::string text;
    if (row < 0 || row >= screen.rows || screen.cells.empty())
        return text;
    for (int c = 0; c < screen.columns; ++c) {
        const Cell &cell = cell_at(row, c);
        if (cell.tail)
            continue;
        if (cell.ch < 0x80)
            text += static_cast<char>(cell.ch);
        else
            append_utf8(text, cell.ch);
        for (char32_t mark : cell.marks)
            if (mark != 0)
                append_utf8(text, mark);
    }
    return text;
}

// Index of the cell at (row, column), or -1 when it is off the screen: the
// video service refuses such a write.
static long cell_index(int row, int column) {
    if (row < 0 || row >= screen.rows || column < 0 || column >= screen.columns ||
        screen.cells.empty())
        return -1;
    return static_cast<long>(row) * screen.columns + column;
}

// Puts a cell at index. Half of a double-width character that it covers
// would be left alone: that half becomes a blank.
static void set_cell(long index, const Cell &cell) {
    std::vector<Cell> &cells = screen.cells;
    auto at = static_cast<std::size_t>(index);
    if (cells[at].tail && at > 0)
        cells[at - 1] = Cell{' ', cells[at - 1].attr};
    if (at + 1 < cells.size() && cells[at + 1].tail)
        cells[at + 1] = Cell{' ', cells[at + 1].attr};
    cells[at] = cell;
    // A double-width character's blanked half is on the same row.
    auto row = static_cast<std::size_t>(index / screen.columns);
    if (row < screen.row_written.size())
        screen.row_written[row] = screen.revision + 1;
}

// Writes count blanks from (row, column) on, going on at the start of the
// next row past the right edge and stopping at the end of the screen.
static void put_blanks(int count, int row, int column, std::uint8_t attr) {
    long at = cell_index(row, column);
    if (at < 0 || count <= 0)
        return;
    long end = std::min<long>(at + count, static_cast<long>(screen.cells.size()));
    for (long i = at; i < end; ++i)
        set_cell(i, Cell{' ', attr});
    ++screen.revision;
}

int put_cells(std::string_view text, int count, int row, int column, std::uint8_t attr) {
    long start = cell_index(row, column);
    if (start < 0 || count <= 0)
        return 0;
    long end = std::min<long>(start + count, static_cast<long>(screen.cells.size()));
    long at = start;
    long head = -1;  // the cell of the last character written, for the marks that join it
    for (std::size_t pos = 0; pos < text.size();) {
        TextChar c = text_char(text, pos, screen.encoding);
        pos += c.length;
        // Marks join the character written last, also in the last cell.
        if (c.width == 0 && head >= 0) {
            for (char32_t &mark : screen.cells[static_cast<std::size_t>(head)].marks) {
                if (mark == 0) {
                    mark = c.ch;
                    break;
                }
            }
            continue;
        }
        if (at >= end)
            break;
        if (c.width == 0) {
            // A mark with nothing before it stands on a blank of its own.
            Cell cell{' ', attr};
            cell.marks[0] = c.ch;
            set_cell(at, cell);
            head = at++;
            continue;
        }
        if (c.width == 2) {
            if (at % screen.columns == screen.columns - 1) {
                set_cell(at++, Cell{' ', attr});  // it goes on at the start of the next row
                if (at >= end)
                    break;
            }
            if (at + 2 > end) {
                set_cell(at++, Cell{' ', attr});
                break;
            }
            set_cell(at, Cell{c.ch, attr});
            set_cell(at + 1, Cell{' ', attr, true});
            head = at;
            at += 2;
            continue;
        }
        set_cell(at, Cell{c.ch, attr});
        head = at++;
    }
    ++screen.revision;
    return static_cast<int>(at - start);
}

void write_padded(std::string_view text, int row, int column, int length, int width,
                  std::uint8_t text_attr, std::uint8_t fill_attr) {
    if (width < length)
        length = width;
    int written = length > 0 ? put_cells(text, length, row, column, text_attr) : 0;
    if (width > written)
        put_blanks(width - written, row, column + written, fill_attr);
}

int write_row(std::string_view text, int row, std::uint8_t attr) {
    write_padded(text, row, 0, screen.columns, screen.columns, attr, attr);
    return text_cells(text, screen.encoding);
}

void clear_rows(int first, int last) {
    for (int row = first; row <= last; ++row)
        write_row({}, row, attribute(ATTR_NORMAL));
}

void clear_screen() {
    clear_rows(0, screen.rows - 1);
    set_cursor(0, screen.rows - 1);
    screen.output_row = 0;
}

int write_text(std::string_view text) {
    std::uint8_t normal = attribute(ATTR_NORMAL);
    std::size_t newline;
    while ((newline = text.find('\n')) != std::string_view::npos) {
        write_row(text.substr(0, newline), screen.output_row, normal);
        ++screen.output_row;
        scroll_if_full();
        text.remove_prefix(newline + 1);
    }
    screen.progress_column = write_row(text, screen.output_row, normal);
    ++screen.output_row;
    scroll_if_full();
    set_cursor(screen.progress_column, screen.output_row - 1);
    return screen.progress_column;
}

int show_text(std::string_view text) {
    ++screen.output_row;
    scroll_if_full();
    return write_text(text);
}

void show_text_above(std::string_view text, int last_row) {
    std::uint8_t normal = attribute(ATTR_NORMAL);
    ++screen.output_row;
    for (;;) {
        std::size_t newline = text.find('\n');
        if (screen.output_row > last_row)
            return;
        int length = write_row(text.substr(0, newline), screen.output_row, normal);
        ++screen.output_row;
        set_cursor(length, screen.output_row - 1);
        if (newline == std::string_view::npos)
            return;
        text.remove_prefix(newline + 1);
    }
}

void scroll_if_full() {
    if (screen.output_row >= screen.rows) {
        scroll_output_area();
        --screen.output_row;
    }
}

void scroll_output_area() {
    if (screen.rows <= OUTPUT_TOP_ROW || screen.cells.empty())
        return;
    auto row_start = [](int row) {
        return screen.cells.begin() + static_cast<long>(row) * screen.columns;
    };
    std::copy(row_start(OUTPUT_TOP_ROW + 1), row_start(screen.rows), row_start(OUTPUT_TOP_ROW));
    std::fill(row_start(screen.rows - 1), row_start(screen.rows),
              Cell{' ', attribute(ATTR_NORMAL)});
    for (int r = OUTPUT_TOP_ROW; r < screen.rows && r < static_cast<int>(screen.row_written.size()); ++r)
        screen.row_written[static_cast<std::size_t>(r)] = screen.revision + 1;
    ++screen.revision;
}

// A position off the screen leaves the cursor where it is, as the video
// service refuses it.
void set_cursor(int column, int row) {
    if (cell_index(row, column) < 0)
        return;
    screen.cursor_row = row;
    screen.cursor_column = column;
    ++screen.revision;
}

int status_row() { return screen.rows - 1; }

int write_status(std::string_view text) { return write_row(text, status_row(), attribute(ATTR_STATUS)); }

void show_status_help(bool clear, bool yes_no) {
    if (clear)
        clear_rows(status_row(), screen.rows - 1);
    write_status(yes_no ? HELP_YES_NO : HELP_PLAIN);
}

void put_progress_char(char ch, int row) {
    std::uint8_t normal = attribute(ATTR_NORMAL);
    int column = screen.progress_column;
    put_cells(std::string_view(&ch, 1), 1, row, column, normal);
    if (column >= 0 && column + 1 < screen.columns)
        put_blanks(screen.columns - column - 1, row, column + 1, normal);
    ++screen.progress_column;
    set_cursor(screen.progress_column, row);
}

void put_progress_share(int percent, int row) {
    std::string text = std::to_string(percent) + "%";
    if (text.size() < 4)
        text.insert(0, 4 - text.size(), ' ');
    put_cells(text, 4, row, screen.columns - 4, attribute(ATTR_NORMAL));
}

int get_cursor_shape() { return console ? console->get_cursor_shape() : NO_CURSOR_SHAPE; }

void set_cursor_shape(int shape) {
    if (shape == NO_CURSOR_SHAPE)
        return;
    if (screen.cursor_shape != shape) {
        screen.cursor_shape = shape;
        ++screen.revision;
    }
    if (console)
        console->set_cursor_shape(shape);
}

void screen_flush() {
    if (console && screen.console_active)
        console->present(screen);
}

void console_leave(bool at_cursor) {
    if (!console || !screen.console_active)
        return;
    set_cursor_shape(screen.saved_cursor_shape);
    console->present(screen);
    console->leave(at_cursor);
    screen.console_active = false;
}

bool screen_resize(int rows, int columns, std::string &message) {
    rows = std::min(rows, MAX_SIZE);
    columns = std::min(columns, MAX_SIZE);
    if (rows < MIN_ROWS || columns < MIN_COLUMNS) {
        message = size_message(MIN_ROWS, MIN_COLUMNS, rows, columns);
        return false;
    }
    // The content stands on rows up to the one above the status line: a
    // single prompt on output_row itself, everything else above it.
    int old_rows = screen.rows, old_columns = screen.columns;
    int cursor_in_output = screen.cursor_row < old_rows - 1 ? screen.cursor_row : -1;
    int content_last = std::min(std::max(screen.output_row - 1, cursor_in_output), old_rows - 2);
    int room_last = rows - 2;
    int shift = std::max(0, content_last - room_last);
    if (screen.keep_first >= 0) {
        int least = std::max(0, screen.keep_last - room_last);
        int most = screen.keep_first - OUTPUT_TOP_ROW;
        if (least > most) {
            message = size_message(screen.keep_last - screen.keep_first + OUTPUT_TOP_ROW + 2, MIN_COLUMNS,
                                   rows, columns);
            return false;
        }
        shift = std::clamp(shift, least, most);
    }
    std::vector<Cell> cells(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns),
                           Cell{' ', attribute(ATTR_NORMAL)});
    // A row keeps its cells; a wider row goes on in its last cell's colours,
    // so that field bars and the status line reach the new edge.
    auto move_row = [&](int from, int to) {
        if (from < 0 || from >= old_rows || to < 0 || to >= rows)
            return;
        const Cell *src = &screen.cells[static_cast<std::size_t>(from * old_columns)];
        Cell *dst = &cells[static_cast<std::size_t>(to * columns)];
        for (int c = 0; c < columns; ++c)
            dst[c] = c < old_columns ? src[c] : Cell{' ', src[old_columns - 1].attr};
        // A double-width character whose tail is cut off goes too.
        if (columns < old_columns && src[columns].tail)
            dst[columns - 1] = Cell{' ', dst[columns - 1].attr};
    };
    for (int r = 0; r < OUTPUT_TOP_ROW; ++r)
        move_row(r, r);
    for (int r = OUTPUT_TOP_ROW; r + shift <= old_rows - 2 && r <= room_last; ++r)
        move_row(r + shift, r);
    move_row(old_rows - 1, rows - 1);
    screen.cells = std::move(cells);
    screen.row_written.assign(static_cast<std::size_t>(rows), screen.revision + 1);
    screen.rows = rows;
    screen.columns = columns;
    if (shift > 0)
        screen.output_row = std::max(screen.output_row - shift, std::min(screen.output_row, OUTPUT_TOP_ROW));
    screen.output_row = std::min(screen.output_row, rows - 1);
    // A cursor on the status line (the display's pause) moves with it.
    if (screen.cursor_row == old_rows - 1)
        screen.cursor_row = rows - 1;
    else
        screen.cursor_row = std::clamp(screen.cursor_row - shift, 0, rows - 2);
    screen.cursor_column = std::min(screen.cursor_column, columns - 1);
    if (screen.keep_first >= 0) {
        screen.keep_first -= shift;
        screen.keep_last -= shift;
    }
    screen.rows_shifted += shift;
    ++screen.revision;
    return true;
}

void screen_terminal_resized() {
    if (!console || screen.cells.empty())
        return;
    int rows = 0, columns = 0;
    bool color = false;
    console->query_mode(rows, columns, color);
    std::string message;
    screen.too_small = !screen_resize(rows, columns, message);
    if (screen.too_small)
        console->show_message(message);
    else
        ++screen.revision;  // drawn anew at the next flush
}
