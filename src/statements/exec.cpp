// exec: runs a command through the shell and waits for it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "base/messages.h"
#include "console/console.h"
#include "console/fatal.h"
#include "console/screen.h"
#include "fs/fs.h"
#include "interp/variables.h"
#include "statements/files.h"
#include "statements/statements.h"

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] static void exec_shell(const char *shell, const char *line, const char *dir, int report) {
    if (dir)
        (void)!::chdir(dir);
    // Dispositions that the installer ignores would outlive exec.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execl(shell, shell, "-c", line, static_cast<char *>(nullptr));
    int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

// 0 when the shell started and ended, whatever the command did; otherwise
// the system's code for why the shell could not be started.
int run_command(const std::string &command, const std::string &arguments) {
    const char *comspec = std::getenv("COMSPEC");
    std::string shell = comspec && *comspec ? comspec : "/bin/sh";
    std::string line = command + " " + arguments;
    std::string dir;
    bool have_dir = fs_host_path(fs_current_dir(), dir);
    // The exec failure comes back through a pipe that closes on success.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    // Like system(): Ctrl-C and Ctrl-\ belong to the command while it runs.
    struct sigaction ignore = {}, old_int, old_quit;
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
    pid_t child = ::fork();
    if (child == 0)
        exec_shell(shell.c_str(), line.c_str(), have_dir ? dir.c_str() : nullptr, report[1]);
    int result = child < 0 ? errno : 0;
    ::close(report[1]);
    if (child > 0) {
        int error = 0;
        ssize_t n;
        while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        int status;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(sizeof error))
            result = error ? error : ENOEXEC;
    }
    ::close(report[0]);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    return result;
}

// exec <command> <arguments>
void stmt_exec() {
    std::string command = next_argument();
    std::string arguments = next_argument();
    screen.progress_column = 0;
    // The command gets the terminal in its normal mode; the screen is
    // drawn again in full when the installer takes it back.
    if (console) {
        screen_flush();
        console->suspend();
    }
    int result = run_command(command, arguments);
    if (console)
        console->resume();
    if (result != 0)
        fatal_with_name(command, "couldn't execute");
}
