// Script errors name the script and the line where the problem lies.
#include "script/errors.h"

#include "base/messages.h"
#include "console/fatal.h"
#include "script/reader.h"
#include "script/token.h"

ScriptErrors script_errors;

void script_errors_reset() {
    script_errors.script_name.clear();
    script_errors.script_checked = false;
    script_errors.check_report = false;
    script_errors.offending = -1;
    script_errors.error_token = ErrorToken{};
}

std::string check_report_line(int line, const char *severity, const std::string &message) {
    return check_report_line_in(script_errors.script_name, line, severity, message);
}

std::string check_report_line_in(const std::string &file, int line, const char *severity, const std::string &message) {
    // One problem, one line: a line end inside a quoted path shows as \n.
    std::string text;
    for (char c : message)
        text += c == '\n' ? std::string("\\n") : std::string(1, c);
    return format_to_buffer("%s:%d: %s: %s\n", {file, line, severity, text});
}

std::string token_in_report(const ErrorToken &token, bool end_of_file) {
    if (end_of_file)
        return "at end of file";
    if (!token.string)
        return "at \"" + token.spelling + "\"";
    // Enough of a literal to find it: its first line, cut short.
    constexpr std::size_t SHOWN = 40;
    std::string text = token.spelling.substr(0, token.spelling.find('\n'));
    bool cut = text.size() < token.spelling.size() || text.size() > SHOWN;
    return "at string \"" + text.substr(0, SHOWN) + (cut ? "...\"" : "\"");
}

// The front end's error as --check reports it, then exit code 1.
[[noreturn]] static void report_check_error(const char *message) {
    ErrorToken token = script_errors.error_token;
    bool end_of_file = false;
    std::string hint;
    int line = 0;
    if (!token.set) {
        int index = script_errors.offending >= 0 ? script_errors.offending : token_table.count() - 1;
        if (index >= 0 && index < token_table.count()) {
            const Token &offending = token_at(index);
            token = ErrorToken{true, offending.start_line, token_spelling(offending), offending.kind == TK_STRING};
            end_of_file = offending.kind == TK_EOF;
            // A literal left open takes in the next line up to its opening
            // quote; the error shows only after it, where nothing is wrong.
            if (index > 0 && token_at(index - 1).kind == TK_STRING &&
                token_at(index - 1).text.find('\n') != std::string::npos) {
                const Token &literal = token_at(index - 1);
                line = literal.start_line;
                hint = format_to_buffer(" (the string opened on line %d ends on line %d: a closing quote may be missing)",
                                        {literal.start_line, literal.line});
            }
        } else {
            token.start_line = reader.line_number;
            end_of_file = true;
        }
    }
    write_handle(1, check_report_line(line ? line : token.start_line, "error",
                                      std::string(message) + " " + token_in_report(token, end_of_file) + hint));
    exit_installer(EXIT_FATAL);
}

// "<script> <line>: <message>", then exit code 1.
[[noreturn]] static void script_error_on_line(int line, const char *message) {
    // Before the script is open there is no name yet; the program's stands in.
    const std::string &name = script_errors.script_name.empty() ? std::string("install") : script_errors.script_name;
    fatal(format_to_buffer("%s %d: %s", {name, line, message}));
}

void script_error(const char *message) {
    if (script_errors.check_report && !script_errors.script_checked)
        report_check_error(message);
    script_error_on_line(reader.line_number, message);
}

void script_error_running(int position, const char *message) {
    if (position >= token_table.count())
        position = token_table.count() - 1;
    int line = position >= 0 ? token_at(position).line : reader.line_number;
    script_error_on_line(line, message);
}

void script_error_at(int index, const char *message) {
    script_errors.offending = index;
    script_error(message);
}
