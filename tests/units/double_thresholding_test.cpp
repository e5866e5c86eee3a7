#include "thresholding/double_thresholding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "matrix_fixture.h"
#include "parallel/worker_pool.h"

namespace {

struct threshold_case {
    const char *what;
    std::vector<std::string> pixels;  // digit d is the grey value 10 * d
    double t1;
    double t2;
    std::vector<std::string> expected;  // '#' 255, '.' 0
    long passes;  // the program's passes: the literal ones, or fewer where a pass goes further
};

const double NOT_A_NUMBER = std::nan("");

const threshold_case CASES[] = {
    {"no seed: one pass, all 0", {"555", "555"}, 40, 60, {"...", "..."}, 1},
    {"a pixel equal to t2 is no seed", {"655"}, 40, 60, {"..."}, 1},
    {"a pixel equal to t1 is no candidate", {"7545"}, 40, 60, {"##.."}, 2},
    {"groups touching at a corner join", {"900", "050", "005"}, 40, 80, {"#..", ".#.", "..#"}, 3},
    {"a candidate group without seed stays 0", {"95000", "00055"}, 40, 80, {"##...", "....."}, 2},
    {"t1 equal to t2 keeps the pixels above t2", {"9795"}, 60, 60, {"###."}, 1},
    {"t1 above t2 keeps the pixels above t1 after one pass",
     {"95375", "00000"},
     60,
     40,
     {"#..#.", "....."},
     1},
    {"nan t2: every pixel is a seed", {"9030"}, 20, NOT_A_NUMBER, {"#.#."}, 1},
    {"nan t1: every pixel is a candidate", {"0090", "0000"}, NOT_A_NUMBER, 60, {"####", "####"}, 3},
    {"one pixel wide", {"9", "5", "5", "0", "5"}, 40, 60, {"#", "#", "#", ".", "."}, 3},
    {"one pixel high", {"5595"}, 40, 60, {"####"}, 3},
    {"a winding path is followed to its end",
     {"9555555", "0000005", "5555555", "5000000", "5555555", "0000000", "5500000"},
     40,
     60,
     {"#######", "......#", "#######", "#......", "#######", ".......", "......."},
     3},  // the literal passes take 19, one per pixel of the path; these cross a block at once,
          // and the planes laid across (the path runs along the rows) fill each row at once
};

}  // namespace

TEST(DoubleThresholding, CasesGiveTheirResultAfterTheirPasses) {
    for (const threshold_case &c : CASES) {
        SCOPED_TRACE(c.what);
        const long width = static_cast<long>(c.pixels[0].size());
        const long height = static_cast<long>(c.pixels.size());
        test_image image(width, height, -5.0);
        fill_from_digits(&image, c.pixels);
        long passes = -1;
        double_thresholding(image.cells, width, height, c.t1, c.t2, &passes);
        EXPECT_EQ(result_rows(image), c.expected);
        EXPECT_EQ(passes, c.passes);
        // The dummy boundary of the image is neither read nor written.
        for (long x = 0; x <= width + 1; x++) {
            EXPECT_EQ(image.cells[x][0], -5.0);
            EXPECT_EQ(image.cells[x][height + 1], -5.0);
        }
        for (long y = 0; y <= height + 1; y++) {
            EXPECT_EQ(image.cells[0][y], -5.0);
            EXPECT_EQ(image.cells[width + 1][y], -5.0);
        }
    }
}

TEST(DoubleThresholding, ImageWithoutPixelsIsLeftAlone) {
    const long sizes[][2] = {{0, 0}, {0, 4}, {4, 0}};
    for (const auto &size : sizes) {
        test_image image(size[0], size[1], -5.0);
        long passes = -1;
        double_thresholding(image.cells, size[0], size[1], 10, 20, &passes);
        EXPECT_EQ(passes, 0);
        for (long x = 0; x < size[0] + 2; x++) {
            for (long y = 0; y < size[1] + 2; y++) {
                EXPECT_EQ(image.cells[x][y], -5.0);
            }
        }
    }
}

// The last word of a column holds fewer rows than a word where the height is no multiple of 64:
// a last row below t1 under seeds stays 0 at every thread count, on planes by columns and laid
// across (63 rows, wider than high), also for one column of 64 rows of which 63 are seeds.
TEST(DoubleThresholding, LastRowBelowT1StaysZeroUnderSeedsAtEveryThreadCount) {
    for (const long height : {63L, 64L, 65L, 127L}) {
        for (const long width : {1L, 9L, 70L}) {
            for (const long threads : {1L, 2L, 3L, 4L}) {
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", " +
                             std::to_string(threads) + " threads");
                set_thread_count(threads);
                test_image image(width, height, 200.0);
                for (long x = 1; x <= width; x++) {
                    image.cells[x][height] = 10.0;
                }
                double_thresholding(image.cells, width, height, 50, 150);
                long wrong = 0;
                for (long x = 1; x <= width; x++) {
                    for (long y = 1; y <= height; y++) {
                        wrong += image.cells[x][y] != (y < height ? 255.0 : 0.0);
                    }
                }
                EXPECT_EQ(wrong, 0);
                EXPECT_EQ(image.cells[1][height], 0.0);
            }
        }
    }
    set_thread_count(0);
}
