// The commit: the complete result, synced in the temporary file, takes the place of the file
// the output name leads to (commit.cpp holds the protocol and the reasons for each step).
#ifndef DOUBLE_THRESHOLD_COMMIT_H
#define DOUBLE_THRESHOLD_COMMIT_H

#include "faults/fault.h"
#include "output/output_state.h"

// Commits the complete, synced temporary file of output, and closes the output. Returns what
// finish_output (output_file.h) returns.
fault commit_output(output_file *output);

#endif
