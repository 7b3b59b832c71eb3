// The screen model on the in-memory console: rows, splitting and cutting of
// text, scrolling, the status line, progress characters and attributes.
#include <gtest/gtest.h>

#include <string>

#include "console/cp437.h"
#include "support/memory_console.h"
#include "console/screen.h"
#include "support/harness.h"

namespace {

// A fresh screen of the given size on the in-memory console.
MemoryConsole &fresh_screen(int rows = 25, int columns = 80, bool color = true, bool no_color = false) {
    MemoryConsole &con = use_memory_console();
    con.rows = rows;
    con.columns = columns;
    con.color = color;
    screen_reset();
    screen_init(no_color);
    return con;
}

// Every cell of the row holds this attribute.
bool row_attr_is(int r, std::uint8_t attr) {
    for (int c = 0; c < screen.columns; ++c)
        if (cell_at(r, c).attr != attr)
            return false;
    return true;
}

// Marks every cell so that a test can see which ones were written.
void fill_screen(char ch) {
    for (Cell &cell : screen.cells)
        cell = Cell{static_cast<unsigned char>(ch), 0x44};
}

TEST(ScreenInit, AttributeSetFollowsModeAndSwitch) {
    struct {
        bool color;
        bool no_color;
        const AttributeSet *expected;
        int video_kind;
    } cases[] = {
        {true, false, &COLOR_ATTRIBUTES, VIDEO_COLOR},
        {true, true, &MONO_ATTRIBUTES, VIDEO_COLOR},
        {false, false, &MONO_ATTRIBUTES, VIDEO_MONO},
        {false, true, &MONO_ATTRIBUTES, VIDEO_MONO},
    };
    for (const auto &c : cases) {
        fresh_screen(25, 80, c.color, c.no_color);
        EXPECT_EQ(screen.attributes, c.expected) << c.color << c.no_color;
        EXPECT_EQ(screen.video_kind, c.video_kind);
    }
    EXPECT_EQ(COLOR_ATTRIBUTES.attr[0], 0x0A);
    EXPECT_EQ(COLOR_ATTRIBUTES.attr[1], 0x2F);
    EXPECT_EQ(COLOR_ATTRIBUTES.attr[2], 0x0E);
    EXPECT_EQ(MONO_ATTRIBUTES.attr[0], 0x07);
    EXPECT_EQ(MONO_ATTRIBUTES.attr[1], 0x70);
    EXPECT_EQ(MONO_ATTRIBUTES.attr[2], 0x70);
}

TEST(ScreenInit, TakesSizeAndShapeAndDrawsNothing) {
    MemoryConsole &con = use_memory_console();
    con.rows = 50;
    con.columns = 132;
    con.shape = 0x0D0E;
    screen_reset();
    EXPECT_EQ(screen.saved_cursor_shape, NO_CURSOR_SHAPE);
    screen_init(false);
    EXPECT_EQ(screen.rows, 50);
    EXPECT_EQ(screen.columns, 132);
    EXPECT_EQ(screen.saved_cursor_shape, 0x0D0E);
    EXPECT_EQ(screen.cells.size(), 50u * 132u);
    EXPECT_EQ(screen.revision, 0u);
    EXPECT_EQ(con.presents, 0);
}

TEST(ScreenInit, FailedModeQueryKeeps25By80) {
    MemoryConsole &con = use_memory_console();
    con.rows = 0;
    con.columns = 0;
    screen_reset();
    screen_init(false);
    EXPECT_EQ(screen.rows, 25);
    EXPECT_EQ(screen.columns, 80);
}

TEST(WriteText, OneLineAtOutputRow) {
    fresh_screen();
    fill_screen('#');
    screen.output_row = 5;
    EXPECT_EQ(write_text("abc"), 3);
    EXPECT_EQ(row_text(5), "abc" + std::string(77, ' '));
    EXPECT_TRUE(row_attr_is(5, 0x0A));
    EXPECT_EQ(screen.output_row, 6);
    EXPECT_EQ(screen.cursor_row, 5);
    EXPECT_EQ(screen.cursor_column, 3);
    EXPECT_EQ(row_text(4), std::string(80, '#'));
    EXPECT_EQ(row_text(6), std::string(80, '#'));
}

TEST(WriteText, SplittingAndCutting) {
    struct {
        const char *name;
        std::string text;
        std::vector<std::string> rows;  // from row 4 on
        int result;
        int output_row;
        int cursor_column;
        int cursor_row;
    } cases[] = {
        {"two lines ending in a line feed", "ab\ncde\n", {"ab", "cde", ""}, 0, 7, 0, 6},
        {"empty text writes one blank row", "", {""}, 0, 5, 0, 4},
        {"control codes other than LF are glyphs", "a\rb\tc", {"a\rb\tc"}, 5, 5, 5, 4},
        {"line longer than the screen is cut, not wrapped", std::string(100, 'x') + "\nz",
         {std::string(80, 'x'), "z"}, 1, 6, 1, 5},
    };
    for (const auto &c : cases) {
        fresh_screen();
        fill_screen('#');
        screen.output_row = 4;
        EXPECT_EQ(write_text(c.text), c.result) << c.name;
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(screen_row(4 + static_cast<int>(i)), c.rows[i]) << c.name << " row " << i;
        EXPECT_EQ(row_text(4 + static_cast<int>(c.rows.size())), std::string(80, '#')) << c.name;
        EXPECT_EQ(screen.output_row, c.output_row) << c.name;
        EXPECT_EQ(screen.progress_column, c.result) << c.name;
        EXPECT_EQ(screen.cursor_column, c.cursor_column) << c.name;
        EXPECT_EQ(screen.cursor_row, c.cursor_row) << c.name;
    }
}

TEST(WriteText, LongLineKeepsFullLengthAndCursorStays) {
    fresh_screen();
    set_cursor(7, 3);
    screen.output_row = 4;
    EXPECT_EQ(write_text(std::string(100, 'x')), 100);
    EXPECT_EQ(row_text(4), std::string(80, 'x'));
    EXPECT_EQ(screen_row(5), "");
    EXPECT_EQ(screen.progress_column, 100);
    // Column 100 is off the screen: the cursor is not moved there.
    EXPECT_EQ(screen.cursor_column, 7);
    EXPECT_EQ(screen.cursor_row, 3);
}

TEST(WriteText, LastRowScrollsOutputAreaOnly) {
    fresh_screen();
    for (int r = 0; r < 25; ++r)
        write_row(std::string(1, static_cast<char>('A' + r)), r, 0x0A);
    screen.output_row = 24;
    EXPECT_EQ(write_text("z"), 1);
    EXPECT_EQ(screen_row(0), "A");
    EXPECT_EQ(screen_row(1), "B");
    EXPECT_EQ(screen_row(2), "D");  // what stood on row 2 is lost
    EXPECT_EQ(screen_row(22), "X");
    EXPECT_EQ(screen_row(23), "z");
    EXPECT_EQ(screen_row(24), "");
    EXPECT_TRUE(row_attr_is(24, 0x0A));
    EXPECT_EQ(screen.output_row, 24);
    EXPECT_EQ(screen.cursor_row, 23);
    EXPECT_EQ(screen.cursor_column, 1);
}

TEST(WriteText, ManyLinesScrollOncePerRow) {
    fresh_screen(10, 20);
    screen.output_row = 2;
    write_text("1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
    // Lines 1 to 3 scrolled away; the last row is blank after the last line.
    for (int r = 2; r < 9; ++r)
        EXPECT_EQ(screen_row(r), std::to_string(r + 2)) << r;
    EXPECT_EQ(screen_row(9), "");
    EXPECT_EQ(screen.output_row, 9);
    EXPECT_EQ(screen.cursor_row, 8);
}

TEST(ShowText, SkipsOneUntouchedRow) {
    fresh_screen();
    fill_screen('#');
    screen.output_row = 2;
    show_text("a");
    show_text("b");
    EXPECT_EQ(row_text(2), std::string(80, '#'));
    EXPECT_EQ(screen_row(3), "a");
    EXPECT_EQ(row_text(4), std::string(80, '#'));
    EXPECT_EQ(screen_row(5), "b");
    EXPECT_EQ(screen.output_row, 6);
}

TEST(ShowText, SkippedRowPastBottomScrollsFirst) {
    fresh_screen();
    for (int r = 2; r < 25; ++r)
        write_row(std::to_string(r), r, 0x0A);
    screen.output_row = 25 - 1;
    show_text("t");
    // The skipped row scrolled once, the text's row once more.
    EXPECT_EQ(screen_row(2), "4");
    EXPECT_EQ(screen_row(22), "24");
    EXPECT_EQ(screen_row(23), "t");
    EXPECT_EQ(screen_row(24), "");
    EXPECT_EQ(screen.output_row, 24);
}

TEST(ClearScreen, BlanksEverythingInNormal) {
    fresh_screen(25, 80, true);
    fill_screen('#');
    screen.output_row = 9;
    clear_screen();
    for (int r = 0; r < 25; ++r) {
        EXPECT_EQ(screen_row(r), "") << r;
        EXPECT_TRUE(row_attr_is(r, 0x0A)) << r;
    }
    EXPECT_EQ(screen.cursor_row, 24);
    EXPECT_EQ(screen.cursor_column, 0);
    EXPECT_EQ(screen.output_row, 0);
}

TEST(StatusLine, OnTheLastRowAtEverySize) {
    for (int rows : {25, 24, 50}) {
        fresh_screen(rows, 80);
        int status = rows - 1;
        EXPECT_EQ(status_row(), status);
        fill_screen('#');
        set_cursor(3, 3);
        show_status_help(true, false);
        EXPECT_EQ(screen_row(status), HELP_PLAIN) << rows;
        EXPECT_TRUE(row_attr_is(status, 0x0E)) << rows;
        EXPECT_EQ(row_text(status - 1), std::string(80, '#')) << rows;

        fill_screen('#');
        show_status_help(false, true);
        EXPECT_EQ(screen_row(status), HELP_YES_NO) << rows;
        EXPECT_EQ(screen.cursor_row, 3);
        EXPECT_EQ(screen.cursor_column, 3);
        EXPECT_EQ(write_status(std::string(90, 's')), 90);
        EXPECT_EQ(row_text(status), std::string(80, 's')) << rows;
        EXPECT_EQ(row_text(status - 1), std::string(80, '#')) << rows;
    }
}

// Help and messages under a form are cut to the rows left, never scrolled.
TEST(StatusLine, TextShownAboveARowIsCutNotScrolled) {
    fresh_screen(24, 80);
    fill_screen('#');
    screen.output_row = 19;
    show_text_above("one\ntwo\nthree\nfour", 22);
    EXPECT_EQ(row_text(19), std::string(80, '#'));  // the row stepped over
    EXPECT_EQ(screen_row(20), "one");
    EXPECT_EQ(screen_row(21), "two");
    EXPECT_EQ(screen_row(22), "three");
    EXPECT_EQ(row_text(23), std::string(80, '#'));
    EXPECT_EQ(row_text(2), std::string(80, '#'));  // nothing scrolled
    EXPECT_EQ(screen.cursor_row, 22);
}

TEST(Progress, DotsStandSideBySide) {
    fresh_screen();
    fill_screen('#');
    screen.output_row = 6;
    write_text("Copying");
    for (int i = 0; i < 3; ++i)
        put_progress_char('.', 6);
    EXPECT_EQ(screen_row(6), "Copying...");
    EXPECT_TRUE(row_attr_is(6, 0x0A));
    EXPECT_EQ(screen.progress_column, 10);
    EXPECT_EQ(screen.cursor_row, 6);
    EXPECT_EQ(screen.cursor_column, 10);
}

TEST(Progress, AtRightEdgeAndBeyond) {
    fresh_screen(25, 10);
    screen.progress_column = 9;
    put_progress_char('x', 3);
    EXPECT_EQ(row_text(3), "         x");
    put_progress_char('y', 3);  // off the screen: nothing written
    EXPECT_EQ(row_text(3), "         x");
    EXPECT_EQ(screen.progress_column, 11);
    // Columns 10 and 11 are off the screen: the cursor never moved there.
    EXPECT_EQ(screen.cursor_column, 0);
    EXPECT_EQ(screen.cursor_row, 0);
}

TEST(Cells, PutCellsWrapsAndStopsAtScreenEnd) {
    fresh_screen(3, 4);
    put_cells("abcdef", 6, 0, 2, 0x70);
    EXPECT_EQ(row_text(0), "  ab");
    EXPECT_EQ(row_text(1), "cdef");
    EXPECT_EQ(cell_at(1, 3).attr, 0x70);
    put_cells("0123456789", 10, 2, 1, 0x07);
    EXPECT_EQ(row_text(2), " 012");
    put_cells("zz", 2, 3, 0, 0x07);   // below the screen
    put_cells("zz", 2, 0, -1, 0x07);  // left of it
    EXPECT_EQ(row_text(0), "  ab");
}

TEST(Cells, WritePaddedSpan) {
    fresh_screen(3, 10);
    fill_screen('#');
    write_padded("abcdef", 1, 2, 6, 4, 0x2F, 0x0A);
    EXPECT_EQ(row_text(1), "##abcd####");
    write_padded("ab", 1, 2, 2, 5, 0x2F, 0x0A);
    EXPECT_EQ(row_text(1), "##ab   ###");
    EXPECT_EQ(cell_at(1, 3).attr, 0x2F);
    EXPECT_EQ(cell_at(1, 4).attr, 0x0A);
    // A prompt written as a span of its own length runs on to the next row.
    write_padded("xyz", 1, 8, 3, 3, 0x0A, 0x0A);
    EXPECT_EQ(row_text(1), "##ab   #xy");
    EXPECT_EQ(row_text(2)[0], 'z');
}

// A cell as a test writes it: the character and the marks joining it, or
// the tail of a double-width character.
struct Shown {
    char32_t ch;
    std::u32string marks = U"";
    bool tail = false;
};
const Shown TAIL{U' ', U"", true};

void expect_cells(int row, int column, const std::vector<Shown> &cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int at = column + static_cast<int>(i);
        const Cell &cell = cell_at(row, at);
        std::u32string marks;
        for (char32_t mark : cell.marks)
            if (mark != 0)
                marks += mark;
        EXPECT_EQ(cell.tail, cells[i].tail) << "column " << at;
        if (!cells[i].tail) {
            EXPECT_EQ(cell.ch, cells[i].ch) << "column " << at;
            EXPECT_EQ(marks, cells[i].marks) << "column " << at;
        }
    }
}

// UTF-8 texts on a row of 10 cells: double-width characters take two cells
// and never straddle the right edge; marks join the character before them.
TEST(Cells, CharactersDoubleWidthAndMarks) {
    const std::string wide = "\xe4\xb8\xad";  // U+4E2D
    const std::string mark = "\xcc\x81";       // U+0301
    struct {
        const char *name;
        std::string text;
        int result;  // the cells of the whole text, as write_text gives them
        int column;  // the first cell checked
        std::vector<Shown> cells;
        int cursor_column;
    } cases[] = {
        {"two wide characters", wide + wide + "x", 5, 0, {{U'\u4e2d'}, TAIL, {U'\u4e2d'}, TAIL, {U'x'}, {U' '}}, 5},
        {"a mark joins the character before", "e" + mark + "x", 2, 0, {{U'e', U"\u0301"}, {U'x'}, {U' '}}, 2},
        {"a wide character at the right edge is cut, a blank in its place", "123456789" + wide, 11, 8,
         {{U'9'}, {U' '}}, 7},
        {"a wide character that fits the edge exactly", "12345678" + wide, 10, 7, {{U'8'}, {U'\u4e2d'}, TAIL}, 7},
        {"a mark in the last cell joins it", "123456789e" + mark + "f", 11, 8, {{U'9'}, {U'e', U"\u0301"}}, 7},
        {"a mark after a cut character goes with it", "123456789" + wide + mark, 11, 8, {{U'9'}, {U' '}}, 7},
        {"bytes that are no UTF-8 show as ?", "a\xff\xc3", 3, 0, {{U'a'}, {U'?'}, {U'?'}}, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_screen(25, 10);
        fill_screen('#');
        screen.encoding = TEXT_UTF8;
        set_cursor(7, 0);
        screen.output_row = 4;
        EXPECT_EQ(write_text(c.text), c.result);
        expect_cells(4, c.column, c.cells);
        EXPECT_EQ(screen.progress_column, c.result);
        // Past the right edge the cursor stays where it was.
        EXPECT_EQ(screen.cursor_column, c.cursor_column);
    }
}

TEST(Cells, WritesOverHalfAWideCharacterBlankTheOtherHalf) {
    const std::string wide = "\xe4\xb8\xad";
    fresh_screen(3, 10);
    screen.encoding = TEXT_UTF8;
    write_row(wide + wide + wide, 0, 0x07);
    put_cells("a", 1, 0, 1, 0x07);  // over the first one's tail
    put_cells("b", 1, 0, 2, 0x07);  // over the second one's head
    expect_cells(0, 0, {{U' '}, {U'a'}, {U'b'}, {U' '}, {U'\u4e2d'}, TAIL});
    EXPECT_EQ(row_text(0), " ab \u4e2d    ");  // a tail adds nothing
    // Written as a span that runs on: a wide character in the last cell goes
    // to the start of the next row.
    put_cells("12345678" + wide + wide, 20, 1, 1, 0x07);
    EXPECT_EQ(row_text(1), " 12345678 ");
    expect_cells(2, 0, {{U'\u4e2d'}, TAIL, {U'\u4e2d'}, TAIL});
    // The count ends in the middle of one: a blank ends the write.
    put_cells(wide + wide, 3, 2, 4, 0x70);
    expect_cells(2, 4, {{U'\u4e2d'}, TAIL, {U' '}, {U' '}});
    EXPECT_EQ(cell_at(2, 6).attr, 0x70);
    EXPECT_EQ(cell_at(2, 7).attr, 0x07);
    // A narrower screen cuts a wide character whose tail it loses.
    std::string message;
    fresh_screen(24, 81);
    screen.encoding = TEXT_UTF8;
    write_row(std::string(79, 'x') + wide, 5, 0x07);
    ASSERT_TRUE(screen_resize(24, 80, message));
    expect_cells(5, 78, {{U'x'}, {U' '}});
}

// Code page 437 keeps its look: every byte one cell, its glyph.
TEST(Cells, CodePage437BytesAreGlyphs) {
    fresh_screen(25, 80);
    screen.output_row = 3;
    EXPECT_EQ(write_text("\xc9\xcd\xbb Caf\x82 \xc3\xa9"), 11);
    expect_cells(3, 0, {{U'\u2554'}, {U'\u2550'}, {U'\u2557'}, {U' '}, {U'C'}, {U'a'}, {U'f'}, {U'\u00e9'},
                        {U' '}, {U'\u251c'}, {U'\u2310'}});
    EXPECT_EQ(screen_row(3), "\u2554\u2550\u2557 Caf\u00e9 \u251c\u2310");
}

TEST(Cursor, ColumnComesFirstAndOffScreenIsIgnored) {
    fresh_screen();
    set_cursor(0, 24);
    EXPECT_EQ(screen.cursor_row, 24);
    EXPECT_EQ(screen.cursor_column, 0);
    set_cursor(80, 3);
    set_cursor(3, 25);
    set_cursor(-1, 0);
    EXPECT_EQ(screen.cursor_row, 24);
    EXPECT_EQ(screen.cursor_column, 0);
}

TEST(Flush, PresentsOnlyWhileConsoleIsActive) {
    MemoryConsole &con = fresh_screen();
    screen_flush();
    EXPECT_EQ(con.presents, 1);
    console_leave();
    EXPECT_TRUE(con.suspended);
    int presents = con.presents;
    screen_flush();
    console_leave();  // a second leave does nothing
    EXPECT_EQ(con.presents, presents);
}

TEST(Flush, ResetLeavesTheConsolePointer) {
    MemoryConsole &con = fresh_screen();
    screen_reset();
    EXPECT_EQ(console, &con);
    EXPECT_FALSE(screen.console_active);
}

TEST(Cp437, GlyphsAndTypedCharacters) {
    struct {
        unsigned char byte;
        char32_t glyph;
    } cases[] = {{0, U' '}, {1, U'\u263A'}, {10, U'\u25D9'}, {'A', U'A'}, {127, U'\u2302'},
                 {0x80, U'\u00C7'}, {0xB3, U'\u2502'}, {0xC9, U'\u2554'}, {0xDB, U'\u2588'},
                 {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'}};
    for (const auto &c : cases)
        EXPECT_EQ(cp437_to_unicode(c.byte), c.glyph) << int(c.byte);
    for (int byte = 32; byte < 256; ++byte) {
        if (byte == 127)
            continue;
        EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<unsigned char>(byte))), byte);
    }
    EXPECT_EQ(unicode_to_cp437(U'\u263A'), -1);  // a control code is never typed
    EXPECT_EQ(unicode_to_cp437(U'\u20AC'), -1);  // no euro sign in code page 437
}

}  // namespace

