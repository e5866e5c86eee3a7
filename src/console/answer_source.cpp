#include "console/answer_source.h"

#include <unistd.h>

namespace {

// Whether answers come from a terminal: -1 until it has been looked at. (A plain variable: a
// static one within the function would need the C++ runtime library for its guard.)
int terminal = -1;

// Whether the line editor takes the answers.
bool edited = false;

}  // namespace

bool answers_from_terminal() {
    if (terminal < 0) {
        terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) ? 1 : 0;
    }
    return terminal == 1;
}

void set_answers_edited() {
    edited = true;
}

bool answers_edited() {
    return edited;
}
