// The journal's text: records to lines and back, and reading a journal's
// file, once it is one that may be trusted.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fs/journal.h"

namespace {

// The record kinds' names, in the order of JournalKind.
const char *const KIND_NAMES[] = {"dirtimes", "mkdir", "mkdir-failed", "temp", "create", "replace",
                                  "delete", "exec", "exec-end", "end", "undone", "uninstalled",
                                  "placed", "kept", "cleaned", "root", "distribution", "settled", "superseded"};
// KIND_NAMES is indexed by JournalKind value. journal_format looks a name up directly and
// parse_record finds a kind by comparing names in order. A new kind needs its name here and its
// count in FIELD_COUNTS, both at the kind's position.
static_assert(sizeof KIND_NAMES / sizeof KIND_NAMES[0] == JR_KIND_COUNT, "one name per JournalKind");

// The fields after the kind, for each kind.
const int FIELD_COUNTS[] = {3, 1, 1, 1, 7, 8, 6, 2, 1, 1, 0, 0, 3, 6, 0, 1, 3, 6, 0};
// parse_record requires exactly this many fields plus the kind. A create line, for example, has 8
// fields: kind, path, size, mode, time, identity, sha256 and temp. A replace line adds keep for 9.
static_assert(sizeof FIELD_COUNTS / sizeof FIELD_COUNTS[0] == JR_KIND_COUNT, "one count per JournalKind");

// Lowercase only: journal_unescape accepts only lowercase hex digits after \x, so the two must
// agree.
const char HEX[] = "0123456789abcdef";

// Writes seconds, a dot and exactly nine digits of nanoseconds, e.g. {5, 7} gives "5.000000007",
// which parse_time requires. 48 bytes hold the widest long long with room to spare.
std::string time_text(const struct timespec &t) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld.%09ld", static_cast<long long>(t.tv_sec), static_cast<long>(t.tv_nsec));
    return buffer;
}

// "-" stands for an empty field: no path is "-", since every path is absolute.
std::string optional_field(const std::string &value) { return value.empty() ? "-" : journal_escape(value); }

// The first character must be a digit, so signs and leading spaces that strtoull would accept are
// refused; "-1" cannot wrap to a huge value. errno catches overflow and *end rejects trailing text
// such as "12a". With base 8, "0644" gives 420.
bool parse_unsigned(const std::string &text, unsigned long long &value, int base = 10) {
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, base);
    return errno == 0 && *end == '\0';
}

// Inverse of time_text: exactly nine digits after the first dot, and an optional minus on the
// seconds only. "-3.500000000" gives tv_sec -3 and tv_nsec 500000000.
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

// Reads "device:inode" as journal_format writes it, splitting at the first colon; a second colon
// makes the inode part fail to parse.
bool parse_identity(const std::string &text, unsigned long long &device, unsigned long long &inode) {
    std::size_t colon = text.find(':');
    return colon != std::string::npos && parse_unsigned(text.substr(0, colon), device) &&
           parse_unsigned(text.substr(colon + 1), inode);
}

// "-" becomes an empty value; an empty field is refused, since optional_field never writes one.
bool parse_optional(const std::string &field, std::string &value) {
    if (field == "-") {
        value.clear();
        return true;
    }
    value = field;
    return !value.empty();
}

// Only the leading slash is checked here; components and roots are checked later through
// paths_allowed.
bool absolute(const std::string &path) { return !path.empty() && path[0] == '/'; }

// The fields shared by create, replace and delete: path, size, mode, time,
// identity.
bool parse_file_fields(const std::vector<std::string> &f, JournalRecord &r) {
    // The caller has already matched the field count, so f[1] to f[5] exist. The mode is octal and
    // limited to 07777, the same mask journal_format writes with.
    unsigned long long mode = 0;
    r.path = f[1];
    if (!absolute(r.path) || !parse_unsigned(f[2], r.size) || !parse_unsigned(f[3], mode, 8) || mode > 07777)
        return false;
    r.mode = static_cast<unsigned>(mode);
    return parse_time(f[4], r.mtime) && parse_identity(f[5], r.device, r.inode);
}

