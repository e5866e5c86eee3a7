// Reporting a fault on standard output, where the program prints all it says.
#ifndef DOUBLE_THRESHOLD_REPORT_H
#define DOUBLE_THRESHOLD_REPORT_H

#include "faults/fault.h"

// Prints the line of f on standard output, on a line of its own: after a line end when a prompt
// stands open there.
void report_fault(const fault &f);

// Reports f and ends the run with status 1.
[[noreturn]] void end_run(const fault &f);

#endif
