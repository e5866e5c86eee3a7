/*
 * Wraps malloc, realloc and free: alloc_bytes is a realloc from nullptr and so shares its exit
 * through out_of_memory, while try_alloc_bytes leaves failure to its caller.
 */
#include "storage/byte_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "storage/heap_tuning.h"
#include "storage/out_of_memory.h"

void alloc_bytes(unsigned char **bytes, long n) {
    *bytes = nullptr;
    realloc_bytes(bytes, n);
}

bool try_alloc_bytes(unsigned char **bytes, long n) {
    *bytes =
        n >= 0 ? static_cast<unsigned char *>(std::malloc(n > 0 ? static_cast<std::size_t>(n) : 1))
               : nullptr;
    return *bytes != nullptr;
}

void realloc_bytes(unsigned char **bytes, long n) {
    if (n < 0) {
        out_of_memory(FAULT_VECTOR_MEMORY);
    }
    // Size 0 is requested as 1, since realloc to 0 may free the block and return nullptr, which
    // would pass for exhausted memory.
    void *block = std::realloc(*bytes, n > 0 ? static_cast<std::size_t>(n) : 1);
    if (block == nullptr) {
        out_of_memory(FAULT_VECTOR_MEMORY);
    }
    *bytes = static_cast<unsigned char *>(block);
}

unsigned long bytes_footprint(long n) {
    return heap_block_footprint(static_cast<unsigned long>(n > 0 ? n : 1));
}

void forget_bytes(unsigned char *bytes, long from, long to) {
    // Only pages wholly inside the range, so that nothing else of the heap is touched.
    const auto begin =
        (reinterpret_cast<std::uintptr_t>(bytes + from) + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(bytes + to) & ~(PAGE_BYTES - 1);
    // With 4096-byte pages, addresses 5000 to 13000 give 8192 to 12288, one page; 5000 to 8000
    // give 8192 to 4096, so nothing.
    if (end > begin) {
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_DONTNEED);
    }
}

void disalloc_bytes(unsigned char *bytes) {
    std::free(bytes);
}
