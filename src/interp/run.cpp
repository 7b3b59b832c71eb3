// STUB: replaced by the interpreter work.
#include "interp/run.h"
#include "console/keys.h"
#include "startup/messages.h"
int pc = 0;
ScreenStack screen_stack;
int title_position = -1;
void run_reset() { pc = 0; screen_stack = ScreenStack{}; title_position = -1; }
void run_script() {}
void run_statement() {}
void run_range(int, int) {}
void go_back() { exit_installer(EXIT_OK); }
void stop_installer() { exit_installer(EXIT_OK); }
