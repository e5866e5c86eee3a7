// The console dialogue: prompts, answers and the one-line failure reports of a run. At a
// terminal a refused answer is asked again; from a pipe or a file a refusal ends the run.
#ifndef DOUBLE_THRESHOLD_DIALOGUE_H
#define DOUBLE_THRESHOLD_DIALOGUE_H

#include "faults/fault.h"

// Longest answers, in bytes: a file name as long as the system allows a path; a threshold.
constexpr int NAME_LENGTH = 4095;
constexpr int NUMBER_LENGTH = 79;

// Whether the answer refused with f is asked again: at a terminal it is, after f is reported
// on a line of its own; from a pipe or a file, or when the input has ended, the caller ends
// the run with f.
bool ask_again(const fault &f);

// Prints prompt, flushes it, and reads one line from standard input into answer (room for
// NAME_LENGTH bytes and the terminator) without its line end or a CR before it; a UTF-8
// byte-order mark before the first answer is dropped. At a terminal the line is edited first,
// with Tab completing a file name when file_name is set, and a file name that starts with '~'
// is expanded as a shell would. An answer longer than NAME_LENGTH or holding a NUL byte is
// refused with a fault that names label, asked again at a terminal. Returns no fault, the
// refusal, or FAULT_DIALOGUE_ENDED when the input has ended.
fault ask(const char *prompt, const char *label, char (&answer)[NAME_LENGTH + 1], bool file_name);

// Asks for a threshold and takes it from the answer into *value with "%lf" (the rest is
// ignored). An answer that does not start with a number is refused with FAULT_NO_NUMBER about
// label. Returns as ask does.
fault ask_threshold(const char *prompt, const char *label, double *value);

// Asks for the lower threshold into *t1, then the upper into *t2, as ask_threshold does. Returns
// as ask does: the first refusal, or FAULT_DIALOGUE_ENDED.
fault ask_thresholds(double *t1, double *t2);

// Ends the line of the last prompt: after the last answer, before the run's own lines. Keys
// typed from then on are left in the terminal for the shell after the run.
void end_answers();

#endif
