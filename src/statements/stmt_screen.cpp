// Statements that draw: screens, their title, shown texts and the script's
// own fatal error.
#include <cstddef>
#include <string>

#include "base/event_log.h"
#include "base/messages.h"
#include "console/screen.h"
#include "interp/run.h"
#include "interp/variables.h"
#include "statements/fatal_screen.h"
#include "statements/plain.h"
#include "statements/statements.h"

// show <text>
void stmt_show() { say_show(next_argument()); }

// title <text>
void stmt_title() {
    // Evaluated at each newscreen, so the title follows the variables.
    interp.title_position = interp.pc;
    interp.pc += 1;
}

// error <text>
void stmt_error() { fatal_on_screen(next_argument()); }

// newscreen
void stmt_newscreen() {
    // More than 30 screens without going back: the stack grows.
    std::size_t depth = static_cast<std::size_t>(interp.screen_stack.depth);
    if (interp.screen_stack.entries.size() <= depth)
        interp.screen_stack.entries.resize(depth + 1);
    interp.screen_stack.entries[depth] = interp.pc - 1;
    interp.screen_stack.depth += 1;
    clear_screen();
    plain_say("");  // a new screen, after a blank line
    std::string title = interp.title_position > 0 ? eval_argument(interp.title_position) : std::string();
    if (interp.title_position > 0)
        say_write(title);
    event_log(title.empty() ? std::string("screen") : format_to_buffer("screen %s", {title}));
}
