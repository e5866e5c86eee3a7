// The program's passes against the literal passes, on many random and structured images.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "double_thresholding.h"
#include "matrix_fixture.h"
#include "reference_thresholding.h"

namespace {

// Runs both on copies of image and expects the same pixels and the same number of passes.
void expect_same_as_literal(const test_image &image, double t1, double t2,
                            const std::string &what) {
    test_image fast(image.width, image.height, -3.0);
    test_image literal(image.width, image.height, -3.0);
    for (long x = 1; x <= image.width; x++) {
        for (long y = 1; y <= image.height; y++) {
            fast.cells[x][y] = literal.cells[x][y] = image.cells[x][y];
        }
    }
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
}

}  // namespace

TEST(PassesComparison, RandomImagesOfEverySmallSize) {
    std::mt19937 random(1234);
    for (long width = 0; width <= 40; width++) {
        for (long height = 0; height <= 40; height += (height < 20 ? 1 : 7)) {
            test_image image(width, height, 0.0);
            std::uniform_int_distribution<int> grey(0, 255);
            for (long x = 1; x <= width; x++) {
                for (long y = 1; y <= height; y++) {
                    image.cells[x][y] = grey(random);
                }
            }
            std::uniform_real_distribution<double> level(0, 256);
            double t1 = level(random);
            double t2 = level(random);
            if ((width + height) % 5 == 0) {
                std::swap(t1, t2);  // t1 above t2 on purpose as often as below
            }
            expect_same_as_literal(image, std::min(t1, t2), std::max(t1, t2),
                                   std::to_string(width) + "x" + std::to_string(height));
            expect_same_as_literal(image, std::max(t1, t2), std::min(t1, t2), "t1 > t2");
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
    for (long width : {1L, 3L, 4L, 5L, 17L, 33L}) {
        for (long height : {1L, 15L, 16L, 17L, 40L}) {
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
    for (long side : {5L, 16L, 17L, 33L, 64L, 65L}) {
        for (int direction = 0; direction < 4; direction++) {
            test_image image(side, side, 0.0);
            for (long i = 1; i <= side; i++) {
                const long x = direction % 2 == 0 ? i : side + 1 - i;
                const long y = direction / 2 == 0 ? i : side + 1 - i;
                image.cells[x][y] = i == 1 ? 200 : 100;
            }
            expect_same_as_literal(image, 50, 150, "diagonal " + std::to_string(direction));
        }
    }
}
