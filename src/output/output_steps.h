// The steps on an output_file that the commit shares with preparing and discarding it.
#ifndef DOUBLE_THRESHOLD_OUTPUT_STEPS_H
#define DOUBLE_THRESHOLD_OUTPUT_STEPS_H

#include "output/output_file.h"

// Opens the output name again, as at the answer, after the file that was opened then has left
// the name: what the name reaches now is what the commit works on. A file this open creates is
// pending removal. Returns 0 or the errno.
int reopen_output(output_file *output);

// Closes every descriptor of the output (the stream, the file, the directories).
void close_output(output_file *output);

// The fault of the output called name, for errno error; none for 0.
fault output_fault(const char *name, int error);

#endif
