// The screen model: every write changes cells of `screen`; the device shows
// them when screen_flush asks it to.
#include "console/screen.h"

#include <algorithm>

#include "console/console.h"
#include "console/keys.h"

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
        screen.rows = rows;
        screen.columns = columns;
    }
    screen.video_kind = color ? VIDEO_COLOR : VIDEO_MONO;
}

void screen_init(bool no_color) {
    query_video_mode();
    screen.attributes =
        (no_color || screen.video_kind != VIDEO_COLOR) ? &MONO_ATTRIBUTES : &COLOR_ATTRIBUTES;
    screen.cells.assign(static_cast<std::size_t>(screen.rows) * static_cast<std::size_t>(screen.columns), Cell{});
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
    for (int c = 0; c < screen.columns; ++c)
        text += static_cast<char>(cell_at(row, c).ch);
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

// Writes count cells from (row, column) on, going on at the start of the next
// row past the right edge and stopping at the end of the screen. fill, when
// not negative, stands for every character (a run of blanks).
static void put_run(std::string_view text, int fill, int count, int row, int column,
                    std::uint8_t attr) {
    long at = cell_index(row, column);
    if (at < 0 || count <= 0)
        return;
    long end = std::min<long>(at + count, static_cast<long>(screen.cells.size()));
    for (long i = at; i < end; ++i) {
        unsigned char ch = fill >= 0 ? static_cast<unsigned char>(fill)
                                     : static_cast<unsigned char>(text[static_cast<std::size_t>(i - at)]);
        screen.cells[static_cast<std::size_t>(i)] = Cell{ch, attr};
    }
    ++screen.revision;
}

void put_cells(std::string_view text, int count, int row, int column, std::uint8_t attr) {
    count = std::min<int>(count, static_cast<int>(text.size()));
    put_run(text, -1, count, row, column, attr);
}

void write_padded(std::string_view text, int row, int column, int length, int width,
                  std::uint8_t text_attr, std::uint8_t fill_attr) {
    if (width < length)
        length = width;
    if (length > 0)
        put_cells(text, length, row, column, text_attr);
    if (width > length)
        put_run({}, ' ', width - length, row, column + length, fill_attr);
}

int write_row(std::string_view text, int row, std::uint8_t attr) {
    int length = static_cast<int>(text.size());
    write_padded(text, row, 0, length, screen.columns, attr, attr);
    return length;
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

int write_status(std::string_view text) { return write_row(text, STATUS_ROW, attribute(ATTR_STATUS)); }

void show_status_help(bool clear, bool yes_no) {
    if (clear)
        clear_rows(STATUS_ROW, screen.rows - 1);
    write_status(yes_no ? HELP_YES_NO : HELP_PLAIN);
}

void put_progress_char(char ch, int row) {
    std::uint8_t normal = attribute(ATTR_NORMAL);
    int column = screen.progress_column;
    put_cells(std::string_view(&ch, 1), 1, row, column, normal);
    if (column >= 0 && column + 1 < screen.columns)
        put_run({}, ' ', screen.columns - column - 1, row, column + 1, normal);
    ++screen.progress_column;
    set_cursor(screen.progress_column, row);
}

void put_progress_share(int percent, int row) {
    std::string text = std::to_string(percent) + "%";
    if (text.size() < 4)
        text.insert(0, 4 - text.size(), ' ');
    put_cells(text, 4, row, screen.columns - 4, attribute(ATTR_NORMAL));
}

void screen_flush() {
    if (console && screen.console_active)
        console->present(screen);
}

void console_leave() {
    if (!console || !screen.console_active)
        return;
    set_cursor_shape(screen.saved_cursor_shape);
    console->present(screen);
    console->suspend();
    screen.console_active = false;
}
