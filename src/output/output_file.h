// The output file: opened at the answer, written through a temporary file where it is an
// existing regular file, and completed by the commit (output_state.h says what the open
// reaches and what becomes of it).
#ifndef DOUBLE_THRESHOLD_OUTPUT_FILE_H
#define DOUBLE_THRESHOLD_OUTPUT_FILE_H

#include "faults/fault.h"
#include "output/output_state.h"

// Opens name for writing at the answer and prepares the file that takes the result. Until
// finish_output or discard_output a named temporary file or a file created now is removed when
// the process exits or ends by a signal whose default is to end it. Returns no fault,
// FAULT_CANNOT_WRITE_OUTPUT with the errno that stops the write, or FAULT_NO_TEMPORARY_FILE.
fault prepare_output(const char *name, output_file *output);

// Has a copy in place of output's result made by copier (with context) instead of this process
// alone: the processes that wrote the result at its offsets copy it at the same offsets.
void share_in_place_copy(output_file *output, in_place_copier copier, void *context);

// Gives the temporary file of output (an existing or new regular file) a name, where it has
// none yet, by which other processes can open it: output->temporary_path. Returns no fault, or
// FAULT_CANNOT_WRITE_OUTPUT with the errno.
fault name_output_file(output_file *output);

// Makes sure that output's file can grow to size bytes before other processes write into it at
// their offsets, whose failures would not tell why (reserve_room): a full disk, a quota or the
// file-size limit shows now. Returns no fault, or FAULT_CANNOT_WRITE_OUTPUT with the errno.
fault reserve_output_room(const output_file *output, long size);

// Completes the output after the result has been written into output->file: flushed, synced
// and committed (commit.h). Returns no fault; FAULT_CANNOT_WRITE_OUTPUT with the errno of the
// first failure, after which the old file is as it was and nothing of the run is left (or, when
// something could not be removed, FAULT_CANNOT_WRITE_LEFT naming it); FAULT_RESULT_KEPT or
// FAULT_KEPT_CHANGING or FAULT_COPIED_AWAY naming the temporary file output->temporary_path, which
// holds the whole result and is kept (FAULT_RESULT_LOST when it could not be given a name); or
// FAULT_LEFT_BEHIND when the result is in place but a file could not be removed.
fault finish_output(output_file *output);

#endif
