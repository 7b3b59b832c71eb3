// Fatal messages shown in the output area, where the user is looking.
#include "statements/fatal_screen.h"

#include <cstring>

#include "base/event_log.h"
#include "base/messages.h"
#include "console/fatal.h"
#include "console/key_codes.h"
#include "console/screen.h"
#include "fs/journal.h"
#include "statements/plain.h"
#include "statements/prompt_keys.h"

// The message on the screen; reason, when not empty, joins it in the log.
[[noreturn]] static void fatal_on_screen_because(std::string_view given, std::string_view reason) {
    // A change refused because its journal record could not be written
    // fails for the journal's sake, not the file's.
    std::string journal_text;
    if (int error = journal_write_error()) {
        journal_text = format_to_buffer("Can't write the journal %s (%s)", {journal_path(), std::strerror(-error)});
        given = journal_text;
        reason = "";
    }
    std::string_view text = given;
    std::string logged = reason.empty() ? std::string(text) : format_to_buffer("%s: %s", {text, reason});
    // Without a screen there is nowhere to show it: standard error instead.
    if (!screen.console_active)
        fatal_logged_as(text, logged);
    event_log(format_to_buffer("error %s", {logged}));
    // A line stays where it was written: nothing to wait for.
    if (plain.active) {
        say_show(text);
        exit_installer(EXIT_FATAL);
    }
    show_text(text);
    write_text("Press <Enter> to exit.");
    wait_for_key({KEY_ENTER, KEY_ESC});
    exit_installer(EXIT_FATAL);
}

void fatal_on_screen(std::string_view text) { fatal_on_screen_because(text, ""); }

// The message is built whole, however long the name: nothing is cut.
void fatal_on_screen_fmt(const char *format, std::string_view arg, int error) {
    fatal_on_screen_because(format_to_buffer(format, {arg}), error ? std::strerror(error) : "");
}

void report_write_failure(long result, std::string_view name, int error) {
    fatal_on_screen_fmt(result < 0 ? "An error occured writing %s" : "Disk full writing %s", name,
                        result < 0 || error ? error : ENOSPC);
}
