#include "storage/image_matrix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "double_vector.h"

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
