// The terminal console: the cells of the screen model shown through ncursesw,
// each as its character (control codes as their code-page-437 glyphs). Its
// keys are read and decoded apart from curses, in term_keys.cpp.
#include "base/event_log.h"
#include "base/messages.h"
#include "base/signals.h"
#include "console/console.h"
#include "console/cp437.h"
#include "console/fatal.h"
#include "console/screen.h"
#include "console/term_keys.h"
#include "fs/fs.h"

#include <curses.h>
#include <term.h>
// term.h names capabilities with macros that clash with ScreenState fields.
#undef columns
#undef lines

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

// DECSCUSR: a steady block, and the terminal's own shape.
const char BLOCK_CURSOR[] = "\033[2 q";
const char OWN_CURSOR[] = "\033[0 q";

struct TermState {
    bool suspended = false;
    bool presented = false;         // nothing is drawn until the model changes
    unsigned presented_revision = 0;
    bool repaint = false;           // redraw everything now (the size changed)
    bool foreign = false;           // the terminal shows what the model does not know
                                    // (raw text): redraw all at the next change of the model
    // Rows on which the terminal may show what the model does not know
    // (the shell's lines before the first present, a command's output):
    // each is drawn only once the model writes on it (after unknown_since).
    std::vector<bool> unknown_rows;
    unsigned unknown_since = 0;
    bool colors_started = false;
    bool shape_supported = false;
    int wanted_shape = NORMAL_CURSOR_SHAPE;
    int color_count = 0;
    short pair_of[16][8] = {};
    short next_pair = 1;
    const ScreenState *last = nullptr;
    std::string leave_alternate;  // the terminal's switch back from the alternate screen
    bool left = false;            // handed back for good
};
TermState tstate;

// What the signal handler needs, prepared beforehand: it may only write and
// call tcsetattr.
struct termios saved_termios;
volatile sig_atomic_t signal_restore = 0;  // the terminal is in full-screen mode
volatile sig_atomic_t signal_block_shown = 0;
volatile sig_atomic_t signal_lowkey_used = 0;  // a lowkey text went to the terminal
char signal_sequence[256];
std::size_t signal_sequence_length = 0;
char lowkey_reset[512];
std::size_t lowkey_reset_length = 0;

// The way to a line of the shell's own (prompt_line) for the signal
// handler, kept current at every present in two buffers: the handler reads
// the one not being written.
char signal_prompt[2][128];
std::size_t signal_prompt_length[2] = {0, 0};
volatile sig_atomic_t signal_prompt_active = 0;

void store_signal_prompt_line(const std::string &sequence) {
    int next = 1 - signal_prompt_active;
    signal_prompt_length[next] = std::min(sequence.size(), sizeof signal_prompt[next]);
    std::memcpy(signal_prompt[next], sequence.data(), signal_prompt_length[next]);
    signal_prompt_active = next;
}

std::string tputs_output;
int tputs_collect(int ch) {
    tputs_output += static_cast<char>(ch);
    return ch;
}

// A capability's text with its padding worked out, or "" when it is absent.
std::string capability_text(const char *cap) {
    tputs_output.clear();
    if (cap && cap != reinterpret_cast<const char *>(-1))
        tputs(cap, 1, tputs_collect);
    return tputs_output;
}

// Everything goes to the terminal through write_handle, which only calls
// write and so serves the signal handler too.
void write_all(std::string_view bytes) { write_handle(STDOUT_FILENO, bytes); }

// SIGTERM, SIGHUP, SIGINT, SIGQUIT: remove the file being written first,
// pass the signal on to a command that runs and wait for it, end the
// journal (undoing the run under --rollback), put the terminal back, say
// what became of the changes, log it, then die of the signal. A second
// signal meanwhile waits (catch_fatal_signals holds them all).
void on_fatal_signal(int sig) {
    FsSignalOutcome outcome = fs_on_fatal_signal(sig);
    bool command_ran = outcome.command_ran;
    if (signal_restore || command_ran) {
        // The shape last: the terminal's cursor_normal may set blinking.
        write_all(std::string_view(signal_sequence, signal_sequence_length));
        if (signal_lowkey_used)
            write_all(std::string_view(lowkey_reset, lowkey_reset_length));
        int active = signal_prompt_active;
        write_all(std::string_view(signal_prompt[active], signal_prompt_length[active]));
        if (signal_block_shown)
            write_all(std::string_view(OWN_CURSOR, sizeof OWN_CURSOR - 1));
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    }
    // The journal's word comes on the restored terminal, the end last.
    report_unfinished_run(outcome.rolled_back);
    event_log_signal(sig);
    die_of_signal(sig);
}