// Splits a line into its fields, unescaped; false on a bad escape.
bool split_fields(std::string_view line, std::vector<std::string> &fields) {
    // n tabs give n+1 fields, and an empty line gives one empty field, so f[0] always exists. Tabs
    // inside a field are escaped as text, so each raw tab is a separator.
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

// Fields are taken by position after the kind. An unknown name, a wrong count or a bad field
// returns false, which JournalReader::take records as a bad line.
bool parse_record(std::string_view line, JournalRecord &r) {
    std::vector<std::string> f;
    if (!split_fields(line, f))
        return false;
    int kind = 0;
    while (kind < JR_KIND_COUNT && f[0] != KIND_NAMES[kind])
        ++kind;
    if (kind == JR_KIND_COUNT || static_cast<int>(f.size()) != FIELD_COUNTS[kind] + 1)
        return false;
    // Starts from an empty record so that temp, keep and the other fields a kind does not set stay
    // empty; paths_allowed skips empty temp and keep.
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
        // Create and replace share fields up to temp. Only replace has f[8], and it must be an
        // absolute keep path, so "-" there fails.
        if (!parse_file_fields(f, r) || !parse_optional(f[6], r.sha256) || !parse_optional(f[7], r.temp))
            return false;
        return r.kind == JR_CREATE || (parse_optional(f[8], r.keep) && absolute(r.keep));
    case JR_DELETE:
        // A delete must also name an absolute keep path.
        return parse_file_fields(f, r) && parse_optional(f[6], r.keep) && absolute(r.keep);
    case JR_ROOT:
        r.path = f[1];
        // Checked against "/" alone, so any clean absolute path passes; take skips the roots check
        // for this kind because it adds a root.
        return journal_path_allowed(r.path, {"/"});
    case JR_PLACED:
        r.path = f[1];
        return absolute(r.path) && parse_identity(f[2], r.device, r.inode) && parse_time(f[3], r.ctime);
    case JR_KEPT:
        r.path = f[1];
        return absolute(r.path) && parse_identity(f[2], r.kept.device, r.kept.inode) &&
               parse_unsigned(f[3], r.kept.size) && parse_time(f[4], r.kept.mtime) && parse_time(f[5], r.kept.ctime) &&
               parse_unsigned(f[6], r.kept.links);
    // The path and text of an exec are stored as they are; paths_allowed does not check exec
    // records.
    case JR_EXEC:
        r.path = f[1];
        r.text = f[2];
        return true;
    case JR_DISTRIBUTION:
        // An empty path is allowed here and later stored as drive_c; a non-empty one must be
        // absolute.
        return parse_optional(f[1], r.text) && parse_optional(f[2], r.path) && (r.path.empty() || absolute(r.path)) &&
               parse_optional(f[3], r.version);
    case JR_SETTLED:
        r.path = f[1];
        return absolute(r.path) && parse_identity(f[2], r.device, r.inode) && parse_unsigned(f[3], r.size) &&
               parse_time(f[4], r.mtime) && parse_time(f[5], r.ctime) && parse_optional(f[6], r.sha256);
    case JR_EXEC_END:
    case JR_END:
        r.text = f[1];
        return true;
    // The kinds with no fields reach here; the count check has already ensured the line is the
    // name alone.
    default:
        return true;
    }
}

}  // namespace

// Backslash, tab, newline and CR get letter escapes. Other control bytes and DEL become \x and two
// hex digits, e.g. 0x01 gives "\x01". Bytes from 0x80 pass through. The result never holds a raw
// tab or newline, so a field cannot split a line or its fields.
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

