// The output's state through a run, and the steps on it that preparing, committing and
// discarding share.
//
// The output name is opened at the answer as a plain open for writing opens it (but without
// emptying it), so the kernel applies every check it applies to a shell's `>`. What that open
// reaches gets the result:
// - not a regular file (a pipe, socket, terminal, device): the result is written into it;
// - a new file, created by that open as a plain create creates it, empty, and removed again
//   when the run fails while it is still the empty file it made; it is then treated as an
//   existing one, so that it never holds part of a result;
// - an existing regular file: the result goes into a temporary file, and only when it is
//   complete is it committed against the file as it is then (commit.h).
#ifndef DOUBLE_THRESHOLD_OUTPUT_STATE_H
#define DOUBLE_THRESHOLD_OUTPUT_STATE_H

#include <limits.h>
#include <sys/types.h>

#include <cstdio>

#include "faults/fault.h"
#include "output/open_target.h"

// Copies the first size bytes of the file open as from over the start of the file open as to,
// sharing the work with other processes that write the same file (which sync what they wrote);
// to is neither cut nor synced. Returns no fault, or a fault of kind about name with the errno of
// the first failure.
typedef fault (*in_place_copier)(void *context, int from, int to, off_t size, fault_kind kind,
                                 const char *name);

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
    bool temporary_kept;     // named, and kept on a failure: a copy in place went to a moved file
    std::FILE *file;         // where the result is written
    in_place_copier copier;  // a copy in place shared with other processes, or nullptr
    void *copier_context;
};

// Opens output->name as a plain write and finds where the file lies when it is a regular file
// (*regular); a file the open creates is pending removal from the moment it exists. text and
// text_fits as find_directory sets them. Returns no fault, or FAULT_CANNOT_WRITE_OUTPUT.
fault open_output_name(output_file *output, bool *regular, char *text, bool *text_fits);

// Opens the output name again, as at the answer, after the file that was opened then has left
// the name: what the name reaches now is what the commit works on. Returns no fault, or
// FAULT_CANNOT_WRITE_OUTPUT.
fault reopen_output(output_file *output);

// Closes every descriptor of the output (the stream, the file, the directories).
void close_output(output_file *output);

// Closes the output after f, a failure; a temporary file or a file created at the answer is
// removed while still the run's, an existing file is left untouched. Returns f, or
// FAULT_CANNOT_WRITE_LEFT naming a file that could not be removed.
fault discard_output(output_file *output, const fault &f);

#endif