void install_signal_handlers() {
    std::string seq = capability_text(exit_attribute_mode) + capability_text(cursor_normal) +
                      capability_text(keypad_local);
    signal_sequence_length = std::min(seq.size(), sizeof signal_sequence);
    std::memcpy(signal_sequence, seq.data(), signal_sequence_length);
    // What a lowkey text may have switched on, switched off: attributes, the
    // line-drawing set (SI and G0 as ASCII too), the keypad and cursor-key
    // modes, the hidden cursor and every mouse reporting mode.
    std::string reset = capability_text(exit_attribute_mode) + capability_text(exit_alt_charset_mode) +
                        "\017\033(B" + capability_text(keypad_local) + "\033[?1l\033>" +
                        capability_text(cursor_normal) + "\033[?25h" +
                        "\033[?9l\033[?1000l\033[?1001l\033[?1002l\033[?1003l\033[?1004l"
                        "\033[?1005l\033[?1006l\033[?1015l";
    lowkey_reset_length = std::min(reset.size(), sizeof lowkey_reset);
    std::memcpy(lowkey_reset, reset.data(), lowkey_reset_length);
    catch_fatal_signals(on_fatal_signal);
}

// Whether the terminal's locale can show the character in width cells.
bool showable(wchar_t wc, int width) {
    char buf[MB_LEN_MAX];
    std::mbstate_t state{};
    return std::wcrtomb(buf, wc, &state) != static_cast<std::size_t>(-1) && wcwidth(wc) == width;
}

// A cell's character with its marks as curses takes it: text holds the
// character and its marks, ending in 0. '?' in each cell where the
// terminal's locale cannot show the character as the model lays it out.
void cell_text(const Cell &cell, int width, wchar_t (&text)[CELL_MARKS + 2]) {
    std::size_t n = 0;
    char32_t ch = cell.ch;
    if (ch < 0x20 || ch == 0x7F)
        ch = cp437_to_unicode(static_cast<unsigned char>(ch));
    if ((ch >= 0x20 && ch < 0x7F) || showable(static_cast<wchar_t>(ch), width))
        text[n++] = static_cast<wchar_t>(ch);
    else
        text[n++] = L'?';
    for (char32_t mark : cell.marks)
        if (mark != 0 && showable(static_cast<wchar_t>(mark), 0))
            text[n++] = static_cast<wchar_t>(mark);
    text[n] = 0;
}

// The sequences of keys the terminal's description names; those it does
// not name are read by their grammar.
void describe_keys() {
    std::vector<DescribedKey> described;
    for (const KeyCapability &key : key_capabilities()) {
        const char *sequence = tigetstr(key.name);
        if (sequence && sequence != reinterpret_cast<const char *>(-1) && sequence[0] == '\033')
            described.push_back({sequence, key.code});
    }
    term_keys_describe(std::move(described));
}

