// exec: runs a command through the shell and waits for it.
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "base/event_log.h"
#include "base/messages.h"
#include "console/console.h"
#include "console/fatal.h"
#include "console/screen.h"
#include "fs/fs.h"
#include "interp/run.h"
#include "interp/variables.h"
#include "statements/files.h"
#include "statements/plain.h"
#include "statements/statements.h"

// exec <command> <arguments>
void stmt_exec() {
    std::string command = next_argument();
    std::string arguments = next_argument();
    screen.progress_column = 0;
    // The command gets the terminal in its normal mode. What it prints
    // stays when the installer takes the terminal back: only the rows the
    // script writes afterwards are drawn again, and keys typed meanwhile
    // wait for the next prompt.
    if (console) {
        screen_flush();
        console->suspend();
    }
    bool interrupted = false;
    int exit_status = 0;
    int result = run_command(command, arguments, interrupted, exit_status);
    if (console)
        console->resume();
    if (result != 0)
        fatal_with_name(command, "couldn't execute");
    set_variable("exitcode", std::to_string(exit_status));
    // Ctrl-C that ended the command stops the installation, as at a prompt.
    if (interrupted)
        plain_stop();
}
