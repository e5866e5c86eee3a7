#include "storage/image_matrix.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "double_vector.h"
#include "parallel/worker_pool.h"
#include "skipping.h"
#include "storage/heap_tuning.h"

TEST(ImageMatrix, OnePixelImageHasThreeColumnsOfThreeCells) {
    double **matrix;
    alloc_matrix(&matrix, 3, 3);
    for (long x = 0; x < 3; x++) {
        for (long y = 0; y < 3; y++) {
            matrix[x][y] = 10.0 * x + y;
        }
    }
    // Columns are separate blocks: writing one leaves the others as they were.
    EXPECT_EQ(matrix[0][2], 2.0);
    EXPECT_EQ(matrix[1][0], 10.0);
    EXPECT_EQ(matrix[2][2], 22.0);
    disalloc_matrix(matrix, 3, 3);
}

TEST(ImageMatrix, LargeMatricesHoldTheirCellsInSeparateColumns) {
    // Large matrices take their columns from a heap told to grow at once, and are backed at
    // once when about to be filled, as a run fills them; tall columns (from 128 KB) are then
    // taken from the heap too, not mapped alone.
    struct size_case {
        long nx;
        long ny;
    };
    const size_case cases[] = {{1100, 1002}, {60, 20002}, {300000, 3}};
    for (const size_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny));
        double **matrix;
        alloc_filled_matrix(&matrix, c.nx, c.ny);
        for (long x = 0; x < c.nx; x++) {
            for (long y = 0; y < c.ny; y++) {
                matrix[x][y] = static_cast<double>(x * c.ny + y);
            }
        }
        bool same = true;
        for (long x = 0; x < c.nx; x++) {
            for (long y = 0; y < c.ny; y++) {
                same &= matrix[x][y] == static_cast<double>(x * c.ny + y);
            }
        }
        EXPECT_TRUE(same);
        disalloc_matrix(matrix, c.nx, c.ny);
    }
}

TEST(ImageMatrix, VectorHoldsItsCells) {
    double *vector;
    alloc_vector(&vector, 5);
    for (long i = 0; i < 5; i++) {
        vector[i] = i;
    }
    EXPECT_EQ(vector[4], 4.0);
    disalloc_vector(vector);
}

// A matrix fits a limit with its doubles and its column table together, and not when only the
// doubles would.
TEST(ImageMatrix, MatrixFitsWithItsColumnTable) {
    struct fit_case {
        long nx;
        long ny;
        unsigned long limit;
        bool fits;
    };
    const fit_case cases[] = {
        {1, 1, 16, true},
        {1, 1, 15, false},
        {1, 1, 8, false},
        {1000, 1000, 1000UL * 1001 * 8, true},
        {1000, 1000, 1000UL * 1001 * 8 - 1, false},
        {4000000, 1, 4000000UL * 16 - 1, false},
        {3, 3, ULONG_MAX, true},
        {1, LONG_MAX, ULONG_MAX, false},
        {LONG_MAX, 1, ULONG_MAX, false},
        {0, 5, 0, true},
        {5, 0, 0, true},
    };
    for (const fit_case &c : cases) {
        EXPECT_EQ(matrix_fits(c.nx, c.ny, c.limit), c.fits)
            << c.nx << " x " << c.ny << " in " << c.limit;
    }
}

// The message goes to standard output; the death test reads the error stream, hence dup2.
TEST(ImageMatrixDeathTest, ExhaustedMemoryEndsWithMessageAndStatusOne) {
    struct oom_case {
        const char *what;
        long nx;
        long ny;
    };
    const oom_case cases[] = {
        {"column table", LONG_MAX / 4, 1},
        {"first column", 2, LONG_MAX / 4},
        {"byte count beyond any block", LONG_MAX, LONG_MAX},
    };
    for (const oom_case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                dup2(2, 1);
                double **matrix;
                alloc_matrix(&matrix, c.nx, c.ny);
            },
            testing::ExitedWithCode(1), "^alloc_matrix: not enough storage available\n$");
    }
    // The second's byte count, 8 n, wraps to 8: it must not give an 8-byte block.
    for (const long n : {LONG_MAX / 2, (1L << 61) + 1, -1L}) {
        EXPECT_EXIT(
            {
                dup2(2, 1);
                double *vector;
                alloc_vector(&vector, n);
            },
            testing::ExitedWithCode(1), "^alloc_vector: not enough storage available\n$")
            << n;
    }
}

