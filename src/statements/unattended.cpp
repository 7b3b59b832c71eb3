// Answers files: read for an unattended run, written by a recorded one.
#include "statements/unattended.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>

#include "base/ascii.h"
#include "base/event_log.h"
#include "base/messages.h"
#include "console/fatal.h"
#include "console/screen.h"
#include "console/text.h"
#include "fs/fs.h"
#include "interp/variables.h"
#include "script/token.h"
#include "statements/forms.h"

Unattended unattended;

static const char NOT_AN_ANSWER[] = "not a name=value line";
// The longest answers file read: far more than any script asks.
static constexpr std::size_t ANSWERS_MAX = 1 << 20;

void unattended_reset() { unattended = Unattended{}; }

// An answers file's lines: name=value, blank lines and # comments. False
// with "FILE: can't open" (or read) in message when it cannot be read;
// bad_lines holds the lines that are not name=value.
static bool answers_parse(const std::string &path, std::vector<AnswerLine> &lines, std::vector<long> &bad_lines,
                          std::string &message) {
    // Opened without waiting: a FIFO with no writer is refused, not waited on.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        message = format_to_buffer("%s: can't open", {path});
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISDIR(st.st_mode)) {
        ::close(fd);
        message = format_to_buffer("%s: not a regular file", {path});
        return false;
    }
    // A bound, so that a device that never ends (/dev/zero) is refused
    // rather than read until memory runs out; /dev/null gives no answers.
    std::string text;
    char buffer[4096];
    bool failed = false, too_long = false;
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failed = got < 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > ANSWERS_MAX) {
            too_long = true;
            break;
        }
    }
    ::close(fd);
    if (too_long) {
        message = format_to_buffer("%s: too long for an answers file", {path});
        return false;
    }
    if (failed) {
        message = format_to_buffer("%s: can't read", {path});
        return false;
    }
    long line_number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // The name is a variable's, so "name = value" is caught, not ignored.
        std::size_t equals = line.find('=');
        bool named = equals != 0 && equals != std::string::npos;
        for (std::size_t i = 0; named && i < equals; ++i)
            named = char_is_ident(static_cast<unsigned char>(line[i]));
        if (named)
            lines.push_back({line_number, line.substr(0, equals), line.substr(equals + 1)});
        else
            bad_lines.push_back(line_number);
    }
    return true;
}

bool answers_read(const std::string &path, std::string &message) {
    std::vector<AnswerLine> lines;
    std::vector<long> bad_lines;
    if (!answers_parse(path, lines, bad_lines, message))
        return false;
    if (!bad_lines.empty()) {
        message = format_to_buffer("%s:%d: %s", {path, bad_lines.front(), NOT_AN_ANSWER});
        return false;
    }
    for (const AnswerLine &line : lines)
        unattended.answers[line.name] = line.value;
    return true;
}

const std::string *answer_for(const std::string &name) {
    auto it = unattended.answers.find(name);
    return it == unattended.answers.end() ? nullptr : &it->second;
}

void prompt_answered(const std::string &name) {
    const std::string *value = find_variable(name);
    if (!value)
        return;  // a prompt left empty sets nothing
    event_log(format_to_buffer("answer %s=%s", {name, *value}));
    if (unattended.prompted_values.find(name) == unattended.prompted_values.end())
        unattended.prompted.push_back(name);
    unattended.prompted_values[name] = *value;
}

bool answers_record(const std::string &path) {
    std::string text = "# Answers recorded by install; replay with --answers\n";
    for (const std::string &name : unattended.prompted) {
        const std::string &value = unattended.prompted_values[name];
        // A default that holds a line end was never typed; the prompt keeps
        // it on replay, and the file stays one answer a line.
        if (value.find_first_of("\r\n") != std::string::npos)
            continue;
        text += name + "=" + value + "\n";
    }
    // Written as the installer's files are: a temporary file renamed over
    // the old one, never a device and never through another user's link.
    FsPending pending;
    if (fs_create_temp_host(path, pending) < 0)
        return false;
    long written = fs_write(pending.handle, text.data(), text.size());
    bool ok = written == static_cast<long>(text.size()) && fs_finish(pending) == 0 && fs_commit(pending) == 0;
    fs_discard(pending);
    return ok;
}

std::string host_path_for_log(const std::string &path) {
    std::string host;
    return fs_host_path(path, host) ? fs_shown_host(host) : path;
}

void answer_refused(const std::string &name, const std::string &value, std::string_view wanted) {
    fatal(format_to_buffer("Answer %s=%s refused: %s", {name, value, wanted}));
}

