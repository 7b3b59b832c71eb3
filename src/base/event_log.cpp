// The event log. Lines are formatted by hand from clock_gettime and an
// offset to UTC kept from the last ordinary event, so that the signal
// handlers can write a line with the same time stamp as any other.
#include "base/event_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/messages.h"
#include "base/signals.h"

namespace {

struct EventLog {
    int fd = -1;
    long utc_offset = 0;  // seconds east of UTC, as localtime last gave it
};
EventLog event_log_state;

// Appends the decimal digits of value, zero-padded to width, at out.
char *put_number(char *out, long value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    while (n < width)
        digits[n++] = '0';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

// "2026-12-12T20:32:28+01:00 " for now in the kept offset; gives the length.
// Only clock_gettime and arithmetic: async-signal-safe.
std::size_t format_time(char *out, long offset) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    long t = static_cast<long>(ts.tv_sec) + offset;
    long days = t / 86400, secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    long z = days + 719468;
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    long day = doy - (153 * mp + 2) / 5 + 1;
    long month = mp < 10 ? mp + 3 : mp - 9;
    long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char *p = out;
    p = put_number(p, year, 4);
    *p++ = '-';
    p = put_number(p, month, 2);
    *p++ = '-';
    p = put_number(p, day, 2);
    *p++ = 'T';
    p = put_number(p, secs / 3600, 2);
    *p++ = ':';
    p = put_number(p, secs / 60 % 60, 2);
    *p++ = ':';
    p = put_number(p, secs % 60, 2);
    long off = offset < 0 ? -offset : offset;
    *p++ = offset < 0 ? '-' : '+';
    p = put_number(p, off / 3600, 2);
    *p++ = ':';
    p = put_number(p, off / 60 % 60, 2);
    *p++ = ' ';
    return static_cast<std::size_t>(p - out);
}

// Appends text so that the log holds no control byte and every byte given
// can be told from it: a backslash as \\, a line feed, carriage return and
// tab as \n, \r and \t, any other byte below 0x20, DEL and the C1
// controls as UTF-8 writes them (0xC2 0x80 to 0x9F) as \xhh. A terminal
// showing the log then acts on none of them.
void append_escaped(std::string &line, std::string_view text) {
    static const char HEX[] = "0123456789abcdef";
    auto hex = [&line](unsigned char byte) {
        line += "\\x";
        line += HEX[byte >> 4];
        line += HEX[byte & 0xF];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (ch == '\\') {
            line += "\\\\";
        } else if (ch == '\n') {
            line += "\\n";
        } else if (ch == '\r') {
            line += "\\r";
        } else if (ch == '\t') {
            line += "\\t";
        } else if (ch < 0x20 || ch == 0x7F) {
            hex(ch);
        } else if (ch == 0xC2 && next >= 0x80 && next <= 0x9F) {
            hex(ch);
            hex(next);
            ++i;
        } else {
            line += static_cast<char>(ch);
        }
    }
}

void refresh_offset() {
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local))
        event_log_state.utc_offset = local.tm_gmtoff;
}

void on_signal(int sig) {
    event_log_signal(sig);
    die_of_signal(sig);
}

}  // namespace

bool event_log_open(const std::string &path) {
    int fd;
    while ((fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644)) < 0 &&
           errno == EINTR) {
    }
    if (fd < 0)
        return false;
    event_log_open_handle(fd);
    return true;
}

void event_log_open_handle(int fd) {
    event_log_close();
    event_log_state.fd = fd;
    refresh_offset();
}

void event_log_close() {
    if (event_log_state.fd >= 0)
        ::close(event_log_state.fd);
    event_log_state = EventLog{};
}

bool event_log_is_open() { return event_log_state.fd >= 0; }

void event_log(std::string_view text) {
    if (event_log_state.fd < 0)
        return;
    refresh_offset();
    char stamp[64];
    std::string line(stamp, format_time(stamp, event_log_state.utc_offset));
    append_escaped(line, text);
    line += '\n';
    // One write per line: with O_APPEND the line lands whole.
    write_handle(event_log_state.fd, line);
}

void event_log_signal(int sig) {
    if (event_log_state.fd < 0)
        return;
    char line[128];
    std::size_t n = format_time(line, event_log_state.utc_offset);
    const char *name = sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : sig == SIGINT ? "SIGINT"
                     : sig == SIGQUIT ? "SIGQUIT" : "signal";
    static const char prefix[] = "end signal ";
    std::memcpy(line + n, prefix, sizeof prefix - 1);
    n += sizeof prefix - 1;
    n = static_cast<std::size_t>(put_number(line + n, sig, 1) - line);
    line[n++] = ' ';
    line[n++] = '(';
    std::size_t len = std::strlen(name);
    std::memcpy(line + n, name, len);
    n += len;
    line[n++] = ')';
    line[n++] = '\n';
    write_handle(event_log_state.fd, std::string_view(line, n));
}

void event_log_signal_text(std::string_view text) {
    if (event_log_state.fd < 0)
        return;
    char line[256];
    std::size_t n = format_time(line, event_log_state.utc_offset);
    std::size_t length = std::min(text.size(), sizeof line - n - 1);
    std::memcpy(line + n, text.data(), length);
    n += length;
    line[n++] = '\n';
    write_handle(event_log_state.fd, std::string_view(line, n));
}

void event_log_catch_signals() {
    catch_fatal_signals(on_signal);
}
