// The one way a run ends when memory is exhausted.
#ifndef DOUBLE_THRESHOLD_OUT_OF_MEMORY_H
#define DOUBLE_THRESHOLD_OUT_OF_MEMORY_H

#include "faults/fault.h"

// Notes that the run holds an image of width x height pixels (both above 0), whose run needs
// need bytes at its peak (run_memory.h), for out_of_memory, with the least bound on the
// process's memory as it is now, so that nothing needs to be read once memory is exhausted.
// Called before the image's matrix is made.
void note_run_image(long width, long height, unsigned long need);

// Prints the out-of-memory message of which (FAULT_MATRIX_MEMORY for matrices and the work
// planes, FAULT_VECTOR_MEMORY for vectors and byte buffers) on a line of its own, then, once an
// image is noted, a line on standard error with what that image needs in all and the bound on
// memory that the run met, and ends the run with status 1. Memory already obtained is not
// released first, and none is asked for.
[[noreturn]] void out_of_memory(fault_kind which);

#endif
