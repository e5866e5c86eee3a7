#include "image_matrix.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "messages.h"

namespace {

// Returns count elements of size bytes each from malloc, or nullptr when the byte count cannot
// be represented or memory is exhausted. Zero elements still give a real (empty) block.
void *allocate_elements(long count, std::size_t size) {
    if (count < 0 || static_cast<unsigned long>(count) > PTRDIFF_MAX / size) {
        return nullptr;
    }
    std::size_t bytes = static_cast<std::size_t>(count) * size;
    return std::malloc(bytes > 0 ? bytes : 1);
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
    for (long x = 0; x < nx; x++) {
        (*matrix)[x] = static_cast<double *>(allocate_elements(ny, sizeof(double)));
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
