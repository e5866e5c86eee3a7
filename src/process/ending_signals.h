// The signals that end the process, in one place: caught so that the run's clean-ups come
// first, held while a step must not be cut in two, and given back.
#ifndef DOUBLE_THRESHOLD_ENDING_SIGNALS_H
#define DOUBLE_THRESHOLD_ENDING_SIGNALS_H

#include <signal.h>

// Most clean-ups that can be registered.
constexpr int MOST_ENDING_CLEANUPS = 4;

// Catches every signal whose default ends the process, except those ignored when the program
// started (as under nohup), which stay ignored: a caught one runs the clean-ups, in the order
// they were registered, then ends the process by the same signal. The clean-ups run at exit
// too. Once per process; SIGPIPE and SIGXFSZ are left to the caller, SIGKILL and SIGSTOP cannot
// be caught.
void catch_ending_signals();

// Registers cleanup, an async-signal-safe function that keeps errno, to be run when a caught
// signal or the exit ends the process; registering one again does nothing.
void add_ending_cleanup(void (*cleanup)());

// Blocks every signal that ends the process when sent from outside (all that
// catch_ending_signals catches but the faults a process raises itself, as SIGSEGV), keeping the
// mask before in *previous; restore_signals brings it back. Threads started meanwhile by a
// library (an MPI runtime's) keep them blocked, so that such a signal always reaches a thread
// of the program's, which catches or holds it.
void block_outside_signals(sigset_t *previous);

// Ignores every signal that ends the process when sent from outside, but those the caller
// wants ended by (none of them is caught here): for a process that leaves its ending to another.
void ignore_outside_signals();

// Ignores the signals that a write raises (SIGPIPE for a pipe without a reader, SIGXFSZ beyond
// the file-size limit), so that the write fails with its error, which the run reports.
void ignore_write_signals();

// Blocks every signal, keeping the mask before in *previous; restore_signals brings it back.
void block_signals(sigset_t *previous);
void restore_signals(const sigset_t *previous);

// Every signal held for the life of the value, as block_signals and restore_signals do.
class held_signals {
   public:
    held_signals() {
        block_signals(&previous_);
    }
    ~held_signals() {
        restore_signals(&previous_);
    }
    held_signals(const held_signals &) = delete;
    held_signals &operator=(const held_signals &) = delete;
    // The mask from before, for a wait that must let the signals in.
    const sigset_t *previous() const {
        return &previous_;
    }

   private:
    sigset_t previous_;
};

#endif
