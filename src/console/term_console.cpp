// The terminal console: the cells of the screen model shown through ncursesw,
// each byte as its code-page-437 glyph, and keys decoded into PC key codes.
#include "base/event_log.h"
#include "base/messages.h"
#include "base/signals.h"
#include "console/console.h"
#include "console/cp437.h"
#include "console/screen.h"

#include <curses.h>
#include <term.h>
// term.h names capabilities with macros that clash with ScreenState fields.
#undef columns
#undef lines

// curses names its keys KEY_* as the installer does: the curses codes whose
// names clash are taken under CURSES_ names before console/keys.h comes in.
enum : int {
    CURSES_KEY_BACKSPACE = KEY_BACKSPACE,
    CURSES_KEY_ENTER = KEY_ENTER,
    CURSES_KEY_HOME = KEY_HOME,
    CURSES_KEY_END = KEY_END,
    CURSES_KEY_UP = KEY_UP,
    CURSES_KEY_DOWN = KEY_DOWN,
    CURSES_KEY_LEFT = KEY_LEFT,
    CURSES_KEY_RIGHT = KEY_RIGHT,
};
#undef KEY_BACKSPACE
#undef KEY_ENTER
#undef KEY_HOME
#undef KEY_END
#undef KEY_UP
#undef KEY_DOWN
#undef KEY_LEFT
#undef KEY_RIGHT

#include "console/keys.h"
#include "fs/fs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <string>
#include <vector>

