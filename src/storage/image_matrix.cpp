#include "storage/image_matrix.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "storage/byte_count.h"
#include "storage/heap_tuning.h"
#include "storage/memory_limit.h"
#include "storage/out_of_memory.h"

namespace {

// Returns count elements of size bytes each from the heap, or nullptr when the byte count cannot
// be represented or memory is exhausted. Zero elements still give a real (empty) block.
void *allocate_elements(long count, std::size_t size) {
    if (count < 0 || static_cast<unsigned long>(count) > PTRDIFF_MAX / size) {
        return nullptr;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * size;
    // Plain malloc: no alignment padding, which would dominate tiny columns (a 4,000,000 x 1
    // image has four million columns of three doubles, 32 bytes each as the C library keeps
    // them, 64 and more when cache-line aligned).
    return std::malloc(bytes > 0 ? bytes : 1);
}

// Matrices from this size on take their columns from a heap told to grow at once (and are
// backed at once when about to be filled): from 2 MB on, populating costs less than the page
// faults of the filling (an 8 MB matrix of 1000 x 1000 pixels allocated and filled in 5.2 ms
// instead of 7.6; a 4 MB one in 2.7 instead of 3.2).
constexpr std::size_t LARGE_MATRIX_BYTES = std::size_t{2} << 20;

// Whether a matrix of nx columns of ny doubles (both above 0) is large; one large column
// makes it so, and no byte count is formed that could wrap.
bool large_matrix(long nx, long ny) {
    const std::size_t column_cells = LARGE_MATRIX_BYTES / sizeof(double);
    return static_cast<std::size_t>(ny) >= column_cells ||
           static_cast<std::size_t>(nx) >= column_cells / static_cast<std::size_t>(ny);
}

// How the columns of a matrix lie: in one stretch of the heap, as a large matrix's do where the
// heap takes them (begin_heap_growth); each in a mapping of its own, as those of a large matrix
// that are too large for that; or wherever the heap puts them, as a small matrix's.
enum column_layout {
    COLUMNS_IN_STRETCH,
    COLUMNS_MAPPED,
    COLUMNS_IN_HEAP,
};

// The layout of the columns of a matrix of nx columns of ny doubles (both above 0).
column_layout layout_of(long nx, long ny) {
    if (!large_matrix(nx, ny)) {
        return COLUMNS_IN_HEAP;
    }
    return grows_in_one_stretch(static_cast<std::size_t>(ny) * sizeof(double)) ? COLUMNS_IN_STRETCH
                                                                               : COLUMNS_MAPPED;
}

// Whether a matrix of nx columns of ny doubles (both above 0) has byte counts that cannot be
// represented.
bool beyond_count(long nx, long ny) {
    return static_cast<unsigned long>(ny) > ULONG_MAX / sizeof(double) - HEAP_BLOCK_OVERHEAD ||
           static_cast<unsigned long>(nx) > ULONG_MAX / sizeof(double *);
}

}  // namespace

// Where the pages come only as they are written, the border columns' cells are never written:
// of them only the page of each header counts; the columns between them lie in one stretch, or
// in mappings of their own, which their cells fill whole.
unsigned long matrix_footprint(long nx, long ny, bool filled) {
    if (nx <= 0 || ny <= 0) {
        return 0;
    }
    if (beyond_count(nx, ny)) {
        return ULONG_MAX;
    }
    const unsigned long table =
        heap_block_footprint(static_cast<unsigned long>(nx) * sizeof(double *));
    const unsigned long bytes = static_cast<unsigned long>(ny) * sizeof(double);
    const column_layout layout = layout_of(nx, ny);
    const unsigned long column =
        layout == COLUMNS_IN_STRETCH ? bytes + HEAP_BLOCK_OVERHEAD : heap_block_footprint(bytes);
    const unsigned long all =
        saturated_sum(table, saturated_product(static_cast<unsigned long>(nx), column));
    // alloc_filled_matrix backs a stretch at once, the border columns with it.
    if (layout == COLUMNS_IN_HEAP || (filled && layout == COLUMNS_IN_STRETCH) || nx < 3) {
        return all;
    }
    const unsigned long stretch_ends = layout == COLUMNS_IN_STRETCH ? 2 * PAGE_BYTES : 0;
    const unsigned long inner =
        saturated_sum(saturated_product(static_cast<unsigned long>(nx - 2), column), stretch_ends);
    return std::min(all, saturated_sum(table, saturated_sum(inner, 2 * PAGE_BYTES)));
}

// A column's header and its cells of rows 1 to rows span 8 * rows + 24 bytes, and a span of n
// bytes lies on whole pages of at most n - 1 + 2 * PAGE_BYTES bytes wherever it begins; the
// border columns have the page of their header alone. Neighbouring columns may share pages,
// which are counted for each: hence the bound of the whole matrix.
unsigned long matrix_written_footprint(long nx, long ny, long rows) {
    const unsigned long whole = matrix_footprint(nx, ny, false);
    if (whole == 0 || whole == ULONG_MAX || nx < 3) {
        return whole;
    }
    const unsigned long span = saturated_sum(
        saturated_product(static_cast<unsigned long>(std::max(rows, 0L)), sizeof(double)),
        HEAP_BLOCK_OVERHEAD + sizeof(double));
    const unsigned long column_bytes = saturated_sum(span - 1, 2 * PAGE_BYTES);
    const unsigned long written = saturated_sum(
        heap_block_footprint(static_cast<unsigned long>(nx) * sizeof(double *)),
        saturated_sum(saturated_product(static_cast<unsigned long>(nx - 2), column_bytes),
                      2 * PAGE_BYTES));
    return std::min(whole, written);
}

bool matrix_fits(long nx, long ny, unsigned long limit) {
    if (nx <= 0 || ny <= 0) {
        return true;
    }
    // Each column costs its doubles and its entry in the column table.
    const unsigned long table_entry = sizeof(double *);
    if (limit < table_entry ||
        static_cast<unsigned long>(ny) > (limit - table_entry) / sizeof(double)) {
        return false;
    }
    const unsigned long per_column = static_cast<unsigned long>(ny) * sizeof(double) + table_entry;
    return static_cast<unsigned long>(nx) <= limit / per_column;
}

namespace {

// Ends the process with the out-of-memory message, as a failed allocation would, when a matrix
// of nx columns of ny doubles, backed at once (backed) or not, could never be held: when what it
// holds (matrix_footprint) exceeds the process's memory limit (memory_limit.h). A matrix that
// cannot fit may still be granted, memory being overcommitted, but the run would be killed as
// it fills the matrix, instead of ending with the message.
void check_matrix_room(long nx, long ny, bool backed) {
    if (matrix_footprint(nx, ny, backed) > process_memory_limit()) {
        out_of_memory(FAULT_MATRIX_MEMORY);
    }
}

// alloc_matrix; when backed, whenever the heap grows for a column of a large matrix, the new
// top of the heap that the remaining columns will take is backed at once, so that their
// headers land on pages already backed instead of costing a page fault each.
void alloc_columns(double ***matrix, long nx, long ny, bool backed) {
    check_matrix_room(nx, ny, backed);
    *matrix = static_cast<double **>(allocate_elements(nx, sizeof(double *)));
    if (*matrix == nullptr) {
        out_of_memory(FAULT_MATRIX_MEMORY);
    }
    heap_growth growth = {false, false};
    if (nx > 0 && ny > 0 && large_matrix(nx, ny)) {
        begin_heap_growth(&growth, nx, static_cast<std::size_t>(ny) * sizeof(double));
    }
    backed = backed && growth.padded;
    const std::size_t column_total =
        static_cast<std::size_t>(ny) * sizeof(double) + HEAP_BLOCK_OVERHEAD;
    std::uintptr_t end = backed ? heap_end() : 0;
    for (long x = 0; x < nx; x++) {
        (*matrix)[x] = static_cast<double *>(allocate_elements(ny, sizeof(double)));
        if ((*matrix)[x] == nullptr) {
            out_of_memory(FAULT_MATRIX_MEMORY);
        }
        if (backed && heap_end() != end) {
            end = heap_end();
            const auto from = reinterpret_cast<std::uintptr_t>((*matrix)[x]) - HEAP_BLOCK_OVERHEAD;
            if (from < end) {
                const std::uintptr_t to = std::min<std::uintptr_t>(
                    end, from + static_cast<std::size_t>(nx - x) * column_total);
                back_pages(reinterpret_cast<const void *>(from),
                           reinterpret_cast<const void *>(to));
            }
        }
    }
    end_heap_growth(&growth);
}

}  // namespace

void alloc_matrix(double ***matrix, long nx, long ny) {
    alloc_columns(matrix, nx, ny, false);
}

void alloc_filled_matrix(double ***matrix, long nx, long ny) {
    alloc_columns(matrix, nx, ny, true);
}

// The pages of a large matrix are handed back first, on every thread, since freeing 2 GB of
// them on one thread (as the heap's stretch shrinks) took 0.2 s of a 1.1 s run at 8 CPUs.
void disalloc_matrix(double **matrix, long nx, long ny) {
    if (nx > 0 && ny > 0 && large_matrix(nx, ny)) {
        hand_back_blocks(matrix, nx, static_cast<std::size_t>(ny) * sizeof(double));
    }
    for (long x = 0; x < nx; x++) {
        std::free(matrix[x]);
    }
    std::free(matrix);
}
