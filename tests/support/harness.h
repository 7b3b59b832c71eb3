// Shared test support: fresh globals, temporary directories with drives
// mapped into them, whole scripts run on the in-memory console, and the
// screen and variables read back afterwards.
#pragma once

#include <string>
#include <vector>

#include "support/memory_console.h"
#include "support/temp_dir.h"

// Puts every global record of the installer back to its start.
void reset_installer();

// Maps drive letters to host directories for the rest of the test (the
// INSTALL_DRIVE_* variables), makes cwd the working directory and sets up
// the drive state again. Unmentioned letters are unmapped, except C.
struct DriveMap {
    DriveMap(const std::vector<std::pair<char, std::string>> &map, const std::string &cwd);
    ~DriveMap();
    std::string old_cwd;
    std::vector<std::string> set_names;
};

struct RunResult {
    int exit_code = -1;
    bool keys_exhausted = false;  // the script asked for more keys than queued
    std::string out;              // standard output
    std::string err;              // standard error
};

// Runs the installer's start-up with args (argv[1..]) on the in-memory
// console given (already holding its keys). Globals are reset first.
// Standard output and error are collected unless capture is false (the
// fuzz targets, whose output goes nowhere).
RunResult run_installer(const std::vector<std::string> &args, MemoryConsole &con, bool capture = true);

// Writes script to dir/install.dat, maps C: to dir with dir as the working
// directory, and runs it with the keys given. The screen stays for checks.
RunResult run_script_text(const TempDir &dir, const std::string &script,
                          const std::vector<int> &keys = {}, int rows = 25, int columns = 80);
// The in-memory console of the last run_script_text, as the run left it.
MemoryConsole &script_console();

// Runs install.dat (written from script) in dir as run_script_text does,
// with args before the script's name (--plain among them for the plain
// front), and input as standard input's lines.
RunResult run_with_input(const TempDir &dir, const std::string &script, const std::vector<std::string> &args,
                         const std::string &input);
// The banner every run writes first.
extern const char BANNER[];

// Queued keys that resize the memory console to rows x columns.
std::vector<int> resize_to(int rows, int columns);

// Keys for a text: each byte becomes its key code.
std::vector<int> keys_of(const std::string &text);

// Keys as the console gives them before mapping: Enter is 13 here and
// becomes KEY_ENTER (10) only when mapped.
constexpr int CTRL_C = 3;
constexpr int ENTER = 13;
constexpr int ESC = 27;

// Screen row r as text without its trailing blanks.
std::string screen_row(int r);
// The rows of the screen that are not blank, top down.
std::vector<std::string> shown_lines();
// Whether every row of the screen is blank.
bool screen_is_blank();
// The script variable's value, or "<unset>".
std::string var_or_unset(const std::string &name);
