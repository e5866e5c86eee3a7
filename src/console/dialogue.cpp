#include "console/dialogue.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/line_editing.h"
#include "faults/messages.h"

namespace {

// The UTF-8 byte-order mark that some editors put at the start of a text file.
constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
constexpr int BYTE_ORDER_MARK_LENGTH = 3;

// Whether the next answer is the first of the run.
bool first_answer = true;

}  // namespace

void fail(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::exit(1);
}

void ask(const char *prompt, const char *label, char *answer, int limit, bool file_name) {
    begin_answer(prompt, file_name);
    // Room for the answer, a CR before the line end and, first of all, a byte-order mark.
    char line[NAME_LENGTH + 1 + BYTE_ORDER_MARK_LENGTH];
    const int room = limit + 1 + (first_answer ? BYTE_ORDER_MARK_LENGTH : 0);
    int c = answer_char();
    if (c == EOF) {
        fail(MSG_DIALOGUE_ENDED);
    }
    int length = 0;
    while (c != EOF && c != '\n') {
        // A cut answer would name another file or number, so a long one is refused.
        if (length == room) {
            fail(MSG_ANSWER_TOO_LONG, label, limit);
        }
        line[length++] = static_cast<char>(c);
        c = answer_char();
    }
    int start = 0;
    if (first_answer && length >= BYTE_ORDER_MARK_LENGTH &&
        std::memcmp(line, BYTE_ORDER_MARK, BYTE_ORDER_MARK_LENGTH) == 0) {
        start = BYTE_ORDER_MARK_LENGTH;
    }
    first_answer = false;
    if (length > start && line[length - 1] == '\r') {
        length--;
    }
    // A name cut at a NUL byte would be another file's name.
    if (std::memchr(line + start, '\0', length - start) != nullptr) {
        fail(MSG_ANSWER_HOLDS_NUL, label);
    }
    if (length - start > limit) {
        fail(MSG_ANSWER_TOO_LONG, label, limit);
    }
    std::memcpy(answer, line + start, length - start);
    answer[length - start] = '\0';
}

double ask_threshold(const char *prompt, const char *label, const char *no_number) {
    char answer[NUMBER_LENGTH + 1];
    ask(prompt, label, answer, NUMBER_LENGTH, false);
    double value;
    if (std::sscanf(answer, "%lf", &value) != 1) {
        fail(no_number);
    }
    return value;
}