// Inverse of journal_escape. It rejects raw control bytes, a trailing backslash, unknown escape
// letters and uppercase hex. For example "a\x7f" gives 'a' followed by byte 0x7F.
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
            // i is at 'x' and the digits must be at i+1 and i+2, so "\x4" at the end fails.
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
            // Moves past the two digits; the loop's ++i then steps to the next byte.
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// Writes the kind name, then tab-separated fields in the order parse_record reads them, then a
// newline. Paths and text are escaped, and empty optional fields become "-".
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
        // At least four octal digits with the file type bits masked off: 0644 gives "0644" and
        // 04755 gives "4755".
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
    case JR_ROOT:
        field(journal_escape(r.path));
        break;
    case JR_CREATE:
    case JR_REPLACE:
        file_fields();
        field(optional_field(r.sha256));
        field(optional_field(r.temp));
        // This one field makes a replace line one longer than a create line.
        if (r.kind == JR_REPLACE)
            field(optional_field(r.keep));
        break;
    case JR_DELETE:
        file_fields();
        field(optional_field(r.keep));
        break;
    case JR_PLACED:
        field(journal_escape(r.path));
        field(std::to_string(r.device) + ":" + std::to_string(r.inode));
        field(time_text(r.ctime));
        break;
    case JR_KEPT:
        field(journal_escape(r.path));
        field(std::to_string(r.kept.device) + ":" + std::to_string(r.kept.inode));
        field(std::to_string(r.kept.size));
        field(time_text(r.kept.mtime));
        field(time_text(r.kept.ctime));
        field(std::to_string(r.kept.links));
        break;
    case JR_EXEC:
        field(journal_escape(r.path));
        field(journal_escape(r.text));
        break;
    case JR_DISTRIBUTION:
        field(optional_field(r.text));
        field(optional_field(r.path));
        field(optional_field(r.version));
        break;
    case JR_SETTLED:
        field(journal_escape(r.path));
        field(std::to_string(r.device) + ":" + std::to_string(r.inode));
        field(std::to_string(r.size));
        field(time_text(r.mtime));
        field(time_text(r.ctime));
        field(optional_field(r.sha256));
        break;
    case JR_EXEC_END:
    case JR_END:
        field(journal_escape(r.text));
        break;
    // Kinds without fields are written as the name alone.
    default:
        break;
    }
    line += '\n';
    return line;
}

// Writes the magic, version, start time, start text and script, then one field per root.
// take_header needs at least one root and refuses any root that is not a clean absolute path.
std::string journal_format_header(const struct timespec &start, const std::string &start_text,
                                  const std::string &script, const std::vector<std::string> &roots) {
    std::string line = JOURNAL_MAGIC;
    for (const std::string &field :
         {std::to_string(JOURNAL_VERSION), time_text(start), journal_escape(start_text), journal_escape(script)}) {
        line += '\t';
        line += field;
    }
    for (const std::string &root : roots) {
        line += '\t';
        line += journal_escape(root);
    }
    line += '\n';
    return line;
}

// Drops a ".run" suffix, then cuts at the first '-' or '_' past the first character that is
// followed by a digit. "game_1.2-x86.run" gives "game". A name of exactly ".run" is left whole
// because it must be longer than the suffix.
std::string journal_distribution_name(const std::string &base) {
    std::string name = base;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".run") == 0)
        name.resize(name.size() - 4);
    for (std::size_t i = 1; i + 1 < name.size(); ++i)
        if ((name[i] == '-' || name[i] == '_') && name[i + 1] >= '0' && name[i + 1] <= '9')
            return name.substr(0, i);
    return name;
}

