// End-to-end test support: the installer started on a script of the test's
// own, in a temporary directory, on a pseudo-terminal.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/pty_screen.h"
#include "support/temp_dir.h"

// Writes script to dir/install.dat and starts the installer on it in dir,
// with C: mapped to dir: "install <args> install.dat". env and unset are
// given on to PtyScreen::start. A failed start fails the test.
void start_script(PtyScreen &term, const TempDir &dir, const std::string &script,
                  const std::vector<std::string> &args = {},
                  const std::vector<std::pair<std::string, std::string>> &env = {},
                  const std::vector<std::string> &unset = {});

// The state letter of /proc/<pid>/stat: R, S, T (stopped), Z; 0 when gone.
char process_state(pid_t pid);
// Whether the process has ended (gone, or a zombie nobody waited for yet).
bool process_gone(pid_t pid);

// Whether the program is blocked waiting for a key (as /proc tells; true
// where it does not).
bool waiting_for_key(pid_t pid);
// Presses Enter, each time once the program waits for a key, until
// the screen shows text or the program ends; at most presses times. Calls
// seen (when given) with the screen after each answer. True when text shows.
bool enter_until(PtyScreen &term, const std::string &text, int presses,
                 const std::function<void()> &seen = nullptr);

// A run of the installer without a terminal: standard input is a pipe
// that gives input and then ends, standard output and error are collected.
struct PlainRun {
    int exit_code = -1;  // 128 + signal when a signal ended it
    std::string out, err;
};
// Runs build/install with args in cwd, with this process's environment and
// the variables of env set; COMSPEC is removed.
PlainRun run_without_terminal(const std::vector<std::string> &args, const std::string &cwd,
                              const std::vector<std::pair<std::string, std::string>> &env = {},
                              const std::string &input = "");

// A shell command run in dir, its standard output and error together.
struct Shell {
    int code = -1;
    std::string out;  // standard output and error
};
Shell shell(const TempDir &dir, const std::string &command);
