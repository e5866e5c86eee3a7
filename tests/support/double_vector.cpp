#include "double_vector.h"

#include <cstdint>
#include <cstdlib>

#include "storage/out_of_memory.h"

void alloc_vector(double **vector, long n) {
    // A byte count that would wrap must not give a small block.
    if (n < 0 || static_cast<unsigned long>(n) > PTRDIFF_MAX / sizeof(double)) {
        out_of_memory(FAULT_VECTOR_MEMORY);
    }
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(double);
    *vector = static_cast<double *>(std::malloc(bytes > 0 ? bytes : 1));
    if (*vector == nullptr) {
        out_of_memory(FAULT_VECTOR_MEMORY);
    }
}

void disalloc_vector(double *vector) {
    std::free(vector);
}
