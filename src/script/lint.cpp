// --check's look through a script the front end accepted: references that
// never close, menus too tall for the screen, files missing from the
// distribution, and variables read but never set.
#include "script/lint.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <unordered_set>

#include "base/ascii.h"
#include "base/messages.h"
#include "fs/fs.h"
#include "console/screen.h"
#include "console/text.h"
#include "fs/manifest.h"
#include "fs/paths.h"
#include "script/token.h"

namespace {

struct Lint {
    std::vector<LintProblem> problems;
    // The first literal holding UTF-8, and the first holding bytes that are
    // not UTF-8 (0: none yet); the lines of the literals whose UTF-8 is
    // all pairs that are code page 437 line drawing too, and whether any
    // holds other UTF-8.
    int utf8_line = 0;
    int other_line = 0;
    std::vector<int> drawing_lines;
    bool other_utf8 = false;
    std::unordered_set<std::string> set_names;
    std::map<std::string, int> first_read;  // name -> line; by name, for a steady order
    // name -> the line of its first %name:host%, and the literals set in
    // name by "set name = literal"
    std::map<std::string, int> first_host;
    std::map<std::string, std::vector<std::string>> literal_values;
    std::unordered_set<std::string> set_otherwise;  // set at least once by more than a literal
    char drive = 0;
    // The if/elseif/else branches open at the current token, outermost
    // first, and, while a menu is open, those open at its menu.
    std::vector<int> branches;
    std::vector<int> menu_branches;
    int menu_line = 0;       // 0: no menu open
    int newscreen_line = 0;  // a newscreen inside the open menu

    void error(int line, std::string message) { add(line, true, std::move(message)); }
    void warning(int line, std::string message) { add(line, false, std::move(message)); }
    // Filled in place: GCC 12 at -O3 warns falsely of a string moved
    // through a braced temporary.
    void add(int line, bool is_error, std::string message) {
        LintProblem &problem = problems.emplace_back();
        problem.line = line;
        problem.error = is_error;
        problem.message.swap(message);
    }
    void read(const std::string &name, int line) { first_read.try_emplace(name, line); }
};

const Token &at(int i) { return token_at(i); }

TokenKind kind_at(int i) { return i >= 0 && i < token_table.count() ? at(i).kind : TK_EOF; }

int line_count(const Token &token) {
    if (token.kind != TK_STRING)
        return 1;
    return 1 + static_cast<int>(std::count(token.text.begin(), token.text.end(), '\n'));
}

// The references of a literal, scanned as an expansion scans them: a %
// before a character that cannot begin a name is dropped; a name runs to
// the next %, and without one the run stops with "bad variable reference".
void lint_references(Lint &lint, const Token &token) {
    const std::string &text = token.text;
    std::size_t i = 0;
    while ((i = text.find('%', i)) != std::string::npos) {
        ++i;
        if (i >= text.size() || !char_is_ident(static_cast<unsigned char>(text[i])))
            continue;
        int line = token.start_line + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(i), '\n'));
        std::size_t close = text.find('%', i);
        if (close == std::string::npos) {
            lint.error(line, "bad variable reference");
            return;
        }
        std::string name = text.substr(i, close - i);
        // No variable's name holds a blank: "%product %version%" lacks a
        // closing % after its first name, and would expand to nonsense.
        if (name.find_first_of(" \t\n\f") != std::string::npos) {
            std::string message = "bad variable reference \"%";
            message += name.substr(0, name.find('\n'));
            message += name.find('\n') == std::string::npos ? "%" : "...";
            message += "\": a closing % is missing";
            lint.error(line, std::move(message));
            i = close + 1;
            continue;
        }
        // %name:host% reads name.
        if (name.size() > 5 && name.ends_with(":host")) {
            name.resize(name.size() - 5);
            lint.first_host.try_emplace(name, line);
        }
        lint.read(name, line);
        i = close + 1;
    }
}

// Whether the UTF-8 of text (valid) is all two-byte sequences whose bytes
// are both code page 437 line drawing, shades and blocks (B0-DF): C3 BC is
// ü, and ├╝ too.
bool only_line_drawing_pairs(const std::string &text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80)
            continue;
        if (lead > 0xDF || i + 1 >= text.size() || static_cast<unsigned char>(text[i + 1]) < 0xB0)
            return false;
        ++i;
    }
    return true;
}

