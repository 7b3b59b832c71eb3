// The run loop: statements straight from the token table, screens kept for
// going back, and the two ways out of the normal flow.
#include "interp/run.h"

#include <cstddef>

#include "base/messages.h"
#include "console/fatal.h"
#include "console/screen.h"
#include "script/errors.h"

Interp interp;

void interp_reset() {
    interp = Interp{};
}

void run_error(const char *message) { script_error_running(interp.pc, message); }

void run_script(const StatementBinding *handlers) {
    interp.handlers = handlers;
    // go_back lands here with pc on the previous screen's newscreen; every
    // call that was in progress has been unwound on the way.
    for (;;) {
        try {
            interp.in_menu = false;
            // A checked table always ends in the marker; running off it
            // is a fault of the table, which run_statement reports.
            while (!token_is(interp.pc, TK_STOP))
                run_statement();
            return;
        } catch (const GoBackSignal &) {
        }
    }
}

void run_statement() {
    int pc = interp.pc;
    if (pc < 0 || pc >= token_table.count() || !interp.handlers)
        run_error("bad token");
    TokenKind kind = token_at(pc).kind;
    if (kind < 0 || kind >= KEYWORD_COUNT || interp.handlers[kind].handler == nullptr)
        run_error("bad token");
    interp.pc += 1;
    interp.handlers[kind].handler();
}

void run_range(int from, int to) {
    int saved = interp.pc;
    interp.pc = from;
    while (interp.pc < to)
        run_statement();
    interp.pc = saved;
}

void go_back() {
    ScreenStack &stack = interp.screen_stack;
    set_cursor_shape(screen.saved_cursor_shape);
    stack.depth -= 1;  // the screen now showing
    if (stack.depth <= 0)
        stop_installer();
    stack.depth -= 1;
    interp.pc = stack.entries[static_cast<std::size_t>(stack.depth)];
    throw GoBackSignal{};
}

void stop_installer() {
    clear_screen();
    exit_stopped_by_user();  // which brings the terminal up to date
}
