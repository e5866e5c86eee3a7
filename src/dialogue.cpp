#include "dialogue.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "messages.h"

void fail(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::exit(1);
}

void ask(const char *prompt, char answer[LINE_LENGTH + 1]) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    int c = std::getchar();
    if (c == EOF) {
        fail(MSG_DIALOGUE_ENDED);
    }
    int length = 0;
    while (c != EOF && c != '\n') {
        // A cut answer would name another file or number, so a long one is refused.
        if (length == LINE_LENGTH) {
            fail(MSG_ANSWER_TOO_LONG);
        }
        answer[length++] = static_cast<char>(c);
        c = std::getchar();
    }
    answer[length] = '\0';
}

double ask_threshold(const char *prompt, const char *no_number) {
    char answer[LINE_LENGTH + 1];
    ask(prompt, answer);
    double value;
    if (std::sscanf(answer, "%lf", &value) != 1) {
        fail(no_number);
    }
    return value;
}
