// The choice of the planes' layout and the moves between planes by columns and planes laid
// across.
#include "thresholding/plane_layout.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "matrix_fixture.h"

namespace {

// Classifies image into planes of its own layout, with the candidates above 50 and the seeds
// above 150.
void classify(const test_image &image, bit_planes *planes) {
    alloc_bit_planes(planes, image.width, image.height,
                     shape_lies_across(image.width, image.height));
    classify_pixels(planes, image.cells, 50, 150);
}

}  // namespace

TEST(PlaneLayout, OnlyCandidatesRunningAlongTheRowsAreLaidAcross) {
    struct layout_case {
        const char *what;
        std::vector<std::string> rows;  // digit d is the grey value 10 * d
        bool across;
    };
    const layout_case cases[] = {
        {"a winding along the rows",
         {"999999", "000009", "999999", "900000", "999999", "000009", "999999"},
         true},
        {"a winding along the columns",
         {"90909", "90909", "90909", "90909", "90909", "90909", "99999", "00000", "00000", "00000"},
         false},
        {"a blob", {"0000", "0990", "0990", "0990", "0000"}, false},
        {"nothing", {"00", "00", "00"}, false},
    };
    // Each no wider than high, so that its shape alone lays it by columns.
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.what);
        test_image image(static_cast<long>(c.rows[0].size()), static_cast<long>(c.rows.size()),
                         0.0);
        fill_from_digits(&image, c.rows);
        bit_planes planes;
        classify(image, &planes);
        ASSERT_FALSE(planes.across);
        EXPECT_EQ(runs_lie_across(planes), c.across);
        disalloc_bit_planes(&planes);
    }
}

TEST(PlaneLayout, PlanesLaidAcrossHoldEveryPixelAndGiveItBack) {
    // Sizes on and off the word and block sizes, and far from square, so that partial squares
    // of 64 x 64 bits lie on every side.
    const long sizes[][2] = {{1, 1},    {2, 3},   {63, 64}, {64, 63}, {65, 129},
                             {130, 70}, {200, 9}, {9, 200}, {33, 300}};
    std::mt19937 random(7);
    for (const auto &size : sizes) {
        const long width = size[0];
        const long height = size[1];
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        test_image image(width, height, 0.0);
        std::uniform_int_distribution<int> grey(0, 255);
        for (long x = 1; x <= width; x++) {
            for (long y = 1; y <= height; y++) {
                image.cells[x][y] = grey(random);
            }
        }
        bit_planes planes;
        classify(image, &planes);
        if (planes.across) {
            disalloc_bit_planes(&planes);
            continue;  // laid across by their shape already
        }
        bit_planes across;
        alloc_bit_planes(&across, width, height, true);
        lay_planes_across(planes, &across);
        // Every plane laid across holds the same pixels: the result and the previous result
        // the seeds, the candidates those above t1 (read through the result plane).
        test_image seen(width, height, -1.0);
        for (uint64_t *bit_planes::*plane :
             {&bit_planes::result, &bit_planes::previous, &bit_planes::candidates}) {
            std::swap(across.result, across.*plane);
            write_back(across, seen.cells);
            std::swap(across.result, across.*plane);
            const double above = plane == &bit_planes::candidates ? 50 : 150;
            for (long x = 1; x <= width; x++) {
                for (long y = 1; y <= height; y++) {
                    ASSERT_EQ(seen.cells[x][y], image.cells[x][y] > above ? 255.0 : 0.0)
                        << "pixel " << x << "," << y;
                }
            }
        }
        // The result taken back replaces the planes' own: here the candidates.
        std::swap(across.result, across.candidates);
        take_result_back(across, &planes);
        std::swap(across.result, across.candidates);
        write_back(planes, seen.cells);
        for (long x = 1; x <= width; x++) {
            for (long y = 1; y <= height; y++) {
                ASSERT_EQ(seen.cells[x][y], image.cells[x][y] > 50 ? 255.0 : 0.0)
                    << "taken back, pixel " << x << "," << y;
            }
        }
        disalloc_bit_planes(&across);
        disalloc_bit_planes(&planes);
    }
}
