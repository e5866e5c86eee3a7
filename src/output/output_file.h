// The output file. The name is opened at the answer as a plain open for writing opens it (but
// without emptying it), so the kernel applies every check it applies to a shell's `>`. What that
// open reaches gets the result:
// - not a regular file (a pipe, socket, terminal, device): the result is written into it;
// - a new file, created by that open as a plain create creates it, empty, and removed again
//   when the run fails while it is still the empty file it made; it is then treated as an
//   existing one, so that it never holds part of a result;
// - an existing regular file: the result goes into a temporary file, and only when it is
//   complete is it committed against the file as it is then (commit.cpp): renamed over it when
//   nothing the file carries would be lost, else copied into it in place.
#ifndef DOUBLE_THRESHOLD_OUTPUT_FILE_H
#define DOUBLE_THRESHOLD_OUTPUT_FILE_H

#include <limits.h>
#include <sys/stat.h>

#include <cstdio>

#include "faults/fault.h"
#include "output/open_target.h"

struct output_file {
    const char *name;         // the output name as given
    int descriptor;           // what the open of the name returned
    bool direct;              // not a regular file: written into descriptor
    bool created;             // new: created by that open
    int directory;            // the directory that holds the opened file, or -1 when unknown
    char base[NAME_MAX + 1];  // the opened file's name in directory
    int temporary_directory;  // where the temporary file is, or -1 for none
    bool temporary_named;     // it has a name there (else it is an unnamed O_TMPFILE)
    char temporary_base[32];  // its name there, when named
    char temporary_path[OUTPUT_PATH_SIZE];  // its path, for a message
    bool temporary_kept;  // named, and kept on a failure: a copy in place went to a moved file
    std::FILE *file;      // where the result is written
};

// Opens name for writing at the answer and prepares the file that takes the result. Until
// finish_output or discard_output a named temporary file or a file created now is removed when
// the process exits or ends by a signal whose default is to end it. Returns no fault, or
// FAULT_CANNOT_WRITE_OUTPUT with the errno that stops the write.
fault prepare_output(const char *name, output_file *output);

// Completes the output after the result has been written into output->file: flushed, synced
// and committed (commit.cpp). Returns no fault; FAULT_CANNOT_WRITE_OUTPUT with the errno of the
// first failure, after which the old file is as it was and nothing of the run is left (or, when
// something could not be removed, FAULT_CANNOT_WRITE_LEFT naming it); FAULT_RESULT_KEPT when
// the copy in place failed midway, naming the temporary file output->temporary_path, which
// holds the whole result and is kept (FAULT_RESULT_LOST when it could not be given a name); or
// FAULT_LEFT_BEHIND when the result is in place but a file could not be removed.
fault finish_output(output_file *output);

// Closes the output after f, a failure; a temporary file or a file created at the answer is
// removed while still the run's, an existing file is left untouched. Returns f, or
// FAULT_CANNOT_WRITE_LEFT naming a file that could not be removed.
fault discard_output(output_file *output, const fault &f);

#endif
