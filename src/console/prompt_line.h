// Whether standard output stands within a line: a prompt shown whose answer was not echoed
// (answers from a pipe or a file, or Ctrl-D at a terminal). Every failure line starts with
// start_message_line (through busy_terminal.h's start_message, which main hands to
// set_line_start), so that it begins a line of its own.
#ifndef DOUBLE_THRESHOLD_PROMPT_LINE_H
#define DOUBLE_THRESHOLD_PROMPT_LINE_H

// Records that the last thing printed is prompt with no line end after it, or (nullptr) that
// the line has ended (the answer was echoed with its line end, or one was printed).
void set_prompt_open(const char *prompt);

// The prompt that stands open on the last line, or nullptr.
const char *open_prompt();

// Prints a line end on standard output when a prompt stands open there, and records that the
// line has ended.
void start_message_line();

#endif
