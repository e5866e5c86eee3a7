// Opening the output name as a shell's `>` opens it, and finding where the file it reaches
// lies, so that a temporary file can be made beside it and renamed over it.
#ifndef DOUBLE_THRESHOLD_OPEN_TARGET_H
#define DOUBLE_THRESHOLD_OPEN_TARGET_H

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>

#include "faults/fault.h"

// Room for a path in a message: a name of the dialogue and a temporary file's name beside it.
constexpr int OUTPUT_PATH_SIZE = 8192;

// Opens name for writing as a plain open would (O_CREAT with 0666, but without O_TRUNC), so the
// kernel makes every check it makes for a shell's `>`, into *descriptor. Sets *created when
// this open made the file. Called with signals blocked, so that a file it creates is recorded
// before a signal can come; the open of a name that exists, which may wait (a FIFO without a
// reader), is made with the signal mask unblocked instead. Returns no fault, or
// FAULT_CANNOT_WRITE_OUTPUT with the errno.
fault open_as_plain_write(const char *name, bool *created, const sigset_t *unblocked,
                          int *descriptor);

// Finds the directory that holds the file opened by name, whose status is opened, and its
// name there (into base), following the symbolic links of the last component as the open did;
// the result is checked against the open file, so a name changed meanwhile gives none. Returns
// a descriptor of that directory (O_PATH), or -1 when it is unknown. text gets the directory's
// path ending in '/', or "" for the working directory, for messages; *text_fits is cleared
// when it did not fit in OUTPUT_PATH_SIZE.
int find_directory(const char *name, const struct stat &opened, char base[NAME_MAX + 1], char *text,
                   bool *text_fits);

#endif
