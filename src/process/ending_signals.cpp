#include "process/ending_signals.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// Whether a signal's default action ends the process; SIGKILL and SIGSTOP cannot be caught,
// SIGPIPE and SIGXFSZ are ignored by the program, so that a failed write reports its error.
bool ends_the_process(int signal_number) {
    switch (signal_number) {
        case SIGHUP:
        case SIGINT:
        case SIGQUIT:
        case SIGTERM:
        case SIGUSR1:
        case SIGUSR2:
        case SIGALRM:
        case SIGVTALRM:
        case SIGPROF:
        case SIGXCPU:
        case SIGIO:
        case SIGPWR:
        case SIGSTKFLT:
        case SIGABRT:
        case SIGTRAP:
        case SIGSYS:
            return true;
#ifndef DT_SANITIZED
        // The sanitizers report these faults themselves.
        case SIGSEGV:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
            return true;
#endif
        default:
            return signal_number >= SIGRTMIN && signal_number <= SIGRTMAX;
    }
}

// Whether a signal that ends the process is one sent from outside, not a fault the process
// raises in itself (which blocking cannot hold off, and which must end it).
bool sent_from_outside(int signal_number) {
    switch (signal_number) {
        case SIGSEGV:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
        case SIGABRT:
        case SIGTRAP:
        case SIGSYS:
            return false;
        default:
            return ends_the_process(signal_number);
    }
}

// The clean-ups; changed only while every signal is held.
void (*volatile cleanups[MOST_ENDING_CLEANUPS])() = {};
volatile sig_atomic_t cleanup_count = 0;

void run_cleanups() {
    const int saved = errno;
    for (sig_atomic_t i = 0; i < cleanup_count; i++) {
        void (*const cleanup)() = cleanups[i];
        cleanup();
    }
    errno = saved;
}

// Runs the clean-ups, then ends the process by the same signal as before.
void on_signal(int signal_number) {
    run_cleanups();
    signal(signal_number, SIG_DFL);
    raise(signal_number);  // delivered when the handler returns
}

}  // namespace

void catch_ending_signals() {
    static bool caught = false;
    if (caught) {
        return;
    }
    caught = true;
    std::atexit(run_cleanups);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigfillset(&action.sa_mask);
    for (int s = 1; s < NSIG; s++) {
        struct sigaction old;
        if (ends_the_process(s) && sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            sigaction(s, &action, nullptr);
        }
    }
}

void add_ending_cleanup(void (*cleanup)()) {
    const held_signals held;
    for (sig_atomic_t i = 0; i < cleanup_count; i++) {
        if (cleanups[i] == cleanup) {
            return;
        }
    }
    if (cleanup_count == MOST_ENDING_CLEANUPS) {
        std::abort();  // a fault of the program itself: more clean-ups than it was built for
    }
    cleanups[cleanup_count] = cleanup;
    cleanup_count = cleanup_count + 1;
}

void block_signals(sigset_t *previous) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, previous);
}

void restore_signals(const sigset_t *previous) {
    sigprocmask(SIG_SETMASK, previous, nullptr);
}

void block_outside_signals(sigset_t *previous) {
    sigset_t outside;
    sigemptyset(&outside);
    for (int s = 1; s < NSIG; s++) {
        if (sent_from_outside(s)) {
            sigaddset(&outside, s);
        }
    }
    sigprocmask(SIG_BLOCK, &outside, previous);
}

void ignore_outside_signals() {
    for (int s = 1; s < NSIG; s++) {
        if (sent_from_outside(s)) {
            signal(s, SIG_IGN);
        }
    }
}

void ignore_write_signals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}