// A screen of rows x columns whose output has reached the row before the
// status line: "row N" on every output row, the status line on the last.
void full_screen(int rows, int columns) {
    fresh_screen(rows, columns);
    write_row("title", 0, 0x0A);
    for (int r = OUTPUT_TOP_ROW; r < rows - 1; ++r)
        write_row("row " + std::to_string(r), r, 0x0A);
    screen.output_row = rows - 1;
    write_status(HELP_PLAIN);
}

TEST(ScreenResize, TheModelFollowsTheTerminal) {
    std::string message;
    // Shrinking keeps the lowest text; the status line goes to the last row.
    full_screen(40, 80);
    set_cursor(5, 38);
    ASSERT_TRUE(screen_resize(24, 80, message));
    EXPECT_EQ(screen.rows, 24);
    EXPECT_EQ(screen_row(0), "title");
    EXPECT_EQ(screen_row(2), "row 18");
    EXPECT_EQ(screen_row(22), "row 38");
    EXPECT_EQ(screen_row(23), HELP_PLAIN);
    EXPECT_TRUE(row_attr_is(23, 0x0E));
    EXPECT_EQ(screen.output_row, 23);
    EXPECT_EQ(screen.cursor_row, 22);
    EXPECT_EQ(screen.cursor_column, 5);
    EXPECT_EQ(screen.rows_shifted, 16);

    // Growing keeps every row where it is and blanks the new ones.
    ASSERT_TRUE(screen_resize(30, 100, message));
    EXPECT_EQ(screen_row(22), "row 38");
    EXPECT_EQ(screen_row(23), "");
    EXPECT_EQ(screen_row(29), HELP_PLAIN);
    EXPECT_TRUE(row_attr_is(29, 0x0E));  // the status line reaches the new edge
    EXPECT_EQ(screen.cursor_row, 22);
    EXPECT_EQ(screen.rows_shifted, 16);

    // A cursor on the status line (the display's pause) moves with it.
    full_screen(30, 80);
    set_cursor(10, 29);
    ASSERT_TRUE(screen_resize(25, 80, message));
    EXPECT_EQ(screen.cursor_row, 24);
    EXPECT_EQ(screen_row(24), HELP_PLAIN);

    // A cleared screen has nothing to keep: the next line still goes on top.
    fresh_screen(40, 80);
    clear_screen();
    ASSERT_TRUE(screen_resize(24, 80, message));
    EXPECT_EQ(screen.output_row, 0);
    EXPECT_EQ(screen.cursor_row, 23);
    EXPECT_EQ(screen.rows_shifted, 0);

    // A field bar goes on to the new edge.
    fresh_screen(25, 80);
    write_padded("abc", 5, 27, 3, 53, 0x2F, 0x2F);
    ASSERT_TRUE(screen_resize(25, 100, message));
    EXPECT_EQ(cell_at(5, 99).attr, 0x2F);
    EXPECT_EQ(cell_at(6, 99).attr, cell_at(6, 79).attr);
}

