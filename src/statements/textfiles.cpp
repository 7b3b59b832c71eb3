// Small text files: write and getwords.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>

#include "base/ascii.h"
#include "base/event_log.h"
#include "base/messages.h"
#include "console/screen.h"
#include "console/text.h"
#include "fs/fs.h"
#include "fs/journal.h"
#include "fs/paths.h"
#include "interp/run.h"
#include "interp/variables.h"
#include "script/token.h"
#include "statements/fatal_screen.h"
#include "statements/files.h"
#include "statements/statements.h"
#include "statements/unattended.h"

constexpr std::size_t GETWORDS_MAX = 1024;

// Returns only when all count bytes were written; otherwise the file is
// removed (its target stays as it was) and the installer ends.
static void write_or_fail(PendingFile &file, const char *bytes, std::size_t count, const std::string &name) {
    if (count == 0)
        return;
    long written = fs_write(file.get(), bytes, count);
    if (written != static_cast<long>(count)) {
        file.discard();
        report_write_failure(written, name, written < 0 ? static_cast<int>(-written) : ENOSPC);
    }
}

// The line end write gives each LF: LF alone when the variable lineends
// says LF, else CR LF as the PC wrote (--check warns of other values).
static std::string_view line_end() { return get_variable("lineends") == "LF" ? "\n" : "\r\n"; }

// write <file> <text>
void stmt_write() {
    std::string name = next_argument();
    std::string text = next_argument();
    std::string_view end = line_end();
    // A file of an earlier installation that the user has changed since
    // stays; the new version goes beside it.
    std::string kept, host;
    if (fs_host_path(name, host) && journal_user_changed(host)) {
        kept = name;
        name += NEW_VERSION_SUFFIX;
    }
    // Written under a temporary name and put in place whole: a full disk
    // leaves an existing file as it was.
    PendingFile file(name);
    if (!file.open())
        fatal_on_screen_fmt("Can't create %s", name, file.error());
    // Nothing is added after the last line.
    std::size_t start = 0;
    for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
        write_or_fail(file, text.data() + start, lf - start, name);
        write_or_fail(file, end.data(), end.size(), name);
        start = lf + 1;
    }
    write_or_fail(file, text.data() + start, text.size() - start, name);
    commit_or_fail(file, name);
    long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    long added = lines * static_cast<long>(end.size() - 1);
    event_log(format_to_buffer("write %s %d bytes", {host_path_for_log(name), static_cast<long>(text.size()) + added}));
    if (!kept.empty())
        tell_kept(kept, name, false);
}

// Sets the variable named by the identifier at pc and steps past it.
static void set_named_variable(const std::string &value) {
    set_variable(token_at(interp.pc).text, value);
    interp.pc += 1;
}

// A word of a file for a variable: in a UTF-8 script, a code-page-437
// file's word becomes the UTF-8 of its glyphs, so that it shows and is
// written as the characters it is. A code-page-437 script keeps the bytes.
static std::string word_for_script(std::string_view word, TextEncoding file_encoding) {
    if (file_encoding == TEXT_CP437 && token_table.encoding == TEXT_UTF8)
        return cp437_to_utf8(word);
    return std::string(word);
}

// getwords <file> <variable> <variable>
void stmt_getwords() {
    std::string name = next_argument();
    char buffer[GETWORDS_MAX];
    long read = 0;
    FileHandle file(fs_open_read(name));
    if (file.open()) {
        check_source(name, file.get());
        read = fs_read(file.get(), buffer, sizeof buffer);
    }
    std::size_t length = read > 0 ? static_cast<std::size_t>(read) : 0;
    std::string_view bytes(buffer, length);
    // A sequence cut by the limit still counts as UTF-8.
    TextEncoding encoding = text_encoding_of(bytes, length == sizeof buffer);
    // Leading white space is not skipped, and a CR is not white space.
    std::size_t pos = encoding == TEXT_UTF8 ? utf8_bom_length(bytes) : 0;
    std::size_t start = pos;
    while (pos < length && !char_is_blank(static_cast<unsigned char>(buffer[pos])))
        ++pos;
    set_named_variable(word_for_script(bytes.substr(start, pos - start), encoding));
    ++pos;
    while (pos < length && char_is_blank(static_cast<unsigned char>(buffer[pos])))
        ++pos;
    start = pos;
    while (pos < length && !char_is_blank(static_cast<unsigned char>(buffer[pos])))
        ++pos;
    set_named_variable(start < length ? word_for_script(bytes.substr(start, pos - start), encoding) : std::string());
}