// PC colour numbers (blue = 1, red = 4) in curses order (red = 1, blue = 4).
const short CURSES_COLOR_OF_PC[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                     COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// A PC attribute byte as curses attributes and a colour pair. In the
// monochrome set a coloured background is reverse video and a bright
// foreground is bold; the terminal's own colours stay. Bit 7 (blink, or a
// bright background) is left out: terminals do neither alike.
void curses_attributes(std::uint8_t pc, bool mono, attr_t &attrs, short &pair) {
    int fg = pc & 0x0F, bg = (pc >> 4) & 0x07;
    attrs = A_NORMAL;
    pair = 0;
    if (mono || !tstate.colors_started) {
        if (bg != 0)
            attrs |= A_REVERSE;
        if (fg & 8)
            attrs |= A_BOLD;
        return;
    }
    if (tstate.pair_of[fg][bg] == 0 && tstate.next_pair < COLOR_PAIRS) {
        short curses_fg = CURSES_COLOR_OF_PC[fg & 7];
        if ((fg & 8) && tstate.color_count >= 16)
            curses_fg = static_cast<short>(curses_fg + 8);
        init_pair(tstate.next_pair, curses_fg, CURSES_COLOR_OF_PC[bg]);
        tstate.pair_of[fg][bg] = tstate.next_pair++;
    }
    pair = tstate.pair_of[fg][bg];
    if ((fg & 8) && tstate.color_count < 16)
        attrs |= A_BOLD;
}

void apply_shape() {
    if (!tstate.shape_supported)
        return;
    bool block = tstate.wanted_shape != NO_CURSOR_SHAPE && (tstate.wanted_shape >> 8) == 0;
    if (block == static_cast<bool>(signal_block_shown))
        return;
    write_all(block ? BLOCK_CURSOR : OWN_CURSOR);
    signal_block_shown = block;
}

// From the screen shown to a line of the shell's own: the start of the row
// below the last one that shows anything, with the rows from there down
// cleared in the terminal's colours (attributes must be reset first); a
// last row that shows text makes the terminal scroll.
std::string prompt_line(const ScreenState &screen) {
    int rows = std::min(screen.rows, LINES), cols = std::min(screen.columns, COLS);
    int below = 0;
    for (int r = rows - 1; r >= 0 && below == 0; --r) {
        for (int c = 0; c < cols; ++c) {
            const Cell &cell = screen.cells[static_cast<std::size_t>(r * screen.columns + c)];
            if ((cell.ch != ' ' && cell.ch != 0) || cell.marks[0] != 0 || (cell.attr & 0x70) != 0) {
                below = r + 1;
                break;
            }
        }
    }
    // A screen cleared (by a stop) keeps its cursor, on the last row.
    if (below == 0)
        below = std::min(screen.cursor_row, rows - 1);
    std::string out;
    if (const char *move = tiparm(cursor_address, std::min(below, rows - 1), 0))
        out = capability_text(move);
    return out + (below >= rows ? std::string("\r\n") : capability_text(clr_eos));
}

// When the terminal shows text the model does not know (a lowkey text not
// yet drawn over), nothing may be cleared: the prompt goes below the last
// row, which scrolls the screen up by one.
std::string bottom_line() {
    std::string out;
    if (const char *move = tiparm(cursor_address, LINES - 1, 0))
        out = capability_text(move);
    return out + "\r\n";
}

// The cursor is where another program (the shell, a command) left it;
// curses believes it where it drew last, and may move from there: put it
// there, in the terminal's own colours, which curses believes in use.
void take_back_cursor() {
    int y = 0, x = 0;
    getyx(curscr, y, x);
    if (const char *move = tiparm(cursor_address, y, x))
        write_all(capability_text(move) + capability_text(exit_attribute_mode));
}

// Whether the row may show what the model does not know: curses is left to
// believe it shows what it drew there last.
bool unknown_row(int r) {
    auto row = static_cast<std::size_t>(r);
    return row < tstate.unknown_rows.size() && tstate.unknown_rows[row];
}

// Whether a row may still show what the model does not know, which nothing
// may clear.
bool unknown_rows_shown() {
    return std::find(tstate.unknown_rows.begin(), tstate.unknown_rows.end(), true) != tstate.unknown_rows.end();
}

struct TermConsole : Console {
    // Asked after a resize too: curses takes the terminal's size now, and
    // everything is drawn anew.
    void query_mode(int &rows, int &cols, bool &color) override {
        struct winsize size {};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
            (size.ws_row != LINES || size.ws_col != COLS))
            resize_term(std::min<int>(size.ws_row, MAX_SIZE), std::min<int>(size.ws_col, MAX_SIZE));
        // Before the first present the terminal keeps what it shows.
        if (tstate.presented)
            tstate.repaint = true;
        rows = LINES;
        cols = COLS;
        const char *no_color = std::getenv("NO_COLOR");
        color = has_colors() && tstate.color_count >= 8 && !(no_color && *no_color);
    }

    void present(const ScreenState &screen) override {
        tstate.last = &screen;
        // While the terminal is too small its message stands alone.
        if (tstate.suspended || screen.too_small)
            return;
        if (tstate.presented && tstate.presented_revision == screen.revision && !tstate.repaint) {
            apply_shape();
            return;
        }
        // Before anything is drawn the terminal keeps what it showed (the
        // banner among it); then the rows the script writes are drawn, and
        // the others keep it until they are written.
        if (!tstate.presented && screen.revision == 0)
            return;
        if (!tstate.presented && !tstate.repaint) {
            take_back_cursor();
            tstate.unknown_rows.assign(static_cast<std::size_t>(LINES), true);
            tstate.unknown_since = 0;
        }
        bool mono = screen.attributes != &COLOR_ATTRIBUTES;
        int rows = std::min(screen.rows, LINES), cols = std::min(screen.columns, COLS);
        if (tstate.repaint || tstate.foreign) {
            clearok(curscr, TRUE);
            tstate.unknown_rows.clear();
        }
        // A row the model has written since is drawn whole: curses would
        // skip cells it believes unchanged, where a command's output may
        // stand. Other rows keep what they show.
        for (int r = 0; r < rows && r < static_cast<int>(tstate.unknown_rows.size()); ++r) {
            auto row = static_cast<std::size_t>(r);
            if (tstate.unknown_rows[row] && row < screen.row_written.size() &&
                screen.row_written[row] > tstate.unknown_since) {
                wredrawln(stdscr, r, 1);
                tstate.unknown_rows[row] = false;
            }
        }
        for (int r = 0; r < rows; ++r) {
            const Cell *row = &screen.cells[static_cast<std::size_t>(r * screen.columns)];
            for (int c = 0; c < cols && !unknown_row(r); ++c) {
                const Cell &cell = row[c];
                bool wide = c + 1 < screen.columns && row[c + 1].tail;
                attr_t attrs;
                short pair;
                curses_attributes(cell.attr, mono, attrs, pair);
                wchar_t text[CELL_MARKS + 2] = {L' ', 0};
                // A tail is drawn with its character; a character cut by
                // a narrower terminal is left out.
                if (!cell.tail && !(wide && c + 1 >= cols))
                    cell_text(cell, wide ? 2 : 1, text);
                cchar_t cc;
                setcchar(&cc, text, attrs, pair, nullptr);
                mvwadd_wch(stdscr, r, c, &cc);
                if (wide && c + 1 < cols) {
                    // curses filled the tail's cell; a '?' fills it itself.
                    if (text[0] == L'?')
                        mvwadd_wch(stdscr, r, c + 1, &cc);
                    ++c;
                }
            }
        }
        if (screen.cursor_row < LINES && screen.cursor_column < COLS)
            wmove(stdscr, screen.cursor_row, screen.cursor_column);
        wnoutrefresh(stdscr);
        doupdate();
        store_signal_prompt_line(unknown_rows_shown() ? bottom_line() : prompt_line(screen));
        tstate.presented = true;
        tstate.presented_revision = screen.revision;
        tstate.repaint = false;
        tstate.foreign = false;
        apply_shape();
    }

    int read_raw_key() override { return term_keys_read(); }
    bool poll_interrupt() override { return !tstate.suspended && term_keys_poll_interrupt(); }

    void show_message(std::string_view text) override {
        // Without UTF-8 the times sign becomes an x.
        std::string shown;
        const std::string_view times = "\u00d7";
        for (std::size_t at; MB_CUR_MAX == 1 && (at = text.find(times)) != std::string_view::npos;) {
            shown.append(text.substr(0, at)).push_back('x');
            text.remove_prefix(at + times.size());
        }
        shown.append(text);
        auto width = [](const std::string &line) {
            int cells = 0;
            for (char byte : line)
                cells += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;  // one cell for each character
            return cells;
        };
        // Too wide for one line, it breaks after each "; ", then between
        // words where a part is still too wide; each line is centred.
        std::vector<std::string> lines{""};
        bool one_line = width(shown) <= COLS;
        std::size_t start = 0;
        while (start <= shown.size()) {
            std::size_t end = std::min(shown.find(' ', start), shown.size());
            std::string word = shown.substr(start, end - start);
            if (!lines.back().empty() && width(lines.back()) + 1 + width(word) > COLS)
                lines.emplace_back();
            lines.back() += (lines.back().empty() ? "" : " ") + word;
            if (!one_line && !word.empty() && word.back() == ';')
                lines.emplace_back();
            start = end + 1;
        }
        // From a cleared terminal: after a resize it may hold the last
        // message rewrapped where the library believes there are blanks.
        clearok(curscr, TRUE);
        werase(stdscr);
        int top = std::max(0, (LINES - static_cast<int>(lines.size())) / 2);
        for (std::size_t i = 0; i < lines.size(); ++i)
            mvwaddstr(stdscr, top + static_cast<int>(i), std::max(0, (COLS - width(lines[i])) / 2),
                      lines[i].c_str());
        wnoutrefresh(stdscr);
        doupdate();
        tstate.repaint = true;
        store_signal_prompt_line(capability_text(clear_screen));  // a signal clears the message away
    }

    int get_cursor_shape() override { return NORMAL_CURSOR_SHAPE; }
    void set_cursor_shape(int shape) override { tstate.wanted_shape = shape; }

    // lowkey's bytes go to the terminal at the cursor as a program's output
    // would in the terminal's normal mode: a line feed starts a new line,
    // control codes and escape sequences act, and a byte of 128 or more shows
    // as its glyph. The terminal then holds what the model does not know, so
    // the next change of the model redraws the whole screen.
    // The bytes go out untouched, so that escape sequences reach the
    // terminal; only a line feed gains its carriage return, as the
    // terminal's normal output mode would give it (a script holds no CR).
    void write_raw(std::string_view bytes) override {
        std::string out;
        out.reserve(bytes.size());
        for (char byte : bytes) {
            if (byte == '\n')
                out += '\r';
            out += byte;
        }
        write_all(out);
        signal_lowkey_used = 1;
        if (!tstate.suspended) {
            tstate.foreign = true;
            store_signal_prompt_line(bottom_line());
        }
    }

    // Hands the terminal back for good: the shell's prompt goes on a line of
    // its own below the last text, in the terminal's own colours, and
    // whatever a lowkey text switched on is switched off.
    void leave(bool at_cursor) override {
        if (!tstate.left)
            end_full_screen();
        if (tstate.left)
            return;
        tstate.left = true;
        std::string out = capability_text(exit_attribute_mode);
        if (signal_lowkey_used)
            out.append(lowkey_reset, lowkey_reset_length);
        if (tstate.last && tstate.last->too_small) {
            out += capability_text(clear_screen);  // the size message goes
        } else if (at_cursor) {
            // suspend has put the cursor where the screen has it.
        } else if (tstate.foreign || unknown_rows_shown()) {
            out += bottom_line();  // raw text the model does not know stays
        } else if (tstate.last && tstate.presented) {
            out += prompt_line(*tstate.last);
        }
        write_all(out);
    }

    // For a command: the terminal in its normal mode, the screen as it is,
    // the cursor where the model has it, so that the command writes there.
    // curses is not ended: ending it would have it clear the terminal when
    // it starts again, where the terminal has no alternate screen.
    void suspend() override {
        if (tstate.suspended)
            return;
        std::string out = capability_text(exit_attribute_mode);
        if (signal_block_shown) {
            out += OWN_CURSOR;
            signal_block_shown = 0;
        }
        write_all(out + model_cursor());
        reset_shell_mode();  // also the keypad's own mode, off
        signal_restore = 0;
        tstate.suspended = true;
    }

    // For good: curses ended, the cursor where the model has it, so that a
    // message on standard error is written there.
    void end_full_screen() {
        if (signal_block_shown) {
            write_all(OWN_CURSOR);
            signal_block_shown = 0;
        }
        endwin();
        write_all(model_cursor());
        signal_restore = 0;
        tstate.suspended = true;
    }

    // The move to the cursor of the screen last drawn; "" before any.
    static std::string model_cursor() {
        if (!tstate.last || !tstate.presented)
            return "";
        const char *move = tiparm(cursor_address, tstate.last->cursor_row, tstate.last->cursor_column);
        return move ? capability_text(move) : "";
    }

    // Takes the terminal back from a command as the command left it: what
    // it printed stays until the model writes on its rows (present).
    void resume() override {
        if (!tstate.suspended || tstate.left)
            return;
        reset_prog_mode();
        keypad(stdscr, TRUE);  // the keypad's application mode again
        take_back_cursor();
        signal_restore = 1;
        tstate.suspended = false;
        // Before the first present every row is unknown anyway.
        if (tstate.presented && tstate.last && !tstate.foreign && !tstate.repaint) {
            tstate.unknown_rows.assign(static_cast<std::size_t>(LINES), true);
            tstate.unknown_since = tstate.last->revision;
            store_signal_prompt_line(bottom_line());
        } else if (tstate.presented) {
            tstate.foreign = true;
        }
    }
};

