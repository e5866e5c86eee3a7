// Reporting a fault on standard output, where the program prints all it says.
#ifndef DOUBLE_THRESHOLD_REPORT_H
#define DOUBLE_THRESHOLD_REPORT_H

#include "faults/fault.h"

// Sets what is called before every failure line so that it begins a line of its own (the
// console's: a line end after a prompt that stands open); none at first.
void set_line_start(void (*start)());

// The program's name as it begins its lines on the error stream (MSG_ERROR_PREFIX unless set),
// and the setting of it, once at the start, by the program whose lines they are.
const char *error_prefix();
void set_error_prefix(const char *prefix);

// Prints the line of f on standard output, on a line of its own; and on standard error too,
// after the program's name, when standard output is not the file standard error is or could
// not be written, so that a failure always reaches a person.
void report_fault(const fault &f);

// Prints the success line of the output called name (its control bytes escaped, as in every
// line) on standard output and flushes it. Where standard output could not be written, or was
// closed when the run began (output_open false), nobody saw the dialogue or the line: the output
// is in place, and FAULT_DIALOGUE_UNWRITTEN, which is returned, is reported as report_fault
// reports (so on the error stream too). Returns no fault otherwise.
fault report_success(const char *name, bool output_open);

// Says on the error stream, after the program's name and on a line of its own, that the run
// waits for another program's lock on the output called name; the run goes on.
void report_waiting_for_lock(const char *name);

// Reports f and ends the run with status 1: the one way a run ends on a fault, called by main
// and, for exhausted memory, by the allocating functions.
[[noreturn]] void end_run(const fault &f);

#endif
