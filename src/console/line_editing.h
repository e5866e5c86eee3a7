// The reading of the answers of the dialogue: standard input as it is, or, when standard input
// and output are a terminal, a line the user edits first (libedit: arrow keys, Home and End,
// Backspace and Delete, history of the run, Tab completion of file names). Every byte typed is
// kept, also those that are no character of the terminal's character set. Above every other
// unit of the console room but the dialogue: it uses answer_source, typed_ahead, prompt_line,
// wide_characters, name_completion and home_expansion, and busy_terminal does not use it.
#ifndef DOUBLE_THRESHOLD_LINE_EDITING_H
#define DOUBLE_THRESHOLD_LINE_EDITING_H

#include <cstddef>

// The most bytes of an edited line that are kept: more than any answer may hold, so that a
// longer line is still refused as too long (the dialogue checks this against its limits).
constexpr std::size_t EDITED_LINE_ROOM = 16384;

// Shows prompt and makes the next answer ready to be read with answer_char. At a terminal the
// user edits the whole line first, with Tab completing file names when file_name is set;
// elsewhere the prompt is printed and flushed and nothing is read yet. The prompt then stands
// open on its line (see prompt_line.h) until an answer's line end is echoed.
void begin_answer(const char *prompt, bool file_name);

// What answer_char gives at the end of an answer: the line end that ends it. A line end typed
// within an answer at a terminal (after Ctrl-V) is a byte of it.
constexpr int ANSWER_END = -2;

// The next byte of the answer, as std::getchar gives it from standard input: ANSWER_END after
// the answer, EOF when the input has ended (Ctrl-D on an empty answer at a terminal).
int answer_char();

#endif