// The path must be absolute, hold no NUL and have no empty, "." or ".." component, and it must be
// a root or lie under one. With root "/opt/a", "/opt/a" and "/opt/a/b" pass but "/opt/ab" does
// not; "/opt/a/" and "//x" fail on an empty component.
bool journal_path_allowed(const std::string &path, const std::vector<std::string> &roots) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return false;
    // Every component a plain name: "." and ".." would lead out of a root.
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t slash = path.find('/', start);
        std::size_t end = slash == std::string::npos ? path.size() : slash;
        std::string_view part(path.data() + start, end - start);
        // For "/" alone the single component is empty, and that is the only case where an empty
        // component is allowed.
        if ((part.empty() && !(path == "/")) || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    for (const std::string &root : roots) {
        if (root == "/")
            return true;
        // The prefix must end at a component boundary, which stops "/opt/ab" from matching root
        // "/opt/a".
        if (path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/'))
            return true;
    }
    return false;
}

namespace {

// The paths of a record that a command acts on.
bool paths_allowed(const JournalRecord &r, const std::vector<std::string> &roots) {
    // Kinds that carry no path, or only an exec's command path, are not held to the roots.
    if (r.kind == JR_EXEC || r.kind == JR_EXEC_END || r.kind == JR_END || r.kind == JR_UNDONE ||
        r.kind == JR_UNINSTALLED || r.kind == JR_CLEANED || r.kind == JR_SUPERSEDED)
        return true;
    if (r.kind == JR_DISTRIBUTION && r.path.empty())
        return true;
    // temp and keep must also lie under a root when they are set.
    return journal_path_allowed(r.path, roots) && (r.temp.empty() || journal_path_allowed(r.temp, roots)) &&
           (r.keep.empty() || journal_path_allowed(r.keep, roots));
}

// Reads a journal line by line, so that no more than a line is held as
// text at a time.
struct JournalReader {
    // Records, roots and flags are written straight into this journal as lines are taken.
    Journal &journal;
    // Counts every line from 1 for the header, for cut_line and bad_lines; journal_load also steps
    // it for overlong lines it skips.
    int line_number = 0;
    // Stays false until a valid header is taken; until then each line is treated as the header.
    bool header = false;

    // The header; false when the line is not one of this version.
    bool take_header(std::string_view line) {
        std::vector<std::string> head;
        // The version is stored before it is compared, after the bound that keeps the int cast
        // exact, so journal_load can tell an older version (EPROTO) from text that is not a
        // journal at all.
        if (!split_fields(line, head) || head.size() < 5 || head[0] != JOURNAL_MAGIC)
            return false;
        unsigned long long version = 0;
        if (!parse_unsigned(head[1], version) || version > 1000)
            return false;
        journal.version = static_cast<int>(version);
        if (version != static_cast<unsigned long long>(JOURNAL_VERSION) || head.size() < 6 ||
            !parse_time(head[2], journal.start))
            return false;
        journal.start_text = head[3];
        journal.script = head[4];
        // Roots must be clean absolute paths, since every later record's paths are checked against
        // them.
        for (std::size_t i = 5; i < head.size(); ++i) {
            if (!journal_path_allowed(head[i], {"/"}))
                return false;
            journal.roots.push_back(head[i]);
        }
        return true;
    }

    // The after-record of a change goes with the change it follows.
    void attach(const JournalRecord &after) {
        // Searches newest first, so the latest matching change takes the after-record. An
        // after-record that matches nothing changes no record; take still appends it.
        std::vector<JournalRecord> &records = journal.records;
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            // Both path and device:inode must match, so only the file that change wrote counts as
            // placed.
            if (after.kind == JR_PLACED && (it->kind == JR_CREATE || it->kind == JR_REPLACE) &&
                it->path == after.path && it->device == after.device && it->inode == after.inode) {
                it->ctime = after.ctime;
                it->placed = true;
                return;
            }
            // The installed file as the finished run left it, its own
            // commands' changes included.
            if (after.kind == JR_SETTLED && (it->kind == JR_CREATE || it->kind == JR_REPLACE) &&
                it->path == after.path && it->placed) {
                it->device = after.device;
                it->inode = after.inode;
                it->size = after.size;
                it->mtime = after.mtime;
                it->ctime = after.ctime;
                it->sha256 = after.sha256;
                return;
            }
            // kept_known stops a second kept record for the same keep path from overwriting the
            // first one matched.
            if (after.kind == JR_KEPT && (it->kind == JR_REPLACE || it->kind == JR_DELETE) && it->keep == after.path &&
                !it->kept_known) {
                it->kept = after.kept;
                it->kept_known = true;
                return;
            }
        }
    }

    // One line without its end; whole tells whether the end followed.
    bool take(std::string_view line, bool whole) {
        ++line_number;
        if (!header)
            return header = whole && take_header(line);
        JournalRecord record;
        // Only a final line without a newline arrives here; it is noted in cut_line and never
        // parsed or appended.
        if (!whole) {
            // A line without its end was cut short: it never happened.
            journal.cut_line = line_number;
            return true;
        }
        // A bad line is noted and skipped and reading goes on. Root records skip the roots check
        // because parse_record has already checked them against "/".
        if (!parse_record(line, record) || (record.kind != JR_ROOT && !paths_allowed(record, journal.roots))) {
            journal.bad_lines.push_back(line_number);
            return true;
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
        case JR_PLACED:
        case JR_KEPT:
        case JR_SETTLED:
            attach(record);
            break;
        // Each distribution record overwrites these, so the last one read wins.
        case JR_DISTRIBUTION:
            journal.distribution = record.text;
            journal.drive_c = record.path;
            journal.distribution_version = record.version;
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
        case JR_CLEANED:
            journal.cleaned = true;
            break;
        case JR_SUPERSEDED:
            journal.superseded = true;
            break;
        case JR_ROOT:
            journal.roots.push_back(record.path);
            break;
        default:
            break;
        }
        // Every accepted record is appended, after-records included, once its effect on earlier
        // records is applied.
        journal.records.push_back(std::move(record));
        return true;
    }
};

const char *kind_of_file(mode_t mode) {
    if (S_ISLNK(mode))
        return "it is a symbolic link";
    if (S_ISFIFO(mode))
        return "it is a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device";
    if (S_ISDIR(mode))
        return "it is a directory";
    if (S_ISSOCK(mode))
        return "it is a socket";
    return "it is not a regular file";
}

// "/a/b" gives "/a", "/a" gives "/", and a path with no slash gives "/".
std::string parent_dir(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Only root or the effective user count as acceptable owners.
bool trusted_owner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// dir and every directory above it, as rule 8 asks; dir is a real path.
std::string walk_up(std::string dir) {
    for (;;) {
        struct stat st;
        // lstat, so a symbolic link in the chain shows as "not a directory"; callers pass resolved
        // paths.
        if (::lstat(dir.c_str(), &st) != 0)
            return dir + ": " + std::strerror(errno);
        if (!S_ISDIR(st.st_mode))
            return dir + " is not a directory";
        if (!trusted_owner(st.st_uid))
            return dir + " belongs to another user";
        // Root's sticky directories (/tmp) let nobody else rename or remove
        // what root or the user keeps in them.
        if ((st.st_mode & 022) != 0 && !(st.st_uid == 0 && (st.st_mode & S_ISVTX)))
            return "others may write " + dir;
        // An empty string after "/" passes means every directory on the way met the owner and
        // write rules; callers take empty as no objection.
        if (dir == "/")
            return "";
        dir = parent_dir(dir);
    }
}

}  // namespace

// Holds the whole text in memory and splits at '\n'; a final piece without a newline goes in as
// not whole. Empty text has no header, so it returns false.
bool journal_parse(std::string_view text, Journal &journal) {
    journal = Journal{};
    JournalReader reader{journal};
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        bool whole = end != std::string_view::npos;
        if (!reader.take(text.substr(start, whole ? end - start : std::string_view::npos), whole))
            return false;
        // After a cut piece, start jumps to the end and the loop stops.
        start = whole ? end + 1 : text.size();
    }
    return reader.header;
}

