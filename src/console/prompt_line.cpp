#include "console/prompt_line.h"

#include <cstdio>

namespace {

bool prompt_open = false;

}  // namespace

void set_prompt_open(bool open) {
    prompt_open = open;
}

void start_message_line() {
    if (prompt_open) {
        std::fputs("\n", stdout);
        prompt_open = false;
    }
}
