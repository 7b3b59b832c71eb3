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
// Runs statements from pc up to the end marker, resuming after go_back.
void run_script();
void run_statement();
// Runs the statements from position from up to to; pc is kept.
void run_range(int from, int to);
// Resumes run_script at the previous screen's newscreen; with no previous
// screen the installer stops.
[[noreturn]] void go_back();
// Clears the screen and ends the installer with exit code 0.
[[noreturn]] void stop_installer();
