// The plain line mode's device: the screen model is kept in memory at the
// PC's 25 x 80 and never drawn (a script's widths and pages are those of
// the PC wherever it runs); what the statements show goes out as lines,
// and answers come in as lines.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <langinfo.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <string>

#include "base/event_log.h"
#include "base/messages.h"
#include "base/signals.h"
#include "console/console.h"
#include "console/cp437.h"
#include "console/fatal.h"
#include "console/key_codes.h"
#include "console/plain_io.h"
#include "console/screen.h"
#include "console/text.h"
#include "fs/fs.h"

int plain_input_fd = STDIN_FILENO;

namespace {

struct PlainIo {
    bool line_open = false;  // the last text written did not end its line
    std::string read_ahead;  // input read past the line last given
    bool input_ended = false;
    bool cutting = false;    // dropping the rest of a line that was too long
};
PlainIo plain_io;

// Ctrl-C on the terminal: the handler tells the line read and the copy's
// look for it through a pipe, so that a read that has just begun wakes too.
int interrupt_pipe[2] = {-1, -1};

void on_interrupt(int) {
    int saved = errno;
    (void)!::write(interrupt_pipe[1], "i", 1);
    errno = saved;
}

// Whether Ctrl-C was typed since the last look; the look uses it up.
bool take_interrupt() {
    char drain[16];
    bool typed = false;
    while (interrupt_pipe[0] >= 0 && ::read(interrupt_pipe[0], drain, sizeof drain) > 0)
        typed = true;
    return typed;
}

// SIGTERM, SIGHUP, SIGQUIT (and SIGINT when Ctrl-C does not stop): the
// file being written is removed first, a running command given the signal,
// the journal ended (the run undone under --rollback, and said so), the
// signal logged; then the process dies of it. A second signal meanwhile
// waits (catch_fatal_signals holds them all).
void on_fatal_signal(int sig) {
    report_unfinished_run(fs_on_fatal_signal(sig).rolled_back);
    event_log_signal(sig);
    die_of_signal(sig);
}

void install_signal_handlers(bool ctrl_c_stops) {
    catch_fatal_signals(on_fatal_signal);
    if (!ctrl_c_stops || (interrupt_pipe[0] < 0 && ::pipe2(interrupt_pipe, O_NONBLOCK | O_CLOEXEC) != 0))
        return;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

struct PlainConsole : Console {
    void query_mode(int &rows, int &columns, bool &color) override {
        rows = 25;
        columns = 80;
        color = false;
    }
    void present(const ScreenState &) override {}
    // The statements never ask the plain console for a key: their plain
    // front reads lines. Should one ask, it goes on as after Enter.
    int read_raw_key() override { return KEY_RETURN; }
    // No terminal to be too small.
    void show_message(std::string_view) override {}
    bool poll_interrupt() override { return take_interrupt(); }
    int get_cursor_shape() override { return NORMAL_CURSOR_SHAPE; }
    void set_cursor_shape(int) override {}
    // Raw bytes are meant for a full-screen terminal; the plain front
    // writes what they hold for a reader.
    void write_raw(std::string_view) override {}
    void suspend() override { plain_end_line(); }
    void resume() override {}
    // Whatever comes after (a message, the shell's prompt) starts a line.
    void leave(bool) override { plain_end_line(); }
};

// Text (in screen.encoding) as the screen shows it, in the locale's
// character set: UTF-8 where the locale reads UTF-8; elsewhere each
// character the locale can write, and '?' for the others, as the terminal
// console shows them.
std::string in_locale(std::string_view text) {
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        return text_to_utf8(text, screen.encoding);
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        TextChar c = text_char(text, at, screen.encoding);
        char32_t ch = c.ch < 0x20 || c.ch == 0x7F ? cp437_to_unicode(static_cast<unsigned char>(c.ch)) : c.ch;
        char buf[MB_LEN_MAX];
        std::mbstate_t state{};
        std::size_t length = ch < 0x80 ? 0 : std::wcrtomb(buf, static_cast<wchar_t>(ch), &state);
        if (ch < 0x80)
            out += static_cast<char>(ch);
        else if (length == static_cast<std::size_t>(-1))
            out += '?';
        else
            out.append(buf, length);
        at += c.length;
    }
    return out;
}

// A line's text without its trailing blanks (NUL shows as one).
std::string_view without_trailing_blanks(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\0'))
        --end;
    return line.substr(0, end);
}

}  // namespace

void plain_io_reset() { plain_io = PlainIo{}; }

void plain_write_lines(std::string_view text) {
    std::string out = plain_io.line_open ? "\n" : "";
    plain_io.line_open = false;
    for (;;) {
        std::size_t newline = text.find('\n');
        out += in_locale(without_trailing_blanks(text.substr(0, newline)));
        out += '\n';
        if (newline == std::string_view::npos)
            break;
        text.remove_prefix(newline + 1);
    }
    write_handle(STDOUT_FILENO, out);
}

void plain_write_partial(std::string_view text) {
    write_handle(STDOUT_FILENO, in_locale(text));
    plain_io.line_open = true;
}

void plain_end_line() {
    if (plain_io.line_open)
        write_handle(STDOUT_FILENO, "\n");
    plain_io.line_open = false;
}

void plain_line_ended() { plain_io.line_open = false; }

// Takes a complete line from what was read ahead, if there is one.
static bool take_line(std::string &line) {
    std::string &ahead = plain_io.read_ahead;
    std::size_t newline = ahead.find('\n');
    if (newline == std::string::npos && !(plain_io.input_ended && !ahead.empty()))
        return false;
    line = ahead.substr(0, newline);
    ahead.erase(0, newline == std::string::npos ? ahead.size() : newline + 1);
    if (line.size() > PLAIN_LINE_MAX)
        line.resize(PLAIN_LINE_MAX);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

LineRead plain_read_line(std::string &line) {
    for (;;) {
        if (take_line(line))
            return LINE_READ;
        if (plain_io.input_ended)
            return LINE_END;
        struct pollfd p[2] = {{plain_input_fd, POLLIN, 0}, {interrupt_pipe[0], POLLIN, 0}};
        int ready = ::poll(p, interrupt_pipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0 && (p[1].revents & POLLIN) && take_interrupt())
            return LINE_INTERRUPTED;
        if (ready < 0 || (p[0].revents & POLLNVAL)) {
            plain_io.input_ended = true;
            continue;
        }
        char buffer[4096];
        ssize_t got = ::read(plain_input_fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {  // the end, or a terminal that has gone away
            plain_io.input_ended = true;
            plain_io.cutting = false;
            continue;
        }
        std::string_view piece(buffer, static_cast<std::size_t>(got));
        // The rest of an over-long line is dropped up to its end, so that
        // no input can pile up without bound.
        if (plain_io.cutting) {
            std::size_t newline = piece.find('\n');
            if (newline == std::string_view::npos)
                continue;
            piece.remove_prefix(newline + 1);
            plain_io.cutting = false;
        }
        plain_io.read_ahead.append(piece);
        std::string &ahead = plain_io.read_ahead;
        std::size_t newline = ahead.find('\n');
        if (newline == std::string::npos && ahead.size() > PLAIN_LINE_MAX) {
            ahead.resize(PLAIN_LINE_MAX);
            ahead += '\n';
            plain_io.cutting = true;
        }
    }
}

Console *plain_console(bool ctrl_c_stops) {
    static PlainConsole instance;
    instance = PlainConsole{};
    install_signal_handlers(ctrl_c_stops);
    return &instance;
}