// A script is UTF-8 only when all of it is: one literal in UTF-8 and
// another in code page 437 make it code page 437, the UTF-8 text garbled.
void lint_encoding(Lint &lint, const Token &token) {
    const std::string &text = token.text;
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return;
    bool utf8 = text_encoding_of(text) == TEXT_UTF8;
    int &first = utf8 ? lint.utf8_line : lint.other_line;
    if (first == 0)
        first = token.start_line;
    if (!utf8)
        return;
    if (!only_line_drawing_pairs(text))
        lint.other_utf8 = true;
    else if (lint.drawing_lines.empty() || lint.drawing_lines.back() != token.start_line)
        lint.drawing_lines.push_back(token.start_line);
}

// What --check decided of the script's encoding, at the line that decided
// it; a script in ASCII alone needs none. Bytes alone cannot tell a UTF-8
// script whose only sequences are pairs like C3 BC (ü, or ├╝ in code page
// 437) from one in code page 437: that one is warned of, naming the lines.
void lint_script_encoding(Lint &lint) {
    const std::string &name = token_table.declared_encoding;
    int declared_line = token_table.declared_line;
    TextEncoding declared = TEXT_UTF8;
    bool known = declared_line != 0 && encoding_named(name, declared);
    if (declared_line != 0 && !known)
        lint.warning(declared_line, "unknown encoding \"" + name + "\": cp437 or utf-8; the script's bytes decide");
    bool shown_utf8 = token_table.encoding == TEXT_UTF8;
    const char *shown = shown_utf8 ? "UTF-8" : "code page 437";
    if (known) {
        if (declared == TEXT_UTF8 && !shown_utf8)
            lint.warning(lint.other_line ? lint.other_line : declared_line,
                         "text that is not UTF-8, while line " + std::to_string(declared_line) +
                             " declares UTF-8: the whole script is shown in code page 437");
        else
            lint.problems.push_back({declared_line, false, std::string("the script's text is ") + shown +
                                                               ", as this line declares", true});
        return;
    }
    int first = std::min(lint.utf8_line ? lint.utf8_line : INT_MAX, lint.other_line ? lint.other_line : INT_MAX);
    if (first == INT_MAX)
        return;
    lint.problems.push_back({shown_utf8 ? lint.utf8_line : first, false,
                             std::string("the script's text is ") + shown + ", as its bytes decide", true});
    if (lint.utf8_line != 0 && lint.other_line != 0)
        lint.warning(lint.other_line, "text that is not UTF-8, while line " + std::to_string(lint.utf8_line) +
                                          " holds UTF-8: the whole script is shown in code page 437");
    if (shown_utf8 && !lint.other_utf8 && !lint.drawing_lines.empty()) {
        std::string lines = lint.drawing_lines.size() == 1 ? "line " : "lines ";
        for (std::size_t n = 0; n < lint.drawing_lines.size(); ++n)
            lines += (n == 0 ? "" : ", ") + std::to_string(lint.drawing_lines[n]);
        lint.warning(lint.drawing_lines.front(),
                     "the text's only UTF-8 (" + lines +
                         ") is pairs that are also code page 437 line drawing: it is shown as UTF-8; a line "
                         "\"# encoding: cp437\" or \"# encoding: utf-8\" at the top says which");
    }
}

// Whether the identifier at i receives a value: the target of set, the
// variable of askdisk, yesno and dir, the two of getwords.
bool is_set_target(int i) {
    TokenKind before = kind_at(i - 1);
    return kind_at(i + 1) == TK_ASSIGN || before == TK_ASKDISK || before == TK_YESNO || before == TK_DIR ||
           kind_at(i - 2) == TK_GETWORDS || kind_at(i - 3) == TK_GETWORDS;
}

// A menu item's prompt stands from column 3 and its field from column 27:
// a longer prompt runs into the field. Only a literal's width is known.
constexpr int MENU_PROMPT_CELLS = 24;

void lint_item_prompt(Lint &lint, const Token &variable, const Token &prompt) {
    if (prompt.kind != TK_STRING || prompt.text.find('%') != std::string::npos)
        return;
    int cells = text_cells(prompt.text, token_table.encoding);
    if (cells > MENU_PROMPT_CELLS)
        lint.warning(prompt.start_line,
                     format_to_buffer("the prompt of menu item \"%s\" is %d cells wide and runs into its field: "
                                      "a menu has %d cells for it",
                                      {variable.text, cells, MENU_PROMPT_CELLS}));
}

