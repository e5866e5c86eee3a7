// Where the answers of the dialogue come from: a terminal (standard input and output both one)
// or not, and, at a terminal, whether the line editor takes them key by key. The lowest unit of
// the console room with prompt_line and home_expansion: busy_terminal, line_editing and the
// dialogue all ask it, and it includes none of them.
#ifndef DOUBLE_THRESHOLD_ANSWER_SOURCE_H
#define DOUBLE_THRESHOLD_ANSWER_SOURCE_H

// Whether standard input and output are both a terminal: a person answers, sees each answer
// echoed with its line end, and may be asked again. Looked at once, on the first call.
bool answers_from_terminal();

// Records that the line editor has been made and takes the answers at the terminal: what
// line_editing says once its editor is ready.
void set_answers_edited();

// Whether the answers at the terminal are edited with libedit, which takes each key as typed.
bool answers_edited();

#endif
