// The console dialogue: prompts, answers and the one-line failure reports of a run.
#ifndef DOUBLE_THRESHOLD_DIALOGUE_H
#define DOUBLE_THRESHOLD_DIALOGUE_H

#include "greymap.h"

// Prints a printf-style failure line on standard output and ends the run with status 1.
[[noreturn]] void fail(const char *format, ...);

// Prints prompt, flushes it, and reads one line from standard input into answer without its
// line end (at a terminal, a line edited first; Tab completes a file name if file_name is set).
// Ends the run when the input has ended or the answer is longer than LINE_LENGTH.
void ask(const char *prompt, char answer[LINE_LENGTH + 1], bool file_name = true);

// Asks for a threshold and takes it from the answer with "%lf" (the rest is ignored). Ends the
// run with no_number when the answer does not start with a number.
double ask_threshold(const char *prompt, const char *no_number);

#endif
