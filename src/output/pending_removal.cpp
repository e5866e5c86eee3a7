#include "output/pending_removal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

pending_file pending_temporary;
pending_file pending_created;

namespace {

// Whether the file is still the one recorded: the same inode under that name and, where asked,
// still empty with no change since (another process that wrote into it, or changed it, made it
// its own).
bool still_ours(const pending_file *file) {
    struct stat status;
    if (fstatat(file->directory, file->base, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        status.st_dev != file->device || status.st_ino != file->inode) {
        return false;
    }
    return !file->must_be_unchanged ||
           (status.st_size == 0 && status.st_ctim.tv_sec == file->change_time.tv_sec &&
            status.st_ctim.tv_nsec == file->change_time.tv_nsec);
}

void remove_pending_files() {
    remove_pending(&pending_temporary);
    remove_pending(&pending_created);
}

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

// What on_signal calls first; set only while every signal is blocked.
void (*volatile ending_cleanup)() = nullptr;

// Gives back the terminal, removes what is pending, then ends the process by the same signal as
// before.
void on_signal(int signal_number) {
    void (*const cleanup)() = ending_cleanup;
    if (cleanup != nullptr) {
        cleanup();
    }
    remove_pending_files();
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
    std::atexit(remove_pending_files);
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

void set_ending_signal_cleanup(void (*cleanup)()) {
    sigset_t previous;
    block_signals(&previous);
    ending_cleanup = cleanup;
    restore_signals(&previous);
}

void block_signals(sigset_t *previous) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, previous);
}

void restore_signals(const sigset_t *previous) {
    sigprocmask(SIG_SETMASK, previous, nullptr);
}

void set_pending(pending_file *file, int directory, const char *base, const struct stat &status,
                 bool must_be_unchanged) {
    sigset_t previous;
    block_signals(&previous);
    file->directory = directory;
    std::strcpy(file->base, base);
    file->device = status.st_dev;
    file->inode = status.st_ino;
    file->must_be_unchanged = must_be_unchanged;
    file->change_time = status.st_ctim;
    file->pending = 1;
    restore_signals(&previous);
}

void clear_pending(pending_file *file) {
    file->pending = 0;
}

int remove_pending(pending_file *file) {
    // Called from a signal handler too: only async-signal-safe calls, errno kept.
    const int saved = errno;
    int error = 0;
    if (file->pending) {
        file->pending = 0;
        if (still_ours(file) && unlinkat(file->directory, file->base, 0) != 0 && errno != ENOENT) {
            error = errno;
        }
    }
    errno = saved;
    return error;
}
