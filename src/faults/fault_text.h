// Faults turned into the lines the program prints: the one place where that happens.
#ifndef DOUBLE_THRESHOLD_FAULT_TEXT_H
#define DOUBLE_THRESHOLD_FAULT_TEXT_H

#include <cstdio>

#include "faults/fault.h"

// Writes the line of f (with its line end) to stream, from the texts of messages.h. Nothing for
// FAULT_NONE.
void write_fault(std::FILE *stream, const fault &f);

#endif