// A variable the statement at i gives a value. exec alone writes exitcode;
// write takes lineends as CRLF or LF.
void lint_set_target(Lint &lint, int i) {
    const Token &token = at(i);
    lint.set_names.insert(token.text);
    if (token.text == "exitcode")
        lint.warning(token.start_line, "exitcode is the last exec's exit status: the next exec replaces what the "
                                       "script sets in it");
    // set name = "literal", the literal alone
    TokenKind after = kind_at(i + 3);  // a comma, or the keyword of the next statement
    if (kind_at(i + 1) != TK_ASSIGN || kind_at(i + 2) != TK_STRING || (after != TK_COMMA && after > TK_LOWKEY)) {
        lint.set_otherwise.insert(token.text);
        return;
    }
    const std::string &value = at(i + 2).text;
    lint.literal_values[token.text].push_back(value);
    if (token.text == "lineends" && value != "CRLF" && value != "LF" && value.find('%') == std::string::npos)
        lint.warning(token.start_line, "lineends \"" + value + "\" is neither CRLF nor LF: write ends lines with CR LF");
}

// The menu at i, as drawn right after a newscreen: the title, the heading,
// a blank row, then the items. An item past the 25 rows is an error on its
// line; a menu that needs all 25 a warning, since the smallest terminal the
// installer draws on has 24 and the run waits there for one more.
void lint_menu(Lint &lint, int i, int title_rows) {
    int row = title_rows + line_count(at(i + 1)) + 2;
    bool warned = false;
    for (int j = i + 2; j < token_table.count() && at(j).kind != TK_ENDMENU; ++j) {
        if (at(j).kind != TK_YESNO && at(j).kind != TK_DIR)
            continue;
        lint_item_prompt(lint, at(j + 1), at(j + 2));
        FormFit fit = form_fit(row++, MIN_ROWS);
        if (fit == FORM_TOO_TALL) {
            lint.error(at(j).start_line, "menu does not fit on the screen");
            return;
        }
        if (fit == FORM_NEEDS_ROWS && !warned) {
            lint.warning(at(j).start_line, format_to_buffer("menu needs a terminal of %d rows", {FORM_MAX_ROWS}));
            warned = true;
        }
    }
}

// The path of a literal on the distribution drive; "" for anything else.
// %fromdisk% is the one reference known before the run.
std::string distribution_path(const Lint &lint, const Token &token) {
    if (token.kind != TK_STRING)
        return "";
    std::string path = token.text;
    static const std::string FROMDISK = "%fromdisk%";
    for (std::size_t at_ref; (at_ref = path.find(FROMDISK)) != std::string::npos;)
        path.replace(at_ref, FROMDISK.size(), 1, lint.drive);
    if (path.find('%') != std::string::npos || path.size() < 2 || path[1] != ':' ||
        char_to_upper(static_cast<unsigned char>(path[0])) != lint.drive)
        return "";
    return path;
}

// A file of the distribution that a run would read, which SHA256SUMS
// does not list: the run is certain to end there, so it is an error.
void lint_listed(Lint &lint, int line, const std::string &path) {
    std::string host;
    const Sha256Digest *expected = nullptr;
    if (manifest.present && fs_host_path(path, host) && manifest_lookup(host, expected) == MANIFEST_UNLISTED)
        lint.error(line, "\"" + path + "\" is not in " + MANIFEST_NAME);
}

// Files that pattern matches, as copy and delete take them; stops at 51.
// Those a copy would read (when read is set) must be listed in SHA256SUMS.
int count_matches(Lint &lint, int line, const std::string &pattern, bool read) {
    FindRecord record;
    int count = 0;
    if (fs_find_first(record, pattern) != 0)
        return 0;
    std::vector<std::string> found;
    do {
        ++count;
        found.push_back(record.path);
    } while (count <= MAX_MATCHES && fs_find_next(record) == 0);
    if (read && count <= MAX_MATCHES)
        for (const std::string &path : found)
            lint_listed(lint, line, path);
    return count;
}

void lint_pattern(Lint &lint, int line, const std::string &pattern, bool must_match) {
    // A pattern that must match is copied: its files are read.
    int count = count_matches(lint, line, pattern, must_match);
    if (count == 0 && must_match)
        lint.error(line, "\"" + pattern + "\" matches no file");
    else if (count > MAX_MATCHES)
        lint.error(line, format_to_buffer("\"%s\" matches more than %d files", {pattern, MAX_MATCHES}));
}

// copy <source> <destination>: a file, a pattern or a directory's files.
void lint_copy_source(Lint &lint, const Token &token) {
    std::string path = distribution_path(lint, token);
    if (path.empty())
        return;
    if (has_wildcard(path)) {
        lint_pattern(lint, token.start_line, path, true);
    } else if (fs_is_directory(path)) {
        append_separator(path);
        lint_pattern(lint, token.start_line, path + "*.*", true);
    } else if (!fs_exists(path)) {
        lint.error(token.start_line, "\"" + path + "\" does not exist");
    } else {
        lint_listed(lint, token.start_line, path);
    }
}

