/*
 * Remembers in one pointer which prompt stands open, so that a message prints at most one line end
 * first.
 */
#include "console/prompt_line.h"

#include <cstdio>

namespace {

const char *prompt_open = nullptr;

}  // namespace

void set_prompt_open(const char *prompt) {
    prompt_open = prompt;
}

const char *open_prompt() {
    return prompt_open;
}

void start_message_line() {
    if (prompt_open != nullptr) {
        std::fputs("\n", stdout);
        prompt_open = nullptr;
    }
}
