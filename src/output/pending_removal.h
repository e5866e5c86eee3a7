// What a run removes when it ends early: the named temporary file and a file created at the
// answer, each only while it is still the file the run made. They are removed on a signal whose
// default is to end the process, at exit, and on a failure.
#ifndef DOUBLE_THRESHOLD_PENDING_REMOVAL_H
#define DOUBLE_THRESHOLD_PENDING_REMOVAL_H

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>

// A file that is removed while still the run's: by name in a directory, checked against what
// was recorded of it. Set and cleared only while the signals are held.
struct pending_file {
    volatile sig_atomic_t pending;
    int directory;
    char base[NAME_MAX + 1];
    dev_t device;
    ino_t inode;
    bool must_be_unchanged;  // still empty, and unchanged since it was recorded
    struct timespec change_time;
};

// The run's two: its temporary file while it has a name, and the file created at the answer.
extern pending_file pending_temporary;
extern pending_file pending_created;

// Has what is pending removed when an ending signal or the exit ends the process
// (process/ending_signals.h). Once is enough; again does nothing.
void remove_pending_at_the_end();

// Records file base in directory, whose status is given, as pending. must_be_unchanged: it is
// removed only while still empty and unchanged since (a file created at the answer).
void set_pending(pending_file *file, int directory, const char *base, const struct stat &status,
                 bool must_be_unchanged);

// No longer pending; the file stays.
void clear_pending(pending_file *file);

// Removes the pending file if it is still the one recorded, and clears it. Returns true when it
// was removed or is no longer the run's to remove, false when its removal failed (the file is
// then left).
bool remove_pending(pending_file *file);

#endif
