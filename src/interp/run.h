// The run loop: the program counter, screens kept for going back, and the
// two ways out of the normal flow.
#pragma once

#include <vector>

#include "script/token.h"

// Thrown by go_back; only run_script catches it.
struct GoBackSignal {};

// A statement handler, bound to its keyword's kind by the layer above.
using StatementHandler = void (*)();
struct StatementBinding {
    TokenKind kind;
    StatementHandler handler;
};

// Grows as needed: any number of screens may follow one another without
// going back.
struct ScreenStack {
    std::vector<int> entries;  // positions of newscreen keywords
    int depth = 0;
};

// Everything the run of a script keeps between statements.
struct Interp {
    int pc = 0;               // the token being run
    int title_position = -1;  // the argument of the last title
    ScreenStack screen_stack;
    bool in_menu = false;   // a menu form is open (between menu and endmenu)
    bool overtype = true;   // text fields type over (else insert); kept across forms
    const StatementBinding *handlers = nullptr;  // by keyword kind, KEYWORD_COUNT of them
};
extern Interp interp;

void interp_reset();
// A script error met while running: it names the line of the token at pc.
[[noreturn]] void run_error(const char *message);
// Runs statements from pc up to the end marker, resuming after go_back;
// handlers holds a handler for each keyword kind.
void run_script(const StatementBinding *handlers);
void run_statement();
// Runs the statements from position from up to to; pc is kept.
void run_range(int from, int to);
// Resumes run_script at the previous screen's newscreen; with no previous
// screen the installer stops.
[[noreturn]] void go_back();
// Clears the screen and ends the installer with exit code 0.
[[noreturn]] void stop_installer();
