// Script errors: the script's name and the line that a script error names.
#pragma once

#include <string>

struct ScriptErrors {
    // The name of the script as it was opened; empty before that.
    std::string script_name;
    // Off until the checker has accepted the whole script: until then the
    // line is the reader's, afterwards that of the token at *position.
    bool script_checked = false;
    // The running position in the token table; the run loop points it at
    // its program counter.
    const int *position = nullptr;
};
extern ScriptErrors script_errors;

// Puts the name and the flag back to their start (the position stays).
void script_errors_reset();
// "<script> <line>: <message>" on standard error, then exit code 1.
[[noreturn]] void script_error(const char *message);
