// Script errors: the script's name and the line that a script error names.
#pragma once

#include <string>

// The token that a --check report names, when it is not the last one stored.
struct ErrorToken {
    bool set = false;
    int start_line = 0;
    std::string spelling;
    bool string = false;  // a string literal's text
};

struct ScriptErrors {
    // The name of the script as it was opened; empty before that.
    std::string script_name;
    // Off until the checker has accepted the whole script.
    bool script_checked = false;
    // --check: an error is one line "FILE:LINE: error: MESSAGE at ..." on
    // standard output, with the line on which the offending token starts.
    bool check_report = false;
    // The offending token in the table (-1: the last one stored), or the
    // one the lexer could not finish.
    int offending = -1;
    ErrorToken error_token;
};
extern ScriptErrors script_errors;

void script_errors_reset();
// A script error found while the script is read and checked: "<script>
// <line>: <message>" on standard error with the reader's line (or the
// --check report's line), then exit code 1.
[[noreturn]] void script_error(const char *message);
// The same, naming the token at index in a --check report.
[[noreturn]] void script_error_at(int index, const char *message);
// A script error met while the script runs: the line is that of the token
// at position, the one being run. The position is an argument so that no
// run-time error can fall back on the reader's line (past the end).
[[noreturn]] void script_error_running(int position, const char *message);
// "FILE:LINE: <severity>: MESSAGE", as a --check report writes each problem.
std::string check_report_line(int line, const char *severity, const std::string &message);
// The same for a line of another file (the distribution's SHA256SUMS).
std::string check_report_line_in(const std::string &file, int line, const char *severity, const std::string &message);
// How a --check report names a token: at "b", at string "text", at end of file.
std::string token_in_report(const ErrorToken &token, bool end_of_file);
