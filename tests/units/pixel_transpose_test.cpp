// Row-order bytes into matrix columns and back, for sizes across the tile width.
#include "greymap/pixel_transpose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "matrix_fixture.h"
#include "parallel/worker_pool.h"

// At every thread count the columns are split among the threads (by tiles of TRANSPOSE_TILE
// when loaded): widths on and off a tile, and more threads than tiles or columns.
TEST(PixelTranspose, RowsGoToTheirColumnsAndBackForEverySize) {
    for (const long threads : {1L, 2L, 3L, 4L, 50L}) {
        for (long width = 1; width <= 40; width++) {
            for (long count : {1L, 2L, 7L, 33L}) {
                set_thread_count(threads);
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(count) + ", " +
                             std::to_string(threads) + " threads");
                const long y0 = 3;
                test_image image(width, y0 + count + 1, -7.0);
                std::vector<unsigned char> rows(width * count);
                for (long i = 0; i < width * count; i++) {
                    rows[i] = static_cast<unsigned char>(i * 37 + width);
                }
                const unsigned char *bytes = rows.data();
                store_rows([bytes](long i) { return static_cast<double>(bytes[i]); }, count, width,
                           image.cells, 1, y0);
                for (long x = 0; x <= width + 1; x++) {
                    for (long y = 0; y <= y0 + count + 2; y++) {
                        const bool stored = x >= 1 && x <= width && y >= y0 && y < y0 + count;
                        ASSERT_EQ(image.cells[x][y], stored ? rows[(y - y0) * width + x - 1] : -7.0)
                            << x << "," << y;
                    }
                }
                std::vector<unsigned char> back(width * count, 1);
                load_rows_u8(image.cells, 1, y0, width, count, back.data());
                ASSERT_EQ(back, rows);
            }
        }
    }
    set_thread_count(0);
}

TEST(PixelTranspose, RowsOfMoreThanOneBandGoToTheirColumns) {
    // Stored band by band of rows: a band that ends inside the rows, bands of one row, and a
    // last band of fewer rows, each starting at an offset row.
    struct size_case {
        long width;
        long count;
    };
    const size_case cases[] = {{STORE_BAND_SAMPLES / 1000, 2003},
                               {STORE_BAND_SAMPLES / 3 + 1, 5},
                               {STORE_BAND_SAMPLES + 7, 2}};
    for (const size_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.count));
        const long y0 = 2;
        test_image image(c.width, y0 + c.count, -7.0);
        std::vector<unsigned char> rows(c.width * c.count);
        for (long i = 0; i < c.width * c.count; i++) {
            rows[i] = static_cast<unsigned char>(i % 251 + i / 100003);
        }
        const unsigned char *bytes = rows.data();
        store_rows([bytes](long i) { return static_cast<double>(bytes[i]); }, c.count, c.width,
                   image.cells, 1, y0);
        long wrong = 0;
        for (long x = 0; x <= c.width + 1; x++) {
            for (long y = 0; y <= y0 + c.count + 1; y++) {
                const bool stored = x >= 1 && x <= c.width && y >= y0 && y < y0 + c.count;
                wrong += image.cells[x][y] != (stored ? rows[(y - y0) * c.width + x - 1] : -7.0);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PixelTranspose, LoadingCutsTowardZeroAndKeepsTheLowEightBits) {
    struct value_case {
        double value;
        unsigned char byte;
    };
    const double huge = std::numeric_limits<double>::max();
    const value_case cases[] = {
        {0.0, 0},
        {255.0, 255},
        {255.9, 255},
        {0.99, 0},
        {-0.99, 0},
        {-1.5, 255},
        {256.0, 0},
        {513.7, 1},
        {-256.0, 0},
        {1e15 + 3, 3},
        {9.1e18, static_cast<unsigned char>(9100000000000000000L)},
        {9.3e18, 0},
        {-9.3e18, 0},
        {huge, 0},
        {-huge, 0},
        {std::nan(""), 0},
        {INFINITY, 0},
        {-INFINITY, 0},
    };
    // Every value in every position of a tile and of the columns after the last whole tile.
    const long width = 37;
    for (const value_case &c : cases) {
        SCOPED_TRACE(c.value);
        test_image image(width, 2, 100.0);
        for (long x = 1; x <= width; x++) {
            image.cells[x][2] = c.value;
        }
        std::vector<unsigned char> rows(2 * width);
        load_rows_u8(image.cells, 1, 1, width, 2, rows.data());
        for (long x = 0; x < width; x++) {
            ASSERT_EQ(rows[x], 100);
            ASSERT_EQ(rows[width + x], c.byte) << "column " << x + 1;
        }
    }
}