// The size of a tree for a person, as the room check words it.
std::string tree_size_text(unsigned long long bytes) {
    const unsigned long long KB = 1024, MB = KB * 1024;
    if (bytes < MB)
        return format_to_buffer("%d KB", {static_cast<long>((bytes + KB - 1) / KB)});
    unsigned long long tenths = (bytes * 10 + MB - 1) / MB;
    return format_to_buffer("%d.%d MB", {static_cast<long>(tenths / 10), static_cast<long>(tenths % 10)});
}

// copy <source> <destination> "tree": a directory, every entry of which a
// run can copy; a note says what the room check will count.
void lint_copy_tree(Lint &lint, const Token &token) {
    std::string path = distribution_path(lint, token);
    if (path.empty())
        return;
    int line = token.start_line;
    std::string root;
    if (!fs_is_directory(path) || !fs_host_path(path, root)) {
        lint.error(line, "\"" + path + (fs_exists(path) ? "\" is not a directory" : "\" does not exist"));
        return;
    }
    std::vector<FsTreeEntry> entries;
    std::string failed;
    auto below = [&path](const std::string &relative) {
        std::string full = path;
        append_separator(full);
        for (char c : relative)
            full += c == '/' ? '\\' : c;
        return relative.empty() ? path : full;
    };
    if (fs_walk_tree(root, entries, failed) != 0) {
        lint.error(line, "\"" + below(failed) + "\" cannot be read");
        return;
    }
    unsigned long long files = 0, dirs = 0, bytes = 0;
    for (const FsTreeEntry &entry : entries) {
        static const char *const REFUSED[] = {"", "is a device, pipe or socket", "is a link that leads outside the tree",
                                              "has a name with \\ or :"};
        if (FsTreeRefusal refusal = fs_tree_refusal(entry); refusal != FS_TREE_TAKEN) {
            lint.error(line, "\"" + below(entry.path) + "\" " + REFUSED[refusal]);
            continue;
        }
        if (entry.kind == FS_TREE_DIR) {
            ++dirs;
        } else if (entry.kind == FS_TREE_FILE) {
            ++files;
            bytes += entry.stamp.size;
            lint_listed(lint, line, below(entry.path));
        }
    }
    LintProblem &note = lint.problems.emplace_back();
    note.line = line;
    note.error = false;
    note.note = true;
    note.message = format_to_buffer("\"%s\" copies %d files in %d directories, %s",
                                    {path, static_cast<long>(files), static_cast<long>(dirs), tree_size_text(bytes)});
}

void lint_file(Lint &lint, const Token &token) {
    std::string path = distribution_path(lint, token);
    if (path.empty())
        return;
    if (!fs_exists(path))
        lint.error(token.start_line, "\"" + path + "\" does not exist");
    else
        lint_listed(lint, token.start_line, path);
}

void lint_delete(Lint &lint, const Token &token) {
    std::string path = distribution_path(lint, token);
    if (!path.empty() && has_wildcard(path))
        lint_pattern(lint, token.start_line, path, false);
}

// Where the run takes an item of an open menu for a single prompt (which
// then ends in "bad token"): the run knows it is in a menu only while the
// menu's statement has run since the last screen began, and going back to
// a screen, which starts after its newscreen, forgets it.
void lint_menu_item(Lint &lint, const Token &token) {
    if (lint.menu_line == 0)
        return;
    if (lint.newscreen_line != 0) {
        lint.warning(token.start_line,
                     format_to_buffer("menu item after the newscreen on line %d: going back to that screen runs it "
                                      "without its menu, as a prompt with a help text (\"bad token\")",
                                      {lint.newscreen_line}));
        return;
    }
    const std::vector<int> &outer = lint.menu_branches;
    if (lint.branches.size() < outer.size() ||
        !std::equal(outer.begin(), outer.end(), lint.branches.begin()))
        lint.warning(token.start_line,
                     format_to_buffer("menu item outside the if or else that opens its menu on line %d: run "
                                      "without that menu, it is a prompt with a help text (\"bad token\")",
                                      {lint.menu_line}));
}

