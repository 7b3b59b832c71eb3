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
}

void script_error(const char *message) {
    int line = reader.line_number;
    const int *position = script_errors.position;
    if (script_errors.script_checked && position && *position >= 0 && *position < token_table.count())
        line = token_at(*position).line;
    // Before the script is open there is no name yet; the program's stands in.
    const std::string &name = script_errors.script_name.empty() ? std::string("install") : script_errors.script_name;
    fatal(format_to_buffer("%s %d: %s", {name, line, message}));
}
