// The program counter, the run loop, screens and the ways out of the flow.
#pragma once

#include <vector>

// Thrown by go_back; only run_script catches it.
struct GoBackSignal {};

extern int pc;

struct ScreenStack {
    std::vector<int> entries;  // positions of newscreen keywords
    int depth = 0;
};
extern ScreenStack screen_stack;
extern int title_position;

void run_reset();
void run_script();
void run_statement();
void run_range(int from, int to);
[[noreturn]] void go_back();
[[noreturn]] void stop_installer();