namespace {

// DECSCUSR: a steady block, and the terminal's own shape.
const char BLOCK_CURSOR[] = "\033[2 q";
const char OWN_CURSOR[] = "\033[0 q";

struct TermState {
    WINDOW *input = nullptr;  // a 1x1 pad: reading a key from it never repaints
    bool suspended = false;
    bool presented = false;         // nothing is drawn until the model changes
    unsigned presented_revision = 0;
    bool repaint = false;           // redraw everything now (the size changed)
    bool foreign = false;           // the terminal shows what the model does not know
                                    // (raw text, a program's output): redraw all at the
                                    // next change of the model
    bool colors_started = false;
    bool shape_supported = false;
    int wanted_shape = NORMAL_CURSOR_SHAPE;
    int color_count = 0;
    short pair_of[16][8] = {};
    short next_pair = 1;
    wchar_t glyph[256] = {};
    const ScreenState *last = nullptr;
    std::string leave_alternate;  // the terminal's switch back from the alternate screen
    bool left = false;            // handed back for good
    std::deque<int> typed_ahead;  // keys read while looking for Ctrl-C, for the next key read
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

// SIGTERM, SIGHUP, SIGINT, SIGQUIT: log it, remove the file being written,
// pass the signal on to a command that runs and wait for it, put the
// terminal back, then die of the signal (the handler was reset to the
// default on entry).
void on_fatal_signal(int sig) {
    event_log_signal(sig);
    bool command_ran = fs_on_fatal_signal(sig);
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
    ::raise(sig);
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

// The character shown for each byte; '?' where the locale cannot show the
// glyph in one cell.
void build_glyphs() {
    for (int byte = 0; byte < 256; ++byte) {
        wchar_t wc = static_cast<wchar_t>(cp437_to_unicode(static_cast<unsigned char>(byte)));
        char buf[MB_LEN_MAX];
        std::mbstate_t state{};
        bool shown = std::wcrtomb(buf, wc, &state) != static_cast<std::size_t>(-1) && wcwidth(wc) == 1;
        tstate.glyph[byte] = shown ? wc : L'?';
    }
}

// Sequences that xterm-like terminals and the Linux console send, whatever
// the terminal description says, so that no Esc of a known key goes astray.
void define_extra_keys() {
    struct {
        const char *seq;
        int key;
    } const extra[] = {
        {"\033[A", CURSES_KEY_UP},    {"\033[B", CURSES_KEY_DOWN}, {"\033[C", CURSES_KEY_RIGHT},
        {"\033[D", CURSES_KEY_LEFT},  {"\033OA", CURSES_KEY_UP},   {"\033OB", CURSES_KEY_DOWN},
        {"\033OC", CURSES_KEY_RIGHT}, {"\033OD", CURSES_KEY_LEFT}, {"\033[H", CURSES_KEY_HOME},
        {"\033[F", CURSES_KEY_END},   {"\033OH", CURSES_KEY_HOME}, {"\033OF", CURSES_KEY_END},
        {"\033[1~", CURSES_KEY_HOME}, {"\033[4~", CURSES_KEY_END}, {"\033[7~", CURSES_KEY_HOME},
        {"\033[8~", CURSES_KEY_END},
        {"\033[2~", KEY_IC},    {"\033[3~", KEY_DC},    {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
        {"\033[Z", KEY_BTAB},   {"\033OP", KEY_F(1)},   {"\033OQ", KEY_F(2)},   {"\033OR", KEY_F(3)},
        {"\033OS", KEY_F(4)},   {"\033[11~", KEY_F(1)}, {"\033[12~", KEY_F(2)}, {"\033[13~", KEY_F(3)},
        {"\033[14~", KEY_F(4)}, {"\033[15~", KEY_F(5)}, {"\033[17~", KEY_F(6)}, {"\033[18~", KEY_F(7)},
        {"\033[19~", KEY_F(8)}, {"\033[20~", KEY_F(9)}, {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)},
        {"\033[24~", KEY_F(12)}, {"\033[[A", KEY_F(1)}, {"\033[[B", KEY_F(2)},  {"\033[[C", KEY_F(3)},
        {"\033[[D", KEY_F(4)},  {"\033[[E", KEY_F(5)},  {"\033[E", KEY_B2},     {"\033OE", KEY_B2},
    };
    for (const auto &e : extra)
        if (key_defined(e.seq) != e.key)
            define_key(e.seq, e.key);
}

// A curses key as the installer's key code, or 0 for keys without one.
int pc_code_of_curses_key(int key) {
    if (key >= KEY_F(1) && key <= KEY_F(10))
        return KEY_F1 + (key - KEY_F(1)) * 0x100;
    switch (key) {
    case KEY_F(11): return KEY_F11;
    case KEY_F(12): return KEY_F12;
    case CURSES_KEY_BACKSPACE: return KEY_BACKSPACE;
    case CURSES_KEY_ENTER: return KEY_RETURN;
    case KEY_BTAB: return KEY_SHIFT_TAB;
    case CURSES_KEY_HOME: case KEY_A1: case KEY_FIND: return KEY_HOME;
    case CURSES_KEY_UP: return KEY_UP;
    case KEY_PPAGE: case KEY_A3: return KEY_PGUP;
    case CURSES_KEY_LEFT: return KEY_LEFT;
    case KEY_B2: return KEY_KEYPAD_5;
    case CURSES_KEY_RIGHT: return KEY_RIGHT;
    case CURSES_KEY_END: case KEY_C1: case KEY_SELECT: return KEY_END;
    case CURSES_KEY_DOWN: return KEY_DOWN;
    case KEY_NPAGE: case KEY_C3: return KEY_PGDN;
    case KEY_IC: return KEY_INSERT;
    case KEY_DC: return KEY_DELETE;
    default: return 0;
    }
}

// PC colour numbers (blue = 1, red = 4) in curses order (red = 1, blue = 4).
const short CURSES_COLOR_OF_PC[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                     COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// A PC attribute byte as curses attributes and a colour pair. In the
// monochrome set a coloured background is reverse video and a bright
// foreground is bold; the terminal's own colours stay.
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
            if ((cell.ch != ' ' && cell.ch != 0) || (cell.attr & 0x70) != 0) {
                below = r + 1;
                break;
            }
        }
    }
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

// SIGWINCH is the installer's, not curses's (which would notice it only
// at the next key): the handler wakes the key read through a pipe.
int winch_pipe[2] = {-1, -1};

void on_window_change(int) {
    int saved = errno;
    (void)!::write(winch_pipe[1], "w", 1);
    errno = saved;
}

void install_resize_handler() {
    if (::pipe2(winch_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = on_window_change;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

// Whether the window changed size since the last look; curses then takes
// the new size.
bool take_resize() {
    char drain[64];
    bool changed = false;
    while (winch_pipe[0] >= 0 && ::read(winch_pipe[0], drain, sizeof drain) > 0)
        changed = true;
    if (!changed)
        return false;
    struct winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resize_term(std::min<int>(size.ws_row, MAX_SIZE), std::min<int>(size.ws_col, MAX_SIZE));
    tstate.repaint = true;
    return true;
}

struct TermConsole : Console {
    void query_mode(int &rows, int &cols, bool &color) override {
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
        // banner among it).
        if (!tstate.presented && screen.revision == 0)
            return;
        bool mono = screen.attributes != &COLOR_ATTRIBUTES;
        if (!mono && !tstate.colors_started && has_colors()) {
            start_color();
            // Pair 0 stays the terminal's own colours, which also keeps
            // endwin from blanking the last row in them.
            use_default_colors();
            tstate.colors_started = true;
        }
        if (!tstate.presented || tstate.repaint || tstate.foreign)
            clearok(curscr, TRUE);
        int rows = std::min(screen.rows, LINES), cols = std::min(screen.columns, COLS);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const Cell &cell = screen.cells[static_cast<std::size_t>(r * screen.columns + c)];
                attr_t attrs;
                short pair;
                curses_attributes(cell.attr, mono, attrs, pair);
                wchar_t text[2] = {tstate.glyph[cell.ch], 0};
                cchar_t cc;
                setcchar(&cc, text, attrs, pair, nullptr);
                mvwadd_wch(stdscr, r, c, &cc);
            }
        }
        if (screen.cursor_row < LINES && screen.cursor_column < COLS)
            wmove(stdscr, screen.cursor_row, screen.cursor_column);
        wnoutrefresh(stdscr);
        doupdate();
        store_signal_prompt_line(prompt_line(screen));
        tstate.presented = true;
        tstate.presented_revision = screen.revision;
        tstate.repaint = false;
        tstate.foreign = false;
        apply_shape();
    }

    // The key code of what wget_wch gave: KEY_RESIZED for a resize, 0 for
    // keys without one.
    int key_code(int kind, wint_t ch) {
        if (kind == KEY_CODE_YES) {
            if (ch == KEY_RESIZE) {
                tstate.repaint = true;  // the screen model follows, then all is drawn
                return KEY_RESIZED;
            }
            return pc_code_of_curses_key(static_cast<int>(ch));
        }
        if (ch == 127)
            return KEY_BACKSPACE;
        if (ch < 128)
            return static_cast<int>(ch);
        // A typed character counts as the byte that shows it.
        int byte = unicode_to_cp437(static_cast<char32_t>(ch));
        return byte > 0 ? byte : 0;
    }

    // Keys already typed come first (those read while looking for Ctrl-C,
    // then the terminal's); otherwise it waits for the terminal or a
    // resize, whichever comes, so that no resize waits for the next key.
    int read_raw_key() override {
        if (!tstate.typed_ahead.empty()) {
            int code = tstate.typed_ahead.front();
            tstate.typed_ahead.pop_front();
            return code;
        }
        int failures = 0;
        for (;;) {
            wint_t ch = 0;
            errno = 0;
            // Keys typed before a resize count before it.
            int kind = wget_wch(tstate.input, &ch);  // without waiting
            if (kind == ERR && take_resize())
                return KEY_RESIZED;
            if (kind == ERR) {
                struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {winch_pipe[0], POLLIN, 0}};
                int ready = ::poll(p, 2, -1);
                // A terminal that has gone away is a hang-up; so is one that
                // keeps saying it has input that never comes.
                if (ready > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
                    ::raise(SIGHUP);
                if (ready > 0 && (p[0].revents & POLLIN) && ++failures > 100)
                    ::raise(SIGHUP);
                continue;
            }
            failures = 0;
            int code = key_code(kind, ch);
            if (code != 0)
                return code;
        }
    }

    // A poll of the terminal first, so that the common case (nothing
    // typed) costs one system call.
    bool poll_interrupt() override {
        if (tstate.suspended)
            return false;
        struct pollfd p {STDIN_FILENO, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
            return false;
        bool interrupt = false;
        for (;;) {
            wint_t ch = 0;
            int kind = wget_wch(tstate.input, &ch);
            if (kind == ERR)
                break;
            int code = key_code(kind, ch);
            if (code == KEY_CTRL_C) {
                interrupt = true;
                break;
            }
            if (code != 0)
                tstate.typed_ahead.push_back(code);
        }
        return interrupt;
    }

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
    void leave() override {
        suspend();
        if (tstate.left)
            return;
        tstate.left = true;
        std::string out = capability_text(exit_attribute_mode);
        if (signal_lowkey_used)
            out.append(lowkey_reset, lowkey_reset_length);
        if (tstate.last && tstate.last->too_small) {
            out += capability_text(clear_screen);  // the size message goes
        } else if (tstate.foreign) {
            out += bottom_line();  // raw text the model does not know stays
        } else if (tstate.last && tstate.presented) {
            out += prompt_line(*tstate.last);
        }
        write_all(out);
    }

    // The screen stays as it is; the cursor goes back to where the model has
    // it, so that a message on standard error is written there.
    void suspend() override {
        if (tstate.suspended)
            return;
        if (signal_block_shown) {
            write_all(OWN_CURSOR);
            signal_block_shown = 0;
        }
        endwin();
        if (tstate.last && tstate.presented) {
            const char *move = tiparm(cursor_address, tstate.last->cursor_row, tstate.last->cursor_column);
            if (move)
                write_all(capability_text(move));
        }
        signal_restore = 0;
        tstate.suspended = true;
    }

    void resume() override {
        if (!tstate.suspended)
            return;
        reset_prog_mode();
        // ncurses switches to the alternate screen again as it resumes: let
        // it, then switch back; the next present redraws everything.
        doupdate();
        write_all(tstate.leave_alternate);
        signal_restore = 1;
        tstate.suspended = false;
        tstate.foreign = true;
    }
};

TermConsole terminal;

// A process that ends without console_leave still gives the terminal back.
void leave_at_exit() {
    if (!tstate.suspended && tstate.last)
        terminal.present(*tstate.last);
    terminal.leave();
}

}  // namespace

Console *terminal_console(bool report) {
    static bool started = false;
    if (started)
        return &terminal;
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        static const char message[] =
            "install: the installer needs a terminal: standard input and output must be a terminal\r\n";
        if (report)
            (void)!::write(STDERR_FILENO, message, sizeof message - 1);
        return nullptr;
    }
    ::tcgetattr(STDIN_FILENO, &saved_termios);
    const char *name = std::getenv("TERM");
    std::string type = std::string("install: cannot use the terminal type \"") + (name ? name : "") + "\"";
    // The screen model's sizes are 16-bit; curses refuses such a terminal
    // as if its type were unknown.
    struct winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && (size.ws_row > MAX_SIZE || size.ws_col > MAX_SIZE)) {
        std::string message = "install: the terminal is too large (" + std::to_string(size.ws_col) + "x" +
                              std::to_string(size.ws_row) + "); the installer can use at most " +
                              std::to_string(MAX_SIZE) + " columns and rows\r\n";
        if (report)
            write_handle(STDERR_FILENO, message);
        return nullptr;
    }
    install_resize_handler();  // before curses, which then leaves SIGWINCH alone
    SCREEN *scr = newterm(nullptr, stdout, stdin);
    if (!scr) {
        if (report)
            write_handle(STDERR_FILENO, type + "\r\n");
        return nullptr;
    }
    // A terminal that cannot place the cursor would get every row on one
    // line.
    if (!cursor_address || cursor_address == reinterpret_cast<char *>(-1)) {
        endwin();
        delscreen(scr);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
        if (report)
            write_handle(STDERR_FILENO, type + ": it cannot move the cursor\r\n");
        return nullptr;
    }
    started = true;
    raw();
    noecho();
    nonl();
    set_escdelay(25);
    tstate.input = newpad(1, 1);
    keypad(tstate.input, TRUE);
    nodelay(tstate.input, TRUE);  // the wait is read_raw_key's own poll
    leaveok(stdscr, FALSE);
    define_extra_keys();
    def_prog_mode();
    // No alternate screen, so that the last screen stays after the end:
    // newterm has switched to it (curs_set sends that out), so switch back.
    // ncurses's own switch back at endwin then only moves the cursor.
    curs_set(1);
    tstate.leave_alternate = capability_text(exit_ca_mode);
    write_all(tstate.leave_alternate);

    tstate.color_count = tigetnum("colors");
    const char *ss = tigetstr("Ss");
    tstate.shape_supported = (ss && ss != reinterpret_cast<const char *>(-1)) ||
                           (name && std::strncmp(name, "xterm", 5) == 0);
    build_glyphs();
    install_signal_handlers();
    signal_restore = 1;
    std::atexit(leave_at_exit);
    return &terminal;
}
