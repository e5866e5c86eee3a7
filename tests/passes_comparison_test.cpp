// The program's passes against the literal passes, on many random and structured images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "thresholding/bit_planes.h"
#include "thresholding/block_pass.h"
#include "thresholding/double_thresholding.h"
#include "matrix_fixture.h"
#include "thresholding/passes.h"
#include "reference/reference_thresholding.h"

namespace {

// Copies the pixels of from into to, an image of the same size.
void copy_pixels(const test_image &from, test_image *to) {
    for (long x = 1; x <= from.width; x++) {
        for (long y = 1; y <= from.height; y++) {
            to->cells[x][y] = from.cells[x][y];
        }
    }
}

// The literal passes, run one at a time beside the planes' passes.
struct literal_beside {
    test_image *image;  // after the same number of literal passes as the planes had
    test_image *mask;
    test_image *previous;
    test_image *view;  // the planes' result, written back
    long pass;
    long first_differing_pass;  // 0 while every pass gave the same pixels
};

void run_literal_pass_and_compare(const bit_planes &planes, void *context) {
    literal_beside *literal = static_cast<literal_beside *>(context);
    const long width = literal->image->width;
    const long height = literal->image->height;
    literal->pass++;
    reference_pass(literal->image->cells, literal->mask->cells, literal->previous->cells, width,
                   height);
    write_back(planes, literal->view->cells);
    for (long x = 1; x <= width; x++) {
        for (long y = 1; y <= height; y++) {
            if (literal->first_differing_pass == 0 &&
                literal->view->cells[x][y] != literal->image->cells[x][y]) {
                literal->first_differing_pass = literal->pass;
            }
        }
    }
}

// Expects the planes' result after every pass to be the literal image after that pass.
void expect_every_pass_as_literal(const test_image &image, double t1, double t2,
                                  const std::string &what) {
    if (image.width == 0 || image.height == 0) {
        return;
    }
    test_image literal(image.width, image.height, 0.0);
    test_image mask(image.width, image.height, 0.0);
    test_image previous(image.width, image.height, 0.0);
    test_image view(image.width, image.height, 0.0);
    copy_pixels(image, &literal);
    reference_classify(literal.cells, mask.cells, image.width, image.height, t1, t2);
    literal_beside beside = {&literal, &mask, &previous, &view, 0, 0};
    bit_planes planes;
    alloc_bit_planes(&planes, image.width, image.height, BLOCK_COLUMNS, BLOCK_WORDS);
    classify_pixels(&planes, image.cells, t1, t2);
    const long passes = run_passes(&planes, run_literal_pass_and_compare, &beside);
    disalloc_bit_planes(&planes);
    EXPECT_EQ(beside.pass, passes) << what;
    EXPECT_EQ(beside.first_differing_pass, 0) << what << " t1 " << t1 << " t2 " << t2;
}

// Runs both on copies of image and expects the same pixels and the same number of passes, and
// the same pixels after every pass.
void expect_same_as_literal(const test_image &image, double t1, double t2,
                            const std::string &what) {
    test_image fast(image.width, image.height, -3.0);
    test_image literal(image.width, image.height, -3.0);
    copy_pixels(image, &fast);
    copy_pixels(image, &literal);
    long passes = -1;
    double_thresholding(fast.cells, image.width, image.height, t1, t2, &passes);
    const long literal_passes =
        reference_thresholding(literal.cells, image.width, image.height, t1, t2);
    if (image.width > 0 && image.height > 0) {
        ASSERT_EQ(passes, literal_passes) << what;
    }
    for (long x = 0; x <= image.width + 1; x++) {
        for (long y = 0; y <= image.height + 1; y++) {
            ASSERT_EQ(fast.cells[x][y], literal.cells[x][y])
                << what << " cell " << x << "," << y << " t1 " << t1 << " t2 " << t2;
        }
    }
    expect_every_pass_as_literal(image, t1, t2, what);
}

}  // namespace

TEST(PassesComparison, RandomImagesOfEverySmallSize) {
    // Every size up to 70 x 70 crosses word (64 rows), block (BLOCK_COLUMNS) and image borders,
    // and the images lower than 64 rows and wider than high are laid across. Grey values and
    // thresholds are small integers, so that many pixels equal a threshold.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> grey(0, 7);
    std::uniform_int_distribution<int> level(0, 7);
    for (long width = 0; width <= 70; width++) {
        for (long height = 0; height <= 70; height++) {
            test_image image(width, height, 0.0);
            for (long x = 1; x <= width; x++) {
                for (long y = 1; y <= height; y++) {
                    image.cells[x][y] = grey(random);
                }
            }
            const double low = std::min(level(random), level(random));
            const double high = std::max(level(random), level(random));
            const std::string size = std::to_string(width) + "x" + std::to_string(height);
            expect_same_as_literal(image, low, high, size);
            if ((width + height) % 4 == 0) {
                expect_same_as_literal(image, high + 1, low, size + " t1 > t2");
            }
            if ((width * height) % 17 == 3) {
                expect_same_as_literal(image, std::nan(""), high, size + " nan t1");
                expect_same_as_literal(image, low, std::nan(""), size + " nan t2");
            }
        }
    }
}