namespace {

// Whether the kernel hands pages back through process_madvise with MADV_DONTNEED, tried on a
// page of a mapping of its own.
bool kernel_hands_back_pages() {
    void *page =
        mmap(nullptr, PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        return false;
    }
    *static_cast<char *>(page) = 1;
    const int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    struct iovec range = {page, PAGE_BYTES};
    const bool handed =
        self >= 0 && syscall(SYS_process_madvise, self, &range, 1, MADV_DONTNEED, 0) >= 0;
    if (self >= 0) {
        close(self);
    }
    munmap(page, PAGE_BYTES);
    return handed;
}

}  // namespace

// The columns of a matrix about to be freed lose their whole pages, which are no longer
// resident, and keep every byte outside them (the partial pages at their ends, next to the C
// library's headers, which must survive for the free), in one thread and several, in runs of
// more blocks than one system call takes; the matrix is freed as usual after it.
TEST(ImageMatrix, HandedBackColumnsLoseOnlyTheirWholePages) {
    struct hand_back_case {
        long nx;
        long ny;
        long threads;
    };
    const hand_back_case cases[] = {
        {3, 3, 8},                         // no column holds a whole page: nothing is touched
        {40, 1024, 1},                     // 8 KB columns, one whole page each at the most
        {2500, 1536, 1},                   // 12 KB columns: more than a call takes, on one thread
        {2500, 1536, 8}, {300, 16002, 8},  // columns of the size of a 16000 x 16000 image's
    };
    const bool kernel_hands_back = kernel_hands_back_pages();
    for (const hand_back_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny) + ", " +
                     std::to_string(c.threads) + " threads");
        set_thread_count(c.threads);
        double **matrix;
        alloc_filled_matrix(&matrix, c.nx, c.ny);
        for (long x = 0; x < c.nx; x++) {
            for (long y = 0; y < c.ny; y++) {
                matrix[x][y] = static_cast<double>(x + y + 1);
            }
        }
        hand_back_blocks(matrix, c.nx, static_cast<std::size_t>(c.ny) * sizeof(double));
        long kept_wrongly = 0;
        long lost_wrongly = 0;
        long resident = 0;
        for (long x = 0; x < c.nx; x++) {
            const auto begin = reinterpret_cast<std::uintptr_t>(matrix[x]);
            const std::uintptr_t from = (begin + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1);
            const std::uintptr_t to =
                (begin + static_cast<std::uintptr_t>(c.ny) * sizeof(double)) & ~(PAGE_BYTES - 1);
            if (to > from) {
                std::vector<unsigned char> pages((to - from) / PAGE_BYTES);
                ASSERT_EQ(mincore(reinterpret_cast<void *>(from), to - from, pages.data()), 0);
                for (const unsigned char page : pages) {
                    resident += page & 1;
                }
            }
            for (long y = 0; y < c.ny; y++) {
                const auto cell = reinterpret_cast<std::uintptr_t>(&matrix[x][y]);
                const bool inside = cell >= from && cell < to;
                if (!inside && matrix[x][y] != static_cast<double>(x + y + 1)) {
                    lost_wrongly++;
                }
                if (inside && matrix[x][y] != 0.0 && kernel_hands_back) {
                    kept_wrongly++;
                }
            }
        }
        EXPECT_EQ(lost_wrongly, 0) << "cells outside the whole pages changed";
        if (kernel_hands_back) {
            EXPECT_EQ(resident, 0) << "whole pages still resident";
            EXPECT_EQ(kept_wrongly, 0) << "cells of whole pages kept their values";
        }
        disalloc_matrix(matrix, c.nx, c.ny);
    }
    set_thread_count(0);
    if (!kernel_hands_back) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED",
                             "the kernel takes no MADV_DONTNEED from process_madvise: only the "
                             "kept cells were checked");
    }
}
