// The common exit and the fatal messages on standard error.
#include "console/fatal.h"

#include "base/event_log.h"
#include "base/messages.h"
#include "console/screen.h"
#include "fs/journal.h"

// The screen keeps its content; only the cursor shape and the terminal's
// mode are put back. Unwinds to main, which ends with the code.
void exit_installer(int code) {
    console_leave();
    throw InstallerExit{code};
}

void exit_stopped_by_user() {
    console_leave();
    throw InstallerExit{EXIT_OK, true};
}

// The terminal leaves full-screen mode first, so the message is written at
// the cursor, as the screen has it, and stays readable.
void fatal(std::string_view text) { fatal_logged_as(text, text); }

void fatal_logged_as(std::string_view text, std::string_view logged) {
    event_log(format_to_buffer("error %s", {logged}));
    console_leave(true);
    format_to_handle(2, "\n%s\n", {text});
    exit_installer(EXIT_FATAL);
}

void fatal_with_name(std::string_view name, std::string_view message) {
    fatal(format_to_buffer("%s: %s", {name, message}));
}

void report_unfinished_run(int rolled_back) {
    if (rolled_back > 0) {
        event_log_signal_text("rollback: every change undone");
        write_handle(2, "\r\nThe installation did not finish: every change it made has been undone.\r\n");
    } else if (rolled_back < 0) {
        event_log_signal_text("rollback: some changes could not be undone");
        write_handle(2, "\r\nThe installation did not finish, and some of its changes could not be undone:\r\n"
                        "install --undo ");
        write_handle(2, journal_path());
        write_handle(2, " lists them.\r\n");
    }
}
