// The one way a run ends when memory is exhausted.
#ifndef DOUBLE_THRESHOLD_OUT_OF_MEMORY_H
#define DOUBLE_THRESHOLD_OUT_OF_MEMORY_H

#include "faults/fault.h"

// Prints the out-of-memory message of which (FAULT_MATRIX_MEMORY for matrices and the work
// planes, FAULT_VECTOR_MEMORY for vectors and byte buffers) on a line of its own and ends the
// run with status 1. Memory already obtained is not released first.
[[noreturn]] void out_of_memory(fault_kind which);

#endif
