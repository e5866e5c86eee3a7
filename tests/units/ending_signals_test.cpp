// The signals that end the process, from the one list: those sent from outside blocked (the
// mask before kept and given back) and ignored; the faults a process raises in itself neither.
#include "process/ending_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_program.h"

namespace {

// Signals of the list sent from outside, and faults a process raises in itself.
const int FROM_OUTSIDE[] = {SIGHUP,  SIGINT,  SIGQUIT,  SIGTERM, SIGUSR1,
                            SIGUSR2, SIGALRM, SIGRTMIN, SIGRTMAX};
const int RAISED[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The signals blocked now.
sigset_t blocked_now() {
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    return now;
}

}  // namespace

// In a child, so that the test's own signals stay as they were; its status names what was
// wrong, a bit each.
TEST(EndingSignals, SentFromOutsideAreBlockedAndIgnoredRaisedOnesNeither) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int wrong = 0;
        sigset_t before;  // a signal that ends nothing, blocked before
        sigemptyset(&before);
        sigaddset(&before, SIGWINCH);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        sigset_t previous;
        block_outside_signals(&previous);
        const sigset_t now = blocked_now();
        wrong |= sigismember(&previous, SIGWINCH) && !sigismember(&previous, SIGINT) ? 0 : 1;
        for (const int s : FROM_OUTSIDE) {
            wrong |= sigismember(&now, s) ? 0 : 2;
        }
        for (const int s : RAISED) {
            wrong |= sigismember(&now, s) ? 4 : 0;
        }
        restore_signals(&previous);
        const sigset_t after = blocked_now();
        wrong |= sigismember(&after, SIGWINCH) && !sigismember(&after, SIGINT) ? 0 : 8;
        ignore_outside_signals();
        for (const int s : FROM_OUTSIDE) {
            struct sigaction action;
            wrong |= sigaction(s, nullptr, &action) == 0 && action.sa_handler == SIG_IGN ? 0 : 16;
        }
        for (const int s : RAISED) {
            struct sigaction action;
            wrong |= sigaction(s, nullptr, &action) == 0 && action.sa_handler == SIG_IGN ? 32 : 0;
        }
        _exit(wrong);
    }
    const int status = wait_for_child(child, 30);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the mask before not kept, 2: one from outside not blocked, 4: a raised one "
           "blocked, 8: the mask before not given back, 16: one from outside not ignored, 32: a "
           "raised one ignored";
}
