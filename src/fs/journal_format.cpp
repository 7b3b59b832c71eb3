// The journal's text: records to lines and back, and reading a journal's
// file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fs/journal.h"

namespace {

// The record kinds' names, in the order of JournalKind.
const char *const KIND_NAMES[] = {"dirtimes", "mkdir", "mkdir-failed", "temp", "create", "replace",
                                  "delete", "exec", "exec-end", "end", "undone", "uninstalled"};
static_assert(sizeof KIND_NAMES / sizeof KIND_NAMES[0] == JR_KIND_COUNT, "one name per JournalKind");

// The fields after the kind, for each kind.
const int FIELD_COUNTS[] = {3, 1, 1, 1, 7, 8, 6, 2, 1, 1, 0, 0};
static_assert(sizeof FIELD_COUNTS / sizeof FIELD_COUNTS[0] == JR_KIND_COUNT, "one count per JournalKind");

const char HEX[] = "0123456789abcdef";

std::string time_text(const struct timespec &t) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld.%09ld", static_cast<long long>(t.tv_sec), static_cast<long>(t.tv_nsec));
    return buffer;
}

// "-" stands for an empty field: no path is "-", since every path is absolute.
std::string optional_field(const std::string &value) { return value.empty() ? "-" : journal_escape(value); }

bool parse_unsigned(const std::string &text, unsigned long long &value, int base = 10) {
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, base);
    return errno == 0 && *end == '\0';
}

bool parse_time(const std::string &text, struct timespec &t) {
    std::size_t dot = text.find('.');
    if (dot == std::string::npos || text.size() - dot - 1 != 9)
        return false;
    std::string seconds = text.substr(0, dot);
    bool negative = !seconds.empty() && seconds[0] == '-';
    unsigned long long whole = 0, nanos = 0;
    if (!parse_unsigned(negative ? seconds.substr(1) : seconds, whole) || !parse_unsigned(text.substr(dot + 1), nanos))
        return false;
    t.tv_sec = negative ? -static_cast<time_t>(whole) : static_cast<time_t>(whole);
    t.tv_nsec = static_cast<long>(nanos);
    return true;
}

bool parse_identity(const std::string &text, unsigned long long &device, unsigned long long &inode) {
    std::size_t colon = text.find(':');
    return colon != std::string::npos && parse_unsigned(text.substr(0, colon), device) &&
           parse_unsigned(text.substr(colon + 1), inode);
}

bool parse_optional(const std::string &field, std::string &value) {
    if (field == "-") {
        value.clear();
        return true;
    }
    value = field;
    return !value.empty();
}

bool absolute(const std::string &path) { return !path.empty() && path[0] == '/'; }

// The fields shared by create, replace and delete: path, size, mode, time,
// identity.
bool parse_file_fields(const std::vector<std::string> &f, JournalRecord &r) {
    unsigned long long mode = 0;
    r.path = f[1];
    if (!absolute(r.path) || !parse_unsigned(f[2], r.size) || !parse_unsigned(f[3], mode, 8) || mode > 07777)
        return false;
    r.mode = static_cast<unsigned>(mode);
    return parse_time(f[4], r.mtime) && parse_identity(f[5], r.device, r.inode);
}

// Splits a line into its fields, unescaped; false on a bad escape.
bool split_fields(std::string_view line, std::vector<std::string> &fields) {
    fields.clear();
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        std::string field;
        if (!journal_unescape(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start),
                              field))
            return false;
        fields.push_back(std::move(field));
        if (tab == std::string_view::npos)
            return true;
        start = tab + 1;
    }
}

bool parse_record(std::string_view line, JournalRecord &r) {
    std::vector<std::string> f;
    if (!split_fields(line, f))
        return false;
    int kind = 0;
    while (kind < JR_KIND_COUNT && f[0] != KIND_NAMES[kind])
        ++kind;
    if (kind == JR_KIND_COUNT || static_cast<int>(f.size()) != FIELD_COUNTS[kind] + 1)
        return false;
    r = JournalRecord{};
    r.kind = static_cast<JournalKind>(kind);
    switch (r.kind) {
    case JR_DIRTIMES:
        r.path = f[1];
        return absolute(r.path) && parse_time(f[2], r.atime) && parse_time(f[3], r.mtime);
    case JR_MKDIR:
    case JR_MKDIR_FAILED:
    case JR_TEMP:
        r.path = f[1];
        return absolute(r.path);
    case JR_CREATE:
    case JR_REPLACE:
        if (!parse_file_fields(f, r) || !parse_optional(f[6], r.sha256) || !parse_optional(f[7], r.temp))
            return false;
        return r.kind == JR_CREATE || (parse_optional(f[8], r.keep) && absolute(r.keep));
    case JR_DELETE:
        return parse_file_fields(f, r) && parse_optional(f[6], r.keep) && absolute(r.keep);
    case JR_EXEC:
        r.path = f[1];
        r.text = f[2];
        return true;
    case JR_EXEC_END:
    case JR_END:
        r.text = f[1];
        return true;
    default:
        return true;
    }
}

}  // namespace

