#include "image_matrix.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "messages.h"

namespace {

constexpr std::size_t CACHE_LINE = 64;

// Returns count elements of size bytes each from the heap, or nullptr when the byte count cannot
// be represented or memory is exhausted. Zero elements still give a real (empty) block.
void *allocate_elements(long count, std::size_t size) {
    if (count < 0 || static_cast<unsigned long>(count) > PTRDIFF_MAX / size) {
        return nullptr;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * size;
    // Cache-line aligned, so that the thresholding's blocks fall on whole cache lines.
    void *block = nullptr;
    if (posix_memalign(&block, CACHE_LINE, bytes > 0 ? bytes : 1) != 0) {
        return nullptr;
    }
    return block;
}

// Matrices from this size on have their columns' heap space backed by huge pages.
constexpr std::size_t HUGE_MATRIX_BYTES = std::size_t{64} << 20;
constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
// The C library's default for M_TOP_PAD, restored after a large matrix.
constexpr int DEFAULT_TOP_PAD = 128 * 1024;
// Columns from this size on are mapped on their own by the C library, not taken from the heap.
constexpr std::size_t DEFAULT_MMAP_THRESHOLD_BYTES = 128 * 1024;

// Allocates the first column of a large matrix so that the heap grows by the whole matrix at
// once, and asks for transparent huge pages on that new heap space before the other columns'
// first touches: a first touch then costs one fault per 2 MB instead of one per 4 KB, which
// dominates the start of a run on large images. Only advice: without it, or when the heap does
// not grow in one piece, the columns are ordinary blocks all the same.
double *allocate_first_column_of_large_matrix(long nx, long ny) {
    const std::size_t column_bytes = static_cast<std::size_t>(ny) * sizeof(double);
    const std::size_t total = static_cast<std::size_t>(nx) * (column_bytes + 2 * sizeof(void *));
    mallopt(M_TOP_PAD, total > INT32_MAX ? INT32_MAX : static_cast<int>(total));
    double *column = static_cast<double *>(allocate_elements(ny, sizeof(double)));
    mallopt(M_TOP_PAD, DEFAULT_TOP_PAD);
    if (column == nullptr) {
        return nullptr;
    }
    const auto from = (reinterpret_cast<std::uintptr_t>(column) + column_bytes + HUGE_PAGE - 1) &
                      ~(HUGE_PAGE - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(sbrk(0));
    if (to > from && to - from <= total) {
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
    }
    return column;
}

[[noreturn]] void out_of_memory(const char *message) {
    std::fputs(message, stdout);
    std::exit(1);
}

}  // namespace

void alloc_matrix(double ***matrix, long nx, long ny) {
    *matrix = static_cast<double **>(allocate_elements(nx, sizeof(double *)));
    if (*matrix == nullptr) {
        out_of_memory(MSG_ALLOC_MATRIX_FAILED);
    }
    const bool large = nx > 0 && ny > 0 && ny < PTRDIFF_MAX / 16 &&
                       ny * sizeof(double) < DEFAULT_MMAP_THRESHOLD_BYTES &&
                       static_cast<std::size_t>(nx) >= HUGE_MATRIX_BYTES / (ny * sizeof(double));
    for (long x = 0; x < nx; x++) {
        (*matrix)[x] = x == 0 && large
                           ? allocate_first_column_of_large_matrix(nx, ny)
                           : static_cast<double *>(allocate_elements(ny, sizeof(double)));
        if ((*matrix)[x] == nullptr) {
            out_of_memory(MSG_ALLOC_MATRIX_FAILED);
        }
    }
}

void disalloc_matrix(double **matrix, long nx, long /* ny */) {
    for (long x = 0; x < nx; x++) {
        std::free(matrix[x]);
    }
    std::free(matrix);
}

void alloc_vector(double **vector, long n) {
    *vector = static_cast<double *>(allocate_elements(n, sizeof(double)));
    if (*vector == nullptr) {
        out_of_memory(MSG_ALLOC_VECTOR_FAILED);
    }
}

void disalloc_vector(double *vector) {
    std::free(vector);
}
