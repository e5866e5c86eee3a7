// Whether standard output stands within a line: a prompt shown whose answer was not echoed
// (answers from a pipe or a file, or Ctrl-D at a terminal). Every failure message starts with
// start_message_line, so that it begins a line of its own. Depends on nothing else of the
// program, so that any part of it may report a failure.
#ifndef DOUBLE_THRESHOLD_PROMPT_LINE_H
#define DOUBLE_THRESHOLD_PROMPT_LINE_H

// Records that the last thing printed is a prompt with no line end after it (open), or that
// the line has ended (the answer was echoed with its line end, or one was printed).
void set_prompt_open(bool open);

// Prints a line end on standard output when a prompt stands open there, and records that the
// line has ended.
void start_message_line();

#endif
