// Fatal messages shown in the output area, where the user is looking.
#include "statements/fatal_screen.h"

#include "base/event_log.h"
#include "base/messages.h"
#include "console/fatal.h"
#include "console/keys.h"
#include "console/screen.h"
#include "statements/keys.h"

void fatal_on_screen(std::string_view text) {
    // fatal logs its own message.
    if (screen.console_active)
        event_log(format_to_buffer("error %s", {text}));
    // Without a screen there is nowhere to show it: standard error instead.
    if (!screen.console_active)
        fatal(text);
    show_text(text);
    write_text("Press <Enter> to exit.");
    wait_for_key({KEY_ENTER, KEY_ESC});
    exit_installer(EXIT_FATAL);
}

// The message is built whole, however long the name: nothing is cut.
void fatal_on_screen_fmt(const char *format, std::string_view arg) {
    fatal_on_screen(format_to_buffer(format, {arg}));
}

void report_write_failure(long result, std::string_view name) {
    fatal_on_screen_fmt(result < 0 ? "An error occured writing %s" : "Disk full writing %s", name);
}