TEST(PassesComparison, ImagesWithNanPixelsAndRealThresholds) {
    // A nan pixel lies above every threshold; real thresholds fall between the grey values.
    std::mt19937 random(77);
    for (long side : {1L, 9L, 63L, 65L}) {
        for (long other : {1L, 2L, 64L, 130L}) {
            test_image image(side, other, 0.0);
            std::uniform_real_distribution<double> grey(0, 256);
            std::bernoulli_distribution odd(0.02);
            for (long x = 1; x <= image.width; x++) {
                for (long y = 1; y <= image.height; y++) {
                    image.cells[x][y] = odd(random) ? std::nan("") : grey(random);
                }
            }
            expect_same_as_literal(
                image, 100.5, 230.25,
                "nan pixels " + std::to_string(side) + "x" + std::to_string(other));
            expect_same_as_literal(image, 230.25, 100.5, "nan pixels, t1 > t2");
        }
    }
}

TEST(PassesComparison, SparseNoiseWithSeedsMakesLongIrregularChains) {
    std::mt19937 random(99);
    for (int round = 0; round < 60; round++) {
        std::uniform_int_distribution<long> side(1, 70);
        test_image image(side(random), side(random), 0.0);
        std::bernoulli_distribution candidate(0.45 + 0.01 * (round % 20));
        std::bernoulli_distribution seed(0.003);
        for (long x = 1; x <= image.width; x++) {
            for (long y = 1; y <= image.height; y++) {
                image.cells[x][y] = seed(random) ? 200 : candidate(random) ? 100 : 0;
            }
        }
        image.cells[1][1] = 200;
        expect_same_as_literal(image, 50, 150, "noise round " + std::to_string(round));
        expect_same_as_literal(image, std::nan(""), 150, "nan t1");
        expect_same_as_literal(image, 50, std::nan(""), "nan t2");
    }
}

TEST(PassesComparison, PathsAcrossBlockBordersAndImageEdges) {
    // A one-pixel path that snakes along every row (block borders crossed at every turn) and a
    // comb whose teeth run along the image edges, the front sleeping and waking block by block.
    // Long thin images too, but no more pixels than the literal passes walk in a moment.
    for (long width : {1L, 3L, 8L, 9L, 17L, 33L, 65L, 300L}) {
        for (long height : {1L, 2L, 15L, 63L, 64L, 65L, 130L, 300L}) {
            if (width * height > 4500) {
                continue;
            }
            test_image snake(width, height, 0.0);
            for (long y = 1; y <= height; y += 2) {
                for (long x = 1; x <= width; x++) {
                    snake.cells[x][y] = 100;
                }
                if (y + 1 <= height) {
                    snake.cells[(y / 2) % 2 == 0 ? width : 1][y + 1] = 100;
                }
            }
            snake.cells[1][1] = 200;
            expect_same_as_literal(snake, 50, 150, "snake");

            test_image comb(width, height, 0.0);
            for (long x = 1; x <= width; x++) {
                comb.cells[x][height] = 100;
                if (x % 3 == 1) {
                    for (long y = 1; y <= height; y++) {
                        comb.cells[x][y] = 100;
                    }
                }
            }
            comb.cells[width][height] = 200;
            comb.cells[1][1] = 200;
            expect_same_as_literal(comb, 50, 150, "comb");
        }
    }
}

TEST(PassesComparison, DiagonalStepsThroughBlockCorners) {
    // A diagonal line crosses block corners, where only the corner neighbour can take it on.
    // Blocks are BLOCK_COLUMNS columns of 64 * BLOCK_WORDS rows, or, laid across, as many rows
    // of as many columns (one row when the image is lower than BLOCK_COLUMNS); lines starting at
    // every column of a range meet each kind of corner in each of the four directions.
    struct diagonal_case {
        long width;
        long height;
        long first_start;
        long last_start;
    };
    const long across = BLOCK_COLUMNS + 16 < 64 ? BLOCK_COLUMNS + 16 : 63;  // height laid across
    const long tall = 64 * BLOCK_WORDS + 8;
    const diagonal_case cases[] = {{5, 5, 0, 4},
                                   {tall, tall, 0, BLOCK_COLUMNS - 1},
                                   {2 * tall, across, 0, 64 * BLOCK_WORDS - 1},
                                   {2 * tall, 12, 0, 64 * BLOCK_WORDS - 1},
                                   {across, 2 * tall, 0, BLOCK_COLUMNS - 1},
                                   {130, 130, 0, 2}};
    for (const diagonal_case &c : cases) {
        for (long start = c.first_start; start <= c.last_start; start++) {
            for (int direction = 0; direction < 4; direction++) {
                test_image image(c.width, c.height, 0.0);
                for (long i = 0; i < c.height; i++) {
                    const long step = start + i;
                    if (step >= c.width) {
                        break;
                    }
                    const long x = direction % 2 == 0 ? 1 + step : c.width - step;
                    const long y = direction / 2 == 0 ? 1 + i : c.height - i;
                    image.cells[x][y] = i == 0 ? 200 : 100;
                }
                expect_same_as_literal(image, 50, 150,
                                       std::to_string(c.width) + "x" + std::to_string(c.height) +
                                           " diagonal " + std::to_string(direction) + " from " +
                                           std::to_string(start));
            }
        }
    }
}
