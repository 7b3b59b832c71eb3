// Statements that draw: screens, their title, shown texts and the script's
// own fatal error.
#include <cstddef>

#include "console/screen.h"
#include "interp/run.h"
#include "interp/statements.h"
#include "interp/variables.h"
#include "startup/fatal_screen.h"

// show <text>
void stmt_show() { show_text(next_argument()); }

// title <text>
void stmt_title() {
    // Evaluated at each newscreen, so the title follows the variables.
    title_position = pc;
    pc += 1;
}

// error <text>
void stmt_error() { fatal_on_screen(next_argument()); }

// newscreen
void stmt_newscreen() {
    // More than 30 screens without going back: the stack grows.
    std::size_t depth = static_cast<std::size_t>(screen_stack.depth);
    if (screen_stack.entries.size() <= depth)
        screen_stack.entries.resize(depth + 1);
    screen_stack.entries[depth] = pc - 1;
    screen_stack.depth += 1;
    clear_screen();
    if (title_position > 0)
        write_text(eval_argument(title_position));
}