std::string journal_escape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (char ch : field) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 || c == 0x7F)
            out += {'\\', 'x', HEX[c >> 4], HEX[c & 0xF]};
        else
            out += ch;
    }
    return out;
}

bool journal_unescape(std::string_view field, std::string &out) {
    out.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c < 0x20 || c == 0x7F)
            return false;  // a control byte is always escaped
        if (c != '\\') {
            out += field[i];
            continue;
        }
        if (++i == field.size())
            return false;
        switch (field[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'x': {
            if (i + 2 >= field.size())
                return false;
            auto digit = [](char h) -> int {
                if (h >= '0' && h <= '9')
                    return h - '0';
                if (h >= 'a' && h <= 'f')
                    return h - 'a' + 10;
                return -1;
            };
            int high = digit(field[i + 1]), low = digit(field[i + 2]);
            if (high < 0 || low < 0)
                return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

std::string journal_format(const JournalRecord &r) {
    std::string line = KIND_NAMES[r.kind];
    auto field = [&line](const std::string &text) {
        line += '\t';
        line += text;
    };
    auto file_fields = [&]() {
        field(journal_escape(r.path));
        field(std::to_string(r.size));
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", r.mode & 07777);
        field(mode);
        field(time_text(r.mtime));
        field(std::to_string(r.device) + ":" + std::to_string(r.inode));
    };
    switch (r.kind) {
    case JR_DIRTIMES:
        field(journal_escape(r.path));
        field(time_text(r.atime));
        field(time_text(r.mtime));
        break;
    case JR_MKDIR:
    case JR_MKDIR_FAILED:
    case JR_TEMP:
        field(journal_escape(r.path));
        break;
    case JR_CREATE:
    case JR_REPLACE:
        file_fields();
        field(optional_field(r.sha256));
        field(optional_field(r.temp));
        if (r.kind == JR_REPLACE)
            field(optional_field(r.keep));
        break;
    case JR_DELETE:
        file_fields();
        field(optional_field(r.keep));
        break;
    case JR_EXEC:
        field(journal_escape(r.path));
        field(journal_escape(r.text));
        break;
    case JR_EXEC_END:
    case JR_END:
        field(journal_escape(r.text));
        break;
    default:
        break;
    }
    line += '\n';
    return line;
}

std::string journal_format_header(const struct timespec &start, const std::string &start_text,
                                  const std::string &script) {
    std::string line = JOURNAL_MAGIC;
    for (const std::string &field :
         {std::to_string(JOURNAL_VERSION), time_text(start), journal_escape(start_text), journal_escape(script)}) {
        line += '\t';
        line += field;
    }
    line += '\n';
    return line;
}

bool journal_parse(std::string_view text, Journal &journal) {
    journal = Journal{};
    std::size_t end = text.find('\n');
    std::vector<std::string> head;
    if (end == std::string_view::npos || !split_fields(text.substr(0, end), head) || head.size() != 5 ||
        head[0] != JOURNAL_MAGIC || head[1] != std::to_string(JOURNAL_VERSION) || !parse_time(head[2], journal.start))
        return false;
    journal.start_text = head[3];
    journal.script = head[4];
    int line_number = 1;
    for (std::size_t start = end + 1; start < text.size(); start = end + 1) {
        ++line_number;
        end = text.find('\n', start);
        JournalRecord record;
        // A line without its end was cut short: it never happened.
        if (end == std::string_view::npos || !parse_record(text.substr(start, end - start), record)) {
            journal.bad_line = line_number;
            journal.damaged = end != std::string_view::npos && text.find('\n', end + 1) != std::string_view::npos;
            break;
        }
        switch (record.kind) {
        case JR_MKDIR_FAILED:
            // The mkdir it follows made nothing.
            for (auto it = journal.records.rbegin(); it != journal.records.rend(); ++it) {
                if (it->kind == JR_MKDIR && it->path == record.path) {
                    it->cancelled = true;
                    break;
                }
            }
            break;
        case JR_END:
            journal.end = record.text;
            break;
        case JR_UNDONE:
            journal.undone = true;
            break;
        case JR_UNINSTALLED:
            journal.uninstalled = true;
            break;
        default:
            break;
        }
        journal.records.push_back(std::move(record));
    }
    return true;
}

int journal_load(const std::string &path, Journal &journal, int *lock) {
    int fd = ::open(path.c_str(), (lock ? O_RDWR | O_APPEND : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && lock && errno == EACCES)
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -errno;
    if (lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        return -(error == EWOULDBLOCK ? EWOULDBLOCK : error);
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return -error;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!journal_parse(text, journal)) {
        ::close(fd);
        return -EBADMSG;
    }
    if (lock)
        *lock = fd;
    else
        ::close(fd);
    return 0;
}

int journal_append(int handle, const JournalRecord &record) {
    std::string line = journal_format(record);
    ssize_t n;
    while ((n = ::write(handle, line.data(), line.size())) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return -errno;
    return static_cast<std::size_t>(n) == line.size() ? 0 : -ENOSPC;
}
