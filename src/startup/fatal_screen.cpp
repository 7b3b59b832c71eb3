// STUB: replaced by the console work.
#include "startup/fatal_screen.h"
#include "console/keys.h"
#include "startup/messages.h"
// Each of these ends the installer at once with EXIT_FATAL, ignoring its arguments, so nothing is
// shown.
void fatal_on_screen(std::string_view) { exit_installer(EXIT_FATAL); }
void fatal_on_screen_fmt(const char *, std::string_view) { exit_installer(EXIT_FATAL); }
void report_write_failure(long, std::string_view) { exit_installer(EXIT_FATAL); }