// The stat comes from the descriptor, so the checks apply to the file actually opened: regular,
// owned by root or the user, and not writable by group or others. Then every directory from its
// parent up to "/" is checked. An empty result means no objection.
std::string journal_untrusted_reason(int fd, const std::string &real_path) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return kind_of_file(st.st_mode);
    if (!trusted_owner(st.st_uid))
        return "it belongs to another user";
    if ((st.st_mode & 022) != 0)
        return "others may write it";
    return walk_up(parent_dir(real_path));
}

// Climbs to the nearest existing directory, resolves it and checks it and each directory above it.
// For "/home/u/.x/j" with ".x" missing, "/home/u" and everything above it are checked.
std::string journal_dir_untrusted_reason(const std::string &dir) {
    // The part that does not exist yet will be made by this user.
    std::string existing = dir;
    struct stat st;
    // (A file in the way is no matter of trust: making the directory fails.)
    while (existing != "/" && (::lstat(existing.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        existing = parent_dir(existing);
    // realpath resolves links, so walk_up's lstat sees real directories.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(existing.c_str(), nullptr), &std::free);
    if (!real)
        return existing + ": " + std::strerror(errno);
    return walk_up(real.get());
}

// Returns 0 or a negative errno, setting reason on the EPERM refusals. The order is: name, real
// path, open, identity match, ownership checks, lock, read. With lock set, the descriptor stays
// open under an exclusive flock and is handed back through *lock.
int journal_load(const std::string &path, Journal &journal, int *lock, std::string *reason) {
    journal = Journal{};
    std::string why;
    if (!reason)
        reason = &why;
    // What the name is, before anything is opened: a FIFO is never waited on.
    struct stat named;
    // lstat, so a name that is itself a link is refused as a link rather than followed.
    if (::lstat(path.c_str(), &named) != 0)
        return -errno;
    if (!S_ISREG(named.st_mode)) {
        *reason = kind_of_file(named.st_mode);
        return -EPERM;
    }
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real)
        return -errno;
    // O_NONBLOCK keeps open from blocking, and O_NOFOLLOW turns a link at the last component into
    // ELOOP, which is reported as a link.
    int flags = (lock ? O_RDWR | O_APPEND : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(real.get(), flags);
    // Without write access the journal is still loaded read-only, and the lock is then taken on
    // that read-only descriptor.
    if (fd < 0 && lock && errno == EACCES)
        fd = ::open(real.get(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ELOOP ? (*reason = kind_of_file(S_IFLNK), -EPERM) : -errno;
    auto refuse = [fd](int error) {
        ::close(fd);
        return error;
    };
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return refuse(-errno);
    // The opened file must be the one lstat saw; otherwise the name changed between the two steps.
    if (st.st_dev != named.st_dev || st.st_ino != named.st_ino) {
        *reason = "it was replaced while it was opened";
        return refuse(-EPERM);
    }
    *reason = journal_untrusted_reason(fd, real.get());
    if (!reason->empty())
        return refuse(-EPERM);
    // LOCK_NB makes a lock held elsewhere fail at once with -EWOULDBLOCK instead of waiting.
    if (lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse(errno == EWOULDBLOCK ? -EWOULDBLOCK : -errno);
    JournalReader reader{journal};
    std::string line;
    // Reads 64 KiB at a time; line carries a partial line across reads.
    std::vector<char> buffer(65536);
    bool skipping = false;  // the rest of a line too long to be a record
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(-errno);
        if (n == 0)
            break;
        const char *data = buffer.data(), *stop = data + n;
        while (data < stop) {
            const char *end = static_cast<const char *>(std::memchr(data, '\n', static_cast<std::size_t>(stop - data)));
            const char *piece_end = end ? end : stop;
            if (!skipping)
                line.append(data, piece_end);
            // An overlong line before the header is fatal. After the header, its text is dropped
            // and the rest up to its newline is skipped.
            if (line.size() > JOURNAL_MAX_LINE) {
                if (!reader.header)
                    return refuse(-EBADMSG);
                line.clear();
                skipping = true;
            }
            data = end ? end + 1 : stop;
            if (!end)
                break;
            if (skipping) {
                // A skipped line still gets its number, so later line numbers stay right.
                ++reader.line_number;
                journal.bad_lines.push_back(reader.line_number);
                skipping = false;
            } else if (!reader.take(line, true)) {
                // Once a header is taken, take never returns false, so this is a bad header; an
                // older version number gives -EPROTO.
                return refuse(journal.version > 0 && journal.version < JOURNAL_VERSION ? -EPROTO : -EBADMSG);
            }
            line.clear();
        }
    }
    // Leftover text with no newline, or an overlong last line, is passed as cut short.
    if ((!line.empty() || skipping) && reader.header)
        reader.take(line, false);
    if (!reader.header)
        return refuse(!line.empty() && journal.version > 0 && journal.version < JOURNAL_VERSION ? -EPROTO : -EBADMSG);
    // On success with lock, the descriptor stays open and locked for journal_append.
    if (lock)
        *lock = fd;
    else
        ::close(fd);
    return 0;
}

// Writes the whole line with one write, retrying only on EINTR; a short write returns -ENOSPC. On
// an O_APPEND descriptor from journal_load, a partial line left at the end reads back as cut_line
// on the next load.
int journal_append(int handle, const JournalRecord &record) {
    std::string line = journal_format(record);
    ssize_t n;
    while ((n = ::write(handle, line.data(), line.size())) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return -errno;
    return static_cast<std::size_t>(n) == line.size() ? 0 : -ENOSPC;
}
