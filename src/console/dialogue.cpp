#include "console/dialogue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/answer_source.h"
#include "console/busy_terminal.h"
#include "console/home_expansion.h"
#include "console/line_editing.h"
#include "console/prompt_line.h"
#include "faults/report.h"

namespace {

// The UTF-8 byte-order mark that some editors put at the start of a text file.
constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
constexpr int BYTE_ORDER_MARK_LENGTH = 3;

// The limits that the buffers here and in the units below rely on: a threshold's answer fits
// where a name's does; a line that the editor cuts is still longer than any answer may be, so
// that it is refused; every "~user" of an answer is looked up.
static_assert(NUMBER_LENGTH <= NAME_LENGTH, "answers are read through a name's room");
static_assert(EDITED_LINE_ROOM > NAME_LENGTH + 1 + BYTE_ORDER_MARK_LENGTH,
              "an edited line is cut only beyond the room of every answer");
static_assert(NAME_LENGTH < USER_NAME_ROOM, "the user part of any answer fits its room");

// Whether the next answer is the first of the run.
bool first_answer = true;

// The refusal of an answer named label that is longer than limit.
fault too_long(const char *label, int limit) {
    fault f = make_fault(FAULT_ANSWER_TOO_LONG, label);
    f.count = limit;
    return f;
}

// Reads one answer into answer as ask describes. Returns no fault, the refusal of the answer,
// or FAULT_DIALOGUE_ENDED.
fault read_answer(const char *label, char *answer, int limit) {
    // Room for the answer, a CR before the line end and, first of all, a byte-order mark.
    char line[NAME_LENGTH + 1 + BYTE_ORDER_MARK_LENGTH];
    const int room = limit + 1 + (first_answer ? BYTE_ORDER_MARK_LENGTH : 0);
    int c = answer_char();
    if (c == EOF) {
        return make_fault(FAULT_DIALOGUE_ENDED);
    }
    int length = 0;
    while (c != EOF && c != ANSWER_END) {
        // A cut answer would name another file or number, so a long one is refused.
        if (length == room) {
            while (c != EOF && c != ANSWER_END) {
                c = answer_char();  // the rest of the line is not the next answer
            }
            return too_long(label, limit);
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
        return make_fault(FAULT_ANSWER_HOLDS_NUL, label);
    }
    if (length - start > limit) {
        return too_long(label, limit);
    }
    std::memcpy(answer, line + start, length - start);
    answer[length - start] = '\0';
    return fault();
}

// Replaces a leading "~" or "~user" of name (up to the first '/') by that home directory, as a
// shell does; a user unknown leaves the name as it is. Returns no fault, or the refusal when
// the expanded name is longer than limit.
fault expand_answer_home(const char *label, char *name, int limit) {
    char expanded[NAME_LENGTH + 1];
    if (!expand_home(name, std::strlen(name), expanded, static_cast<std::size_t>(limit) + 1)) {
        return too_long(label, limit);
    }
    std::strcpy(name, expanded);
    return fault();
}

// Asks as ask does, for an answer of at most limit bytes (at most NAME_LENGTH, the room of
// read_answer's line and of expand_answer_home's name) into answer, which has room for them
// and the terminator.
fault ask_within(const char *prompt, const char *label, char *answer, int limit, bool file_name) {
    for (;;) {
        begin_answer(prompt, file_name);
        fault f = read_answer(label, answer, limit);
        // From a pipe a name is bytes, as given; at a terminal "~" means what it does in a shell.
        if (!failed(f) && file_name && answers_from_terminal()) {
            f = expand_answer_home(label, answer, limit);
        }
        if (!failed(f) || !ask_again(f)) {
            return f;
        }
    }
}

}  // namespace

bool ask_again(const fault &f) {
    if (f.kind == FAULT_DIALOGUE_ENDED || !answers_from_terminal()) {
        return false;
    }
    report_fault(f);
    return true;
}

fault ask(const char *prompt, const char *label, char (&answer)[NAME_LENGTH + 1], bool file_name) {
    return ask_within(prompt, label, answer, NAME_LENGTH, file_name);
}

fault ask_threshold(const char *prompt, const char *label, double *value) {
    for (;;) {
        char answer[NUMBER_LENGTH + 1];
        fault f = ask_within(prompt, label, answer, NUMBER_LENGTH, false);
        if (!failed(f) && std::sscanf(answer, "%lf", value) != 1) {
            f = make_fault(FAULT_NO_NUMBER, label);
        }
        if (!failed(f) || !ask_again(f)) {
            return f;
        }
    }
}

void end_answers() {
    leave_keys_to_shell();  // what is typed from now on is for the shell
    std::fputs("\n", stdout);
    set_prompt_open(nullptr);
}

fault ask_thresholds(double *t1, double *t2) {
    const fault f = ask_threshold(MSG_PROMPT_LOWER, MSG_LABEL_LOWER, t1);
    return failed(f) ? f : ask_threshold(MSG_PROMPT_UPPER, MSG_LABEL_UPPER, t2);
}