TermConsole terminal;

// A process that ends without console_leave still gives the terminal back.
void leave_at_exit() {
    if (!tstate.suspended && tstate.last)
        terminal.present(*tstate.last);
    terminal.leave(false);
}

}  // namespace

// Says why the terminal cannot be used: on standard error, or to the
// caller that asked to be told.
static Console *refuse_terminal(TerminalRefusal why, const std::string &message, TerminalRefusal *refusal,
                                std::string *told) {
    if (refusal) {
        *refusal = why;
        if (told)
            *told = message;
    } else {
        write_handle(STDERR_FILENO, message);
    }
    return nullptr;
}

Console *terminal_console(TerminalRefusal *refusal, std::string *message) {
    static bool started = false;
    if (refusal)
        *refusal = TERMINAL_USABLE;
    if (started)
        return &terminal;
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
        return refuse_terminal(
            TERMINAL_ABSENT,
            "install: the installer needs a terminal: standard input and output must be a terminal\r\n", refusal,
            message);
    ::tcgetattr(STDIN_FILENO, &saved_termios);
    const char *name = std::getenv("TERM");
    std::string type = std::string("install: cannot use the terminal type \"") + (name ? name : "") + "\"";
    // The screen model's sizes are 16-bit; curses refuses such a terminal
    // as if its type were unknown.
    struct winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && (size.ws_row > MAX_SIZE || size.ws_col > MAX_SIZE))
        return refuse_terminal(TERMINAL_TOO_LARGE,
                               "install: the terminal is too large (" + std::to_string(size.ws_col) + "x" +
                                   std::to_string(size.ws_row) + "); the installer can use at most " +
                                   std::to_string(MAX_SIZE) + " columns and rows\r\n",
                               refusal, message);
    term_keys_catch_resizes();
    SCREEN *scr = newterm(nullptr, stdout, stdin);
    if (!scr)
        return refuse_terminal(TERMINAL_UNKNOWN, type + "\r\n", refusal, message);
    // A terminal that cannot place the cursor would get every row on one
    // line.
    if (!cursor_address || cursor_address == reinterpret_cast<char *>(-1)) {
        endwin();
        delscreen(scr);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
        return refuse_terminal(TERMINAL_NO_CURSOR, type + ": it cannot move the cursor\r\n", refusal, message);
    }
    started = true;
    tstate.color_count = tigetnum("colors");
    // Colours start before the first screen is drawn, which would otherwise
    // clear the terminal: pair 0 stays the terminal's own colours, which
    // also keeps endwin from blanking the last row in them.
    if (has_colors()) {
        start_color();
        use_default_colors();
        tstate.colors_started = true;
    }
    raw();
    // Keys are read without curses: looking for typed keys between rows of
    // an update would only cut the output into a write per row.
    typeahead(-1);
    noecho();
    nonl();
    keypad(stdscr, TRUE);  // only for the keypad's mode: keys are read without curses
    leaveok(stdscr, FALSE);
    // A new full-screen window clears the terminal at its first refresh;
    // the rows the script has not written keep what the terminal shows.
    clearok(stdscr, FALSE);
    describe_keys();
    def_prog_mode();
    // No alternate screen, so that the last screen stays after the end:
    // newterm has switched to it (curs_set sends that out), so switch back.
    // ncurses's own switch back at endwin then only moves the cursor.
    curs_set(1);
    tstate.leave_alternate = capability_text(exit_ca_mode);
    write_all(tstate.leave_alternate);
    // Until it has once been ended and resumed, ncurses takes itself for a
    // program that only moves the cursor, and writes each move out at once:
    // an update would be a write to the terminal for every change on it.
    endwin();
    reset_prog_mode();
    doupdate();
    keypad(stdscr, TRUE);
    write_all(tstate.leave_alternate);

    // The block cursor where the terminal can set a shape; elsewhere (the
    // Linux console) the cursor stays the terminal's own.
    const char *ss = tigetstr("Ss");
    tstate.shape_supported = (ss && ss != reinterpret_cast<const char *>(-1)) ||
                           (name && std::strncmp(name, "xterm", 5) == 0);
    install_signal_handlers();
    signal_restore = 1;
    std::atexit(leave_at_exit);
    return &terminal;
}
