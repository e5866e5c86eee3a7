// The output file. The name is opened at the answer as a plain open for writing opens it (but
// without emptying it), so the kernel applies every check it applies to a shell's `>`. What that
// open reaches gets the result:
// - not a regular file (a pipe, socket, terminal, device): the result is written into it;
// - a new file, created by that open as a plain create creates it, empty, and removed again
//   when the run fails; it is then treated as an existing one, so that it never holds part of a
//   result;
// - an existing regular file: the result goes into a temporary file, which is renamed over it
//   when the new file can carry all that the old one carries, and is otherwise copied into the
//   old file in place. Until the result is complete the old file is not touched.
#ifndef DOUBLE_THRESHOLD_OUTPUT_FILE_H
#define DOUBLE_THRESHOLD_OUTPUT_FILE_H

#include <limits.h>
#include <sys/stat.h>

#include <cstdio>

#include "faults/fault.h"

// Room for a path in a message: a name of the dialogue and a temporary file's name beside it.
constexpr int OUTPUT_PATH_SIZE = 8192;

struct output_file {
    const char *name;         // the output name as given
    int descriptor;           // what the open at the answer returned
    struct stat status;       // of that file, when it was opened
    bool direct;              // not a regular file: written into descriptor
    bool created;             // new: created at the answer
    int directory;            // the directory that holds the opened file, or -1 when unknown
    char base[NAME_MAX + 1];  // the opened file's name in directory
    int temporary_directory;  // where the temporary file is, or -1 for none
    char temporary_base[32];  // its name there
    char temporary_path[OUTPUT_PATH_SIZE];  // its path, for a message
    std::FILE *file;                        // where the result is written
};

// Opens name for writing at the answer and prepares the file that takes the result. Until
// finish_output or discard_output a temporary file or a file created now is removed when the
// process exits or ends by a signal whose default is to end it. Returns no fault, or
// FAULT_CANNOT_WRITE_OUTPUT with the errno that stops the write.
fault prepare_output(const char *name, output_file *output);

// Completes the output after the result has been written into output->file: flushed, synced
// and renamed or copied in place. Returns no fault, or FAULT_CANNOT_WRITE_OUTPUT with the errno
// of the first failure, after which nothing of the run is left behind; or FAULT_RESULT_KEPT
// when the copy in place failed, naming the temporary file output->temporary_path, which holds
// the whole result and is kept.
fault finish_output(output_file *output);

// Closes the output after a failure; a temporary file or a file created at the answer is
// removed, an existing file is left untouched.
void discard_output(output_file *output);

#endif
