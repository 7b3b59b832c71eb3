/*
 * Sets up, holds back and finally delivers the four signals that end the installer, using one set
 * for the handlers' mask and for FatalSignalsHeld.
 */
#include "base/signals.h"

#include <unistd.h>

#include <initializer_list>

sigset_t fatal_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        sigaddset(&set, sig);
    return set;
}

void catch_fatal_signals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = fatal_signals();
    // The handler runs once; a repeat of the same signal takes the default action.
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        sigaction(sig, &action, nullptr);
}

void die_of_signal(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    ::raise(sig);
    // Held while the handler ran: let this one through alone.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // Unblocking delivers the pending signal with its default action. _exit, giving 128 + sig (143
    // for SIGTERM), runs only if that does not end the process.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::_exit(128 + sig);
}

FatalSignalsHeld::FatalSignalsHeld() {
    sigset_t set = fatal_signals();
    sigprocmask(SIG_BLOCK, &set, &old_);
}

FatalSignalsHeld::~FatalSignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
