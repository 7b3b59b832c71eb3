// Running a command through the shell: posix_spawn into a process group of
// its own that has the terminal while it runs, so that Ctrl-C reaches the
// command alone and a fatal signal to the installer can be passed on to
// everything the command started.
#include <signal.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>

#include "base/signals.h"
#include "fs/fs.h"
#include "fs/fs_internal.h"
#include "fs/journal.h"

extern char **environ;

namespace {

// The command's process group while it runs (0 otherwise), and whether it
// was given the terminal; read by the signal handlers.
std::atomic<pid_t> running_group{0};
std::atomic<bool> terminal_given{false};

// Makes group the terminal's foreground process group; SIGTTOU is blocked
// so that the installer, in the background while the command runs, may
// take the terminal back. Async-signal-safe.
void give_terminal(pid_t group) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    (void)!::tcsetpgrp(STDIN_FILENO, group);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Signals that a handler passes on: held back between the start of the
// command and the moment its group is known.
sigset_t passed_on_signals() { return fatal_signals(); }

}  // namespace

int fs_run_shell(const std::string &shell, const std::string &line, const std::string &dir, int &status) {
    status = 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Dispositions that the installer ignores or catches, and signals it
    // blocks, would outlive exec: all back to their defaults.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A directory that is gone leaves the command in the installer's own
    // working directory instead of failing the start.
    struct stat st;
    if (!dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), X_OK) == 0)
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // The journal names the command before it runs: it cannot be undone,
    // but --undo and --uninstall list it.
    int started = -journal_before_exec(dir, line);
    if (started == 0 && fs_fault(FS_OP_EXEC))
        started = errno;
    char *argv[] = {const_cast<char *>(shell.c_str()), const_cast<char *>("-c"), const_cast<char *>(line.c_str()),
                    nullptr};
    // The terminal is the command's only when it is the installer's to give.
    // Then, like system(), Ctrl-C and Ctrl-\ belong to the command alone;
    // without a terminal SIGINT and SIGQUIT reach the installer's handlers,
    // which pass them on to the command's group.
    bool foreground = ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
    // The command takes the terminal itself before it starts: one that
    // reads it at once would otherwise be stopped as a background job
    // before the installer had given it.
    if (foreground)
        posix_spawn_file_actions_addtcsetpgrp_np(&actions, STDIN_FILENO);
    sigset_t held = passed_on_signals(), old_mask;
    sigprocmask(SIG_BLOCK, &held, &old_mask);
    struct sigaction ignore = {}, old_int, old_quit;
    ignore.sa_handler = SIG_IGN;
    if (foreground) {
        ::sigaction(SIGINT, &ignore, &old_int);
        ::sigaction(SIGQUIT, &ignore, &old_quit);
    }
    pid_t child = 0;
    int error = started == 0 ? ::posix_spawn(&child, shell.c_str(), &actions, &attr, argv, environ) : started;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error == 0) {
        running_group.store(child);
        terminal_given.store(foreground);
        if (foreground)
            give_terminal(child);
    }
    if (error != 0 && foreground) {
        ::sigaction(SIGINT, &old_int, nullptr);
        ::sigaction(SIGQUIT, &old_quit, nullptr);
    }
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    if (error != 0) {
        journal_after_exec("not started");
        return -error;
    }
    for (;;) {
        pid_t r = ::waitpid(child, &status, foreground ? WUNTRACED : 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            status = 0;
            break;
        }
        if (!WIFSTOPPED(status))
            break;
        // Ctrl-Z stops the command: the installer stops with it, as one
        // job, and hands the terminal back to it when the shell continues.
        if (WSTOPSIG(status) == SIGTSTP || WSTOPSIG(status) == SIGSTOP) {
            give_terminal(::getpgrp());
            ::kill(::getpid(), SIGSTOP);
            give_terminal(child);
        }
        // Also a command stopped for reading the terminal before it had it.
        ::kill(-child, SIGCONT);
    }
    sigprocmask(SIG_BLOCK, &held, &old_mask);
    running_group.store(0);
    if (foreground) {
        give_terminal(::getpgrp());
        ::sigaction(SIGINT, &old_int, nullptr);
        ::sigaction(SIGQUIT, &old_quit, nullptr);
    }
    terminal_given.store(false);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    journal_after_exec(WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                           : "exit " + std::to_string(WEXITSTATUS(status)));
    return 0;
}

// Reaps what has ended of group (the installer's own children in it) and
// tells whether anything of it is left. Async-signal-safe.
static bool group_left(pid_t group) {
    int status;
    while (::waitpid(-group, &status, WNOHANG) > 0) {
    }
    return !(::kill(-group, 0) != 0 && errno == ESRCH);
}

// Waits up to ticks of 10 ms for group to be gone; true when it is.
static bool wait_for_group(pid_t group, int ticks) {
    for (int i = 0; i < ticks; ++i) {
        if (!group_left(group))
            return true;
        struct timespec pause = {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    return !group_left(group);
}

FsSignalOutcome fs_on_fatal_signal(int sig) {
    int saved_errno = errno;
    FsSignalOutcome outcome;
    fs_signal_remove_temp();
    pid_t group = running_group.load();
    if (group <= 0) {
        outcome.rolled_back = journal_on_fatal_signal(sig);
        errno = saved_errno;
        return outcome;
    }
    // What the command's shell started is orphaned when the shell ends:
    // adopted here, it can be reaped, so that the group is seen to end
    // whatever the system's first process does with orphans.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::kill(-group, sig);
    ::kill(-group, SIGCONT);
    // Five seconds for the whole group to end, then it is killed; what is
    // killed ends at once, unless the system never reaps it.
    if (!wait_for_group(group, 500)) {
        ::kill(-group, SIGKILL);
        wait_for_group(group, 100);
    }
    if (terminal_given.load())
        give_terminal(::getpgrp());
    outcome.command_ran = true;
    // Once the command has ended, nothing else changes the files.
    outcome.rolled_back = journal_on_fatal_signal(sig);
    errno = saved_errno;
    return outcome;
}