// Follows the branches and the open menu for lint_menu_item.
void lint_structure(Lint &lint, int i) {
    const Token &token = at(i);
    switch (token.kind) {
    case TK_IF:
        lint.branches.push_back(i);
        break;
    case TK_ELSEIF:
    case TK_ELSE:
        if (!lint.branches.empty())
            lint.branches.back() = i;
        break;
    case TK_ENDIF:
        if (!lint.branches.empty())
            lint.branches.pop_back();
        break;
    case TK_MENU:
        lint.menu_line = token.start_line;
        lint.menu_branches = lint.branches;
        lint.newscreen_line = 0;
        break;
    case TK_ENDMENU:
        lint.menu_line = 0;
        break;
    case TK_NEWSCREEN:
        if (lint.menu_line != 0 && lint.newscreen_line == 0)
            lint.newscreen_line = token.start_line;
        break;
    case TK_YESNO:
    case TK_DIR:
        lint_menu_item(lint, token);
        break;
    default:
        break;
    }
}

// %name:host% of a variable that the script sets only to literals, none of
// them a path on a mapped drive, is always empty; one of a path inside a
// .run's payload fails where it is read.
void lint_host_paths(Lint &lint) {
    for (const auto &[name, line] : lint.first_host) {
        auto values = lint.literal_values.find(name);
        std::string payload_host;
        if (values != lint.literal_values.end() &&
            std::any_of(values->second.begin(), values->second.end(), [&](const std::string &v) {
                return v.find('%') == std::string::npos && fs_host_path(v, payload_host) && fs_payload_host(payload_host);
            }))
            lint.warning(line, "%" + name + ":host% names a path on drive A, which is inside the one-file "
                               "distribution and has no host path: the run stops there");
        auto literals = lint.literal_values.find(name);
        if (literals == lint.literal_values.end() || lint.set_otherwise.count(name) || std::getenv(name.c_str()))
            continue;
        std::string host;
        bool any_path = std::any_of(literals->second.begin(), literals->second.end(), [&](const std::string &v) {
            return v.find('%') != std::string::npos || (!v.empty() && fs_host_path(v, host));
        });
        if (!any_path)
            lint.warning(line, "%" + name + ":host% is empty: variable \"" + name +
                                   "\" holds no path on a mapped drive");
    }
}

}  // namespace

std::vector<LintProblem> lint_script(char distribution_drive) {
    Lint lint;
    lint.drive = distribution_drive;
    int title_rows = 0;
    for (int i = 0; i < token_table.count(); ++i) {
        const Token &token = at(i);
        lint_structure(lint, i);
        switch (token.kind) {
        case TK_STRING:
            lint_references(lint, token);
            lint_encoding(lint, token);
            break;
        case TK_IDENT:
            if (is_set_target(i))
                lint_set_target(lint, i);
            else
                lint.read(token.text, token.start_line);
            break;
        case TK_TITLE:
            title_rows = line_count(at(i + 1));
            break;
        case TK_MENU:
            lint_menu(lint, i, title_rows);
            break;
        case TK_COPY:
            if (kind_at(i + 3) == TK_STRING && at(i + 3).text == "tree")
                lint_copy_tree(lint, at(i + 1));
            else
                lint_copy_source(lint, at(i + 1));
            break;
        case TK_DISPLAY:
        case TK_GETWORDS:
        case TK_NEEDDISK:
            lint_file(lint, at(i + 1));
            break;
        case TK_DELETE:
            lint_delete(lint, at(i + 1));
            break;
        case TK_CD:
            // Drive A inside a .run has no directory on the system.
            if (kind_at(i + 1) == TK_STRING && at(i + 1).text.find('%') == std::string::npos && fs_payload_drive() != 0) {
                std::string host;
                if (fs_host_path(at(i + 1).text, host) && fs_payload_host(host))
                    lint.warning(at(i + 1).start_line, "cd to drive A, which is inside the one-file distribution and "
                                                       "has no directory on the system: the run stops there");
            }
            break;
        default:
            break;
        }
    }
    lint_script_encoding(lint);
    static const char *const BUILT_IN[] = {"fromdisk", "todisk", "origdir", "exitcode", "lineends"};
    for (const auto &[name, line] : lint.first_read) {
        if (lint.set_names.count(name) || std::getenv(name.c_str()) ||
            std::find(std::begin(BUILT_IN), std::end(BUILT_IN), name) != std::end(BUILT_IN))
            continue;
        std::string message = "variable \"" + name + "\" is never set";
        if (lint.first_host.count(name))
            message += ": %" + name + ":host% is empty";
        lint.problems.push_back({line, false, std::move(message)});
    }
    lint_host_paths(lint);
    // On one line: errors, then what was decided, then warnings.
    auto rank = [](const LintProblem &p) { return p.error ? 0 : p.note ? 1 : 2; };
    std::stable_sort(lint.problems.begin(), lint.problems.end(), [&](const LintProblem &a, const LintProblem &b) {
        if (a.line != b.line)
            return a.line < b.line;
        return rank(a) < rank(b);
    });
    return lint.problems;
}
