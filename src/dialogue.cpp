/*
 * Takes answers character by character from answer_char once begin_answer has the prompt; failures
 * go through fail, which exits, so callers need no error path.
 */
#include "dialogue.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "line_editing.h"
#include "messages.h"

void fail(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::exit(1);
}

void ask(const char *prompt, char answer[LINE_LENGTH + 1], bool file_name) {
    begin_answer(prompt, file_name);
    int c = answer_char();
    // Only an end before the first character ends the run; input that stops within a line still
    // gives an answer.
    if (c == EOF) {
        fail(MSG_DIALOGUE_ENDED);
    }
    int length = 0;
    while (c != EOF && c != '\n') {
        // A cut answer would name another file or number, so a long one is refused.
        if (length == LINE_LENGTH) {
            fail(MSG_ANSWER_TOO_LONG);
        }
        // At most LINE_LENGTH characters get here, which leaves the last element for the
        // terminator.
        answer[length++] = static_cast<char>(c);
        c = answer_char();
    }
    answer[length] = '\0';
}

double ask_threshold(const char *prompt, const char *no_number) {
    char answer[LINE_LENGTH + 1];
    ask(prompt, answer, false);
    double value;
    // An empty answer makes sscanf return EOF, not 0, hence the test against 1.
    if (std::sscanf(answer, "%lf", &value) != 1) {
        fail(no_number);
    }
    return value;
}
