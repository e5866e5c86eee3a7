#include "storage/work_words.h"

#include <cstdint>
#include <cstdlib>

#include "storage/byte_count.h"
#include "storage/heap_tuning.h"
#include "storage/out_of_memory.h"

namespace {

// Blocks of words from this size on are backed at once.
constexpr std::size_t LARGE_WORDS_BYTES = std::size_t{4} << 20;

}  // namespace

void alloc_words(uint64_t **words, long n) {
    *words = nullptr;
    if (n >= 0 && static_cast<unsigned long>(n) <= PTRDIFF_MAX / sizeof(uint64_t)) {
        *words = static_cast<uint64_t *>(std::calloc(n > 0 ? n : 1, sizeof(uint64_t)));
    }
    if (*words == nullptr) {
        out_of_memory(FAULT_MATRIX_MEMORY);
    }
    // Large blocks are fresh mappings of their own, which the planes' classification writes
    // whole: backed at once, as alloc_filled_matrix backs a matrix, and for the same reason
    // without huge pages.
    if (static_cast<std::size_t>(n) * sizeof(uint64_t) >= LARGE_WORDS_BYTES) {
        back_pages(*words, *words + n);
    }
}

unsigned long words_footprint(long n) {
    return heap_block_footprint(
        saturated_product(static_cast<unsigned long>(n > 0 ? n : 1), sizeof(uint64_t)));
}

void disalloc_words(uint64_t *words) {
    std::free(words);
}
