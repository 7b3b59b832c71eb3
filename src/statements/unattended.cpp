// Answers files: read for an unattended run, written by a recorded one.
#include "statements/unattended.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/ascii.h"
#include "base/event_log.h"
#include "base/messages.h"
#include "console/fatal.h"
#include "console/screen.h"
#include "console/text.h"
#include "fs/fs.h"
#include "interp/variables.h"

Unattended unattended;

void unattended_reset() { unattended = Unattended{}; }

bool answers_read(const std::string &path, std::string &message) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        message = format_to_buffer("%s: can't open", {path});
        return false;
    }
    std::string text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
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
        if (!named) {
            message = format_to_buffer("%s:%d: not a name=value line", {path, line_number});
            return false;
        }
        unattended.answers[line.substr(0, equals)] = line.substr(equals + 1);
    }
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
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    const char *p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The answers file is not secret: the usual permissions, not mkstemp's.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ok = ok && ::fchmod(fd, 0666 & ~mask) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

std::string host_path_for_log(const std::string &path) {
    std::string host;
    return fs_host_path(path, host) ? host : path;
}

void answer_refused(const std::string &name, const std::string &value, std::string_view wanted) {
    fatal(format_to_buffer("Answer %s=%s refused: %s", {name, value, wanted}));
}

bool typeable_answer(const std::string &value, int width) {
    TextEncoding encoding = screen.encoding;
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