bool typeable_answer(const std::string &value, int width) {
    // The script's own encoding, known once it is read: --check decides
    // as a run does, before any screen is set up.
    TextEncoding encoding = token_table.encoding;
    if (text_cells(value, encoding) > width)
        return false;
    for (std::size_t at = 0; at < value.size();) {
        auto byte = static_cast<unsigned char>(value[at]);
        TextChar c = text_char(value, at, encoding);
        // In a UTF-8 script every character that can be shown is typed.
        bool typed = byte < 0x80 ? byte >= 0x21 && byte <= 0x7E : encoding == TEXT_UTF8 && c.ch != U'?';
        if (!typed)
            return false;
        at += c.length;
    }
    return true;
}

// What --check knows of the prompts that set a variable.
struct PromptUse {
    bool yes_no = false;
    bool drive = false;
    bool dir = false;
    int dir_width = INT_MAX;  // the narrowest field on an 80-column screen
    int order = 0;            // the first prompt's place in the script
};

// The variables that prompts set, as the token table holds the prompts: a
// menu's text fields are as wide as they are from the field's column, a
// single one from the end of its literal prompt.
static std::map<std::string, PromptUse> prompt_uses() {
    std::map<std::string, PromptUse> uses;
    bool in_menu = false;
    for (int i = 0; i + 1 < token_table.count(); ++i) {
        TokenKind kind = token_at(i).kind;
        if (kind == TK_MENU || kind == TK_ENDMENU)
            in_menu = kind == TK_MENU;
        if ((kind != TK_ASKDISK && kind != TK_YESNO && kind != TK_DIR) || token_at(i + 1).kind != TK_IDENT)
            continue;
        auto [it, added] = uses.try_emplace(token_at(i + 1).text);
        PromptUse &use = it->second;
        if (added)
            use.order = static_cast<int>(uses.size());
        use.yes_no = use.yes_no || kind == TK_YESNO;
        use.drive = use.drive || kind == TK_ASKDISK;
        if (kind != TK_DIR)
            continue;
        use.dir = true;
        const Token &prompt = token_at(i + 2);
        if (in_menu)
            use.dir_width = std::min(use.dir_width, MIN_COLUMNS - MENU_FIELD_COLUMN);
        else if (prompt.kind == TK_STRING && prompt.text.find('%') == std::string::npos)
            use.dir_width = std::min(use.dir_width, MIN_COLUMNS - static_cast<int>(prompt.text.size()));
    }
    return uses;
}

// Edits that turn one name into the other, letters compared ignoring case.
static std::size_t name_distance(const std::string &a, const std::string &b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            bool same = char_to_lower(static_cast<unsigned char>(a[i - 1])) ==
                        char_to_lower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::vector<AnswerProblem> answers_check(const std::string &path) {
    std::vector<AnswerLine> lines;
    std::vector<long> bad_lines;
    std::string message;
    if (!answers_parse(path, lines, bad_lines, message))
        return {{0, message.substr(path.size() + 2)}};
    std::vector<AnswerProblem> problems;
    for (long line : bad_lines)
        problems.push_back({line, NOT_AN_ANSWER});
    std::map<std::string, PromptUse> uses = prompt_uses();
    for (const AnswerLine &answer : lines) {
        auto refused = [&](std::string_view wanted) {
            problems.push_back(
                {answer.line, format_to_buffer("Answer %s=%s refused: %s", {answer.name, answer.value, wanted})});
        };
        auto it = uses.find(answer.name);
        if (it == uses.end()) {
            std::string text = "\"" + answer.name + "\" is not set by any prompt of the script";
            const std::string *nearest = nullptr;
            std::size_t best = 0;
            int order = 0;
            for (const auto &[name, use] : uses) {
                std::size_t distance = name_distance(answer.name, name);
                if (!nearest || distance < best || (distance == best && use.order < order)) {
                    nearest = &name;
                    best = distance;
                    order = use.order;
                }
            }
            problems.push_back({answer.line, nearest ? text + "; did you mean \"" + *nearest + "\"?" : text});
            continue;
        }
        const PromptUse &use = it->second;
        const std::string &value = answer.value;
        if (use.yes_no && value != STR_YES && value != STR_NO)
            refused("yesno takes Yes or No");
        else if (use.drive && (value.size() != 1 || !char_is_letter(static_cast<unsigned char>(value[0]))))
            refused("askdisk takes a drive letter A-Z");
        else if (use.dir && !typeable_answer(value, use.dir_width))
            refused(use.dir_width == INT_MAX ? std::string("dir takes characters printable and not blank")
                                             : format_to_buffer("dir takes at most %d characters, printable and not blank",
                                                                {use.dir_width}));
    }
    std::stable_sort(problems.begin(), problems.end(),
                     [](const AnswerProblem &a, const AnswerProblem &b) { return a.line < b.line; });
    return problems;
}
