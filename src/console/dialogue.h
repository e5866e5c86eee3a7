// The console dialogue: prompts, answers and the one-line failure reports of a run.
#ifndef DOUBLE_THRESHOLD_DIALOGUE_H
#define DOUBLE_THRESHOLD_DIALOGUE_H

// Longest answers, in bytes: a file name as long as the system allows a path; a threshold.
constexpr int NAME_LENGTH = 4095;
constexpr int NUMBER_LENGTH = 79;

// Prints a printf-style failure line on standard output and ends the run with status 1.
[[noreturn]] void fail(const char *format, ...);

// Prints prompt, flushes it, and reads one line from standard input into answer (room for
// limit bytes and the terminator) without its line end or a CR before it; a UTF-8 byte-order
// mark before the first answer is dropped. At a terminal the line is edited first, with Tab
// completing a file name when file_name is set. Ends the run when the input has ended, or when
// the answer is longer than limit or holds a NUL byte, with a report that names label.
void ask(const char *prompt, const char *label, char *answer, int limit, bool file_name);

// Asks for a threshold and takes it from the answer with "%lf" (the rest is ignored). Ends the
// run with no_number when the answer does not start with a number.
double ask_threshold(const char *prompt, const char *label, const char *no_number);

#endif