TEST(ScreenResize, TooSmallLeavesTheModelAsItWas) {
    struct {
        const char *name;
        int keep_first, keep_last;  // the form's rows; -1: none
        int rows, columns;
        const char *message;
    } cases[] = {
        {"narrow", -1, -1, 30, 79, "Please enlarge the terminal to at least 80\u00d724; it is now 79\u00d730"},
        {"low", -1, -1, 23, 80, "Please enlarge the terminal to at least 80\u00d724; it is now 80\u00d723"},
        {"a form that needs more rows", 5, 30, 24, 80,
         "Please enlarge the terminal to at least 80\u00d729; it is now 80\u00d724"},
    };
    for (const auto &c : cases) {
        full_screen(40, 80);
        screen.keep_first = c.keep_first;
        screen.keep_last = c.keep_last;
        std::string message;
        EXPECT_FALSE(screen_resize(c.rows, c.columns, message)) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(screen.rows, 40) << c.name;
        EXPECT_EQ(screen_row(39), HELP_PLAIN) << c.name;
    }
    // A form that just fits moves up as far as its first row allows.
    full_screen(40, 80);
    screen.keep_first = 10;
    screen.keep_last = 30;
    std::string message;
    ASSERT_TRUE(screen_resize(24, 80, message));
    EXPECT_EQ(screen_row(2), "row 10");
    EXPECT_EQ(screen_row(22), "row 30");
    EXPECT_EQ(screen.keep_first, 2);
    EXPECT_EQ(screen.keep_last, 22);
}
