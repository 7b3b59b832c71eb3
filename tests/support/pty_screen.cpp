/*
 * Runs a program on a pseudo-terminal and keeps a libvterm emulator in step with what the program
 * writes. start forks the child onto the slave side. pump reads the master side, and feed passes
 * each chunk to both the raw log and the emulator, so row, cell and cursor queries reflect only
 * what has been pumped so far. The waits are loops of short pumps against a steady-clock deadline.
 * Replies and cursor properties come back through PtyScreenCallbacks, which reach the object
 * through the user pointer set at construction.
 */
#include "support/pty_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// Encodes one code point from a cell as UTF-8. For example, 0xE9 takes the two-byte branch: 0xC0|3
// and 0x80|0x29 give 0xC3 0xA9.
std::string utf8(uint32_t ch) {
    std::string out;
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
    return out;
}

// Returns -1 for the terminal's default colour, the palette index for an indexed colour, and -2
// for anything else, such as RGB.
int color_index(const VTermColor &color, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
        return -1;
    if (VTERM_COLOR_IS_INDEXED(&color))
        return color.indexed.idx;
    return -2;
}

long now_ms() {
    using namespace std::chrono;
    // The steady clock is used so that changes to the wall clock do not move any deadline.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct PtyScreenCallbacks {
    // Records the cursor properties the program sets; any other property is ignored.
    static int settermprop(VTermProp prop, VTermValue *val, void *user) {
        auto *self = static_cast<PtyScreen *>(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE: self->cursor_visible_ = val->boolean; break;
        case VTERM_PROP_CURSORBLINK: self->cursor_blink_ = val->boolean; break;
        case VTERM_PROP_CURSORSHAPE: self->cursor_shape_ = val->number; break;
        default: break;
        }
        return 1;
    }
    // The emulator's answers to the program's queries go back as input.
    static void output(const char *bytes, size_t len, void *user) {
        auto *self = static_cast<PtyScreen *>(user);
        // Before start, master_ is -1 and the reply is dropped. The (void)! discards the write
        // result.
        if (self->master_ >= 0)
            (void)!::write(self->master_, bytes, len);
    }
};

// Only settermprop is given; every other screen callback stays null.
static const VTermScreenCallbacks SCREEN_CALLBACKS = {
    nullptr, nullptr, nullptr, PtyScreenCallbacks::settermprop, nullptr, nullptr, nullptr, nullptr,
};

PtyScreen::PtyScreen(int rows, int columns) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    // UTF-8 mode is needed so that multibyte output decodes into single cells.
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, PtyScreenCallbacks::output, this);
    vs_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(vs_, 1);
    vterm_screen_set_callbacks(vs_, &SCREEN_CALLBACKS, this);
    vterm_screen_reset(vs_, 1);
}

// The kill is followed by waitpid so that the child is reaped and no zombie is left. The pty
// descriptors are closed before the emulator is freed.
PtyScreen::~PtyScreen() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    vterm_free(vt_);
}

bool PtyScreen::start(const std::vector<std::string> &argv,
                      const std::vector<std::pair<std::string, std::string>> &env,
                      const std::string &cwd, const std::vector<std::string> &unset) {
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows_);
    ws.ws_col = static_cast<unsigned short>(columns_);
    // The size is set when the pty is made, so the program sees rows x columns from its very first
    // query.
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0)
        return false;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::tcgetattr(slave_, &initial_termios_);
    pid_ = ::fork();
    // On a failed fork the pty stays open; the destructor closes it.
    if (pid_ < 0)
        return false;
    // setsid together with TIOCSCTTY makes the slave the child's controlling terminal, so a sent
    // "\x03" raises SIGINT and resize delivers SIGWINCH.
    if (pid_ == 0) {
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        ::dup2(slave_, 0);
        ::dup2(slave_, 1);
        ::dup2(slave_, 2);
        if (slave_ > 2)
            ::close(slave_);
        ::close(master_);
        // Exit codes 126 (chdir failed) and 127 (execv failed) reach wait_exit as ordinary exits.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("LANG", "C.UTF-8", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_CTYPE");
        ::unsetenv("NO_COLOR");
        // The env variables are applied after the fixed settings, so a test can override TERM or
        // LANG; unset runs last, so removal wins over both.
        for (const auto &[name, value] : env)
            ::setenv(name.c_str(), value.c_str(), 1);
        for (const auto &name : unset)
            ::unsetenv(name.c_str());
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return true;
}

void PtyScreen::feed(const char *bytes, std::size_t n) {
    output_.append(bytes, n);
    vterm_input_write(vt_, bytes, n);
}

