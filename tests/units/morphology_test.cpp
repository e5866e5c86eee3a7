/*
 * Checks dummies, which fills the one-cell border around an image, and dilation, which gives each
 * pixel the maximum of its 3 by 3 neighbourhood. Pixels have indices 1 to width and 1 to height,
 * with the border at 0 and one past the end. Images are prefilled with negative values that no
 * pixel takes, so a cell left unwritten or wrongly written shows up.
 */
#include "reference/morphology.h"

#include <gtest/gtest.h>

#include "matrix_fixture.h"

namespace {

// Distinct pixel values: 10 * x + y.
void number_pixels(test_image *image) {
    // The values stay distinct only while y is below 10, which holds for the sizes used here.
    for (long x = 1; x <= image->width; x++) {
        for (long y = 1; y <= image->height; y++) {
            image->cells[x][y] = 10.0 * x + y;
        }
    }
}

long clamp(long v, long low, long high) {
    return v < low ? low : v > high ? high : v;
}

}  // namespace

TEST(Dummies, BoundaryRepeatsNearestEdgePixelAndCornersNearestCorner) {
    const long sizes[][2] = {{3, 2}, {1, 1}, {1, 4}, {5, 1}};
    for (const auto &size : sizes) {
        test_image image(size[0], size[1], -7.0);
        number_pixels(&image);
        dummies(image.cells, image.width, image.height);
        for (long x = 0; x <= image.width + 1; x++) {
            for (long y = 0; y <= image.height + 1; y++) {
                // The expected source is the pixel nearest to the cell: in the 3 by 2 image,
                // corner (4, 0) maps to (3, 1) and must hold 31.
                const long nx = clamp(x, 1, image.width);
                const long ny = clamp(y, 1, image.height);
                EXPECT_EQ(image.cells[x][y], 10.0 * nx + ny)
                    << size[0] << "x" << size[1] << " cell " << x << "," << y;
            }
        }
    }
}

TEST(Dummies, ImageWithoutPixelsIsLeftAlone) {
    test_image image(0, 3, -7.0);
    dummies(image.cells, 0, 3);
    // With a width of 0 only the border columns 0 and 1 exist, and there is no pixel to copy into
    // them.
    for (long x = 0; x < 2; x++) {
        for (long y = 0; y < 5; y++) {
            EXPECT_EQ(image.cells[x][y], -7.0);
        }
    }
}

TEST(Dilation, TakesLargestOfNeighboursInsideImageAndTouchesOnlyWhatItMay) {
    const long sizes[][2] = {{4, 3}, {1, 1}, {1, 5}, {6, 1}};
    for (const auto &size : sizes) {
        const long width = size[0];
        const long height = size[1];
        test_image source(width, height, -1.0);
        test_image target(width, height, -99.0);
        // Values that make every position's maximum come from a different neighbour.
        for (long x = 1; x <= width; x++) {
            for (long y = 1; y <= height; y++) {
                // Values run from 0 to 16. In the 4 by 3 image, (1, 1) holds 3 and its neighbours
                // 10, 16 and 6, so the target there must be 16.
                source.cells[x][y] = static_cast<double>((x * 7 + y * 13) % 17);
            }
        }
        dilation(source.cells, width, height, target.cells);
        for (long x = 0; x <= width + 1; x++) {
            for (long y = 0; y <= height + 1; y++) {
                const bool pixel = x >= 1 && x <= width && y >= 1 && y <= height;
                if (!pixel) {
                    EXPECT_EQ(target.cells[x][y], -99.0) << "target boundary " << x << "," << y;
                    continue;
                }
                // The source pixels must come through unchanged.
                EXPECT_EQ(source.cells[x][y], static_cast<double>((x * 7 + y * 13) % 17));
                double largest = -1.0;
                // Clamping cuts the window at the image's edge, so border cells never enter the
                // expected maximum; at x = 1 it spans columns 1 to 2, or just 1 if the width is 1.
                for (long i = clamp(x - 1, 1, width); i <= clamp(x + 1, 1, width); i++) {
                    for (long j = clamp(y - 1, 1, height); j <= clamp(y + 1, 1, height); j++) {
                        largest = std::max(largest, source.cells[i][j]);
                    }
                }
                EXPECT_EQ(target.cells[x][y], largest)
                    << width << "x" << height << " " << x << "," << y;
            }
        }
    }
}
