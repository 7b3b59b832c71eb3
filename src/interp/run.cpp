// The run loop: statements straight from the token table, screens kept for
// going back, and the two ways out of the normal flow.
#include "interp/run.h"

#include <cstddef>

#include "console/keys.h"
#include "console/screen.h"
#include "script/checker.h"
#include "script/token.h"
#include "startup/messages.h"

int pc = 0;
ScreenStack screen_stack;
int title_position = -1;

void run_reset() {
    pc = 0;
    screen_stack = ScreenStack{};
    title_position = -1;
}

void run_script() {
    // go_back lands here with pc on the previous screen's newscreen; every
    // call that was in progress has been unwound on the way.
    for (;;) {
        try {
            in_menu = 0;
            // A checked table always ends in the marker; running off it
            // is a fault of the table, which run_statement reports.
            while (!token_is(pc, TK_STOP))
                run_statement();
            return;
        } catch (const GoBackSignal &) {
        }
    }
}

void run_statement() {
    if (pc < 0 || pc >= token_table.count())
        script_error("bad token");
    const Token &token = token_at(pc);
    if (token.kind < 0 || token.kind > TK_LOWKEY || token.handler == nullptr)
        script_error("bad token");
    StatementHandler handler = token.handler;
    pc += 1;
    handler();
}

void run_range(int from, int to) {
    int saved = pc;
    pc = from;
    while (pc < to)
        run_statement();
    pc = saved;
}

void go_back() {
    set_cursor_shape(screen.saved_cursor_shape);
    screen_stack.depth -= 1;  // the screen now showing
    if (screen_stack.depth <= 0)
        stop_installer();
    screen_stack.depth -= 1;
    pc = screen_stack.entries[static_cast<std::size_t>(screen_stack.depth)];
    throw GoBackSignal{};
}

void stop_installer() {
    clear_screen();
    exit_installer(EXIT_OK);  // which brings the terminal up to date
}
