#include "storage/byte_buffer.h"

#include <cstdio>
#include <cstdlib>

#include "faults/messages.h"
#include "faults/prompt_line.h"

namespace {

[[noreturn]] void out_of_memory() {
    start_message_line();
    std::fputs(MSG_ALLOC_VECTOR_FAILED, stdout);
    std::exit(1);
}

}  // namespace

void alloc_bytes(unsigned char **bytes, long n) {
    *bytes = nullptr;
    realloc_bytes(bytes, n);
}

void realloc_bytes(unsigned char **bytes, long n) {
    if (n < 0) {
        out_of_memory();
    }
    void *block = std::realloc(*bytes, n > 0 ? static_cast<std::size_t>(n) : 1);
    if (block == nullptr) {
        out_of_memory();
    }
    *bytes = static_cast<unsigned char *>(block);
}

void disalloc_bytes(unsigned char *bytes) {
    std::free(bytes);
}
