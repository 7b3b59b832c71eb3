// The message formatter and the writes to handles.
#include "base/messages.h"

#include <unistd.h>

#include <cerrno>

// Appends value's decimal digits, most significant first, without padding.
static void put_decimal(std::string &out, unsigned long value) {
    if (value / 10 != 0)
        put_decimal(out, value / 10);
    out.push_back(static_cast<char>('0' + value % 10));
}

// The result has no length limit: no message is ever cut. A conversion
// without an argument left gives nothing, so a format with too few
// arguments shows their places empty.
std::string format_core(bool to_handle, const char *format, FormatArgs args) {
    std::string out;
    const FormatArg *arg = args.begin();
    auto next_arg = [&]() -> const FormatArg * { return arg != args.end() ? arg++ : nullptr; };
    for (const char *p = format; *p; ++p) {
        char ch = *p;
        if (ch == '%') {
            char conv = *++p;
            if (conv == '\0')  // a lone % at the very end
                break;
            const FormatArg *a;
            switch (conv) {
            case 'c':
                if ((a = next_arg()))
                    out.push_back(static_cast<char>(a->number & 0xFF));
                break;
            case 'd':
                if ((a = next_arg())) {
                    long n = a->number;
                    if (n < 0)
                        out.push_back('-');
                    put_decimal(out, n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n));
                }
                break;
            case 's':
                if ((a = next_arg()))
                    out.append(a->text);
                break;
            default:  // %% and unknown conversions stand for the character itself
                out.push_back(conv);
                break;
            }
            continue;
        }
        if (ch == '\n' && to_handle)
            out.push_back('\r');
        out.push_back(ch);
    }
    return out;
}

std::string format_to_buffer(const char *format, FormatArgs args) { return format_core(false, format, args); }

void write_handle(int fd, std::string_view bytes) {
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // a failed message write is not noticed
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void format_to_handle(int fd, const char *format, FormatArgs args) {
    write_handle(fd, format_core(true, format, args));
}

void format_to_stdout(const char *format, FormatArgs args) { format_to_handle(1, format, args); }