// Before start, master_ is -1 and only the emulator changes size.
void PtyScreen::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vt_, rows, columns);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    if (master_ >= 0)
        ::ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyScreen::send(const std::string &bytes) {
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    // Loops over short writes, and gives up without a word on an error or a zero-byte write.
    while (left > 0) {
        ssize_t n = ::write(master_, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The deadline is fixed at entry. Once it has passed, poll waits 0 ms, so pump still drains
// whatever is already buffered and returns at the first empty poll.
void PtyScreen::pump(int timeout_ms) {
    long deadline = now_ms() + timeout_ms;
    for (;;) {
        long left = deadline - now_ms();
        struct pollfd p {master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) <= 0 || !(p.revents & POLLIN))
            return;
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0)
            return;
        feed(buf, static_cast<std::size_t>(n));
    }
}

// The predicate is checked before the first pump, so a condition that already holds returns at
// once.
bool PtyScreen::wait_until(const std::function<bool()> &pred, int timeout_ms) {
    long deadline = now_ms() + timeout_ms;
    for (;;) {
        if (pred())
            return true;
        if (now_ms() >= deadline)
            return false;
        pump(20);
    }
}

bool PtyScreen::wait_for_text(const std::string &text, int timeout_ms) {
    return wait_until([&] { return contains(text); }, timeout_ms);
}

// After each pump, waitpid runs with WNOHANG. The status is kept and exited_ is set, so a later
// call skips the loop and returns the same result.
int PtyScreen::wait_exit(int timeout_ms) {
    long deadline = now_ms() + timeout_ms;
    while (!exited_) {
        pump(20);
        if (::waitpid(pid_, &status_, WNOHANG) == pid_)
            exited_ = true;
        else if (now_ms() >= deadline)
            return -1;
    }
    pump(50);  // what it wrote last
    if (WIFEXITED(status_))
        return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_))
        return 128 + WTERMSIG(status_);
    return -1;
}

void PtyScreen::kill_program(int sig) {
    // The running check keeps a child that has already been reaped from being signalled.
    if (running())
        ::kill(pid_, sig);
}

PtyCell PtyScreen::cell(int r, int c) const {
    VTermScreenCell vc;
    PtyCell out;
    // A position outside the screen gives the default cell: empty text and default colours.
    if (!vterm_screen_get_cell(vs_, VTermPos{r, c}, &vc))
        return out;
    // A cell's chars end at the first 0 or after VTERM_MAX_CHARS_PER_CELL; combining characters
    // follow the base character.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i] != 0; ++i)
        out.text += utf8(vc.chars[i]);
    out.fg = color_index(vc.fg, true);
    out.bg = color_index(vc.bg, false);
    out.bold = vc.attrs.bold;
    out.reverse = vc.attrs.reverse;
    return out;
}

std::string PtyScreen::row(int r) const {
    std::string text;
    for (int c = 0; c < columns_; ++c) {
        std::string ch = cell(r, c).text;
        // Empty cells count as blanks, so a row the program never wrote and a row of written
        // spaces both come out as "".
        text += ch.empty() ? " " : ch;
    }
    std::size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string PtyScreen::screen_text() const {
    std::string text;
    // Blank rows stay in as empty lines and no '\n' follows the last row: 25 rows give 24
    // newlines.
    for (int r = 0; r < rows_; ++r)
        text += row(r) + (r + 1 < rows_ ? "\n" : "");
    return text;
}

bool PtyScreen::contains(const std::string &text) const {
    // Text that spans rows only matches across a '\n', after the earlier row's trailing blanks
    // have been dropped.
    return screen_text().find(text) != std::string::npos;
}

int PtyScreen::cursor_row() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row;
}

int PtyScreen::cursor_column() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col;
}

// Reads the modes from the slave side that the parent keeps; if tcgetattr fails, the zeroed struct
// is returned.
struct termios PtyScreen::termios_now() const {
    struct termios t {};
    ::tcgetattr(slave_, &t);
    return t;
}

bool PtyScreen::terminal_restored() const {
    struct termios now = termios_now();
    const struct termios &was = initial_termios_;
    // Only these bits are compared; speeds and control characters are ignored. For example, a
    // program that clears ECHO and ICANON for raw keys and never sets them back fails the lflag
    // check.
    const tcflag_t lflags = ECHO | ICANON | ISIG | IEXTEN;
    const tcflag_t iflags = ICRNL | IXON;
    const tcflag_t oflags = OPOST | ONLCR;
    return (now.c_lflag & lflags) == (was.c_lflag & lflags) &&
           (now.c_iflag & iflags) == (was.c_iflag & iflags) &&
           (now.c_oflag & oflags) == (was.c_oflag & oflags);
}
