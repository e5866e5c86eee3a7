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

// By its shape alone an image is laid across when it is lower than a word and wider than high:
// a 64-row image stays by columns, where a corridor along its rows takes a few passes, not one
// pass a pixel.
TEST(PlaneLayout, ShapeLaysAcrossOnlyImagesLowerThanAWordAndWiderThanHigh) {
    struct shape_case {
        long width;
        long height;
        bool across;
    };
    const shape_case cases[] = {
        {4000000, 1, true},  {2, 1, true},     {64, 63, true},      {100000, 63, true},
        {100000, 64, false}, {65, 64, false},  {63, 63, false},     {1, 1, false},
        {1, 63, false},      {10, 200, false}, {1, 4000000, false},
    };
    for (const shape_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(shape_lies_across(c.width, c.height), c.across);
    }
}

// The words counted: a word whose candidates touch those of the same word of the next plane
// column (side by side), and a word whose candidates touch within it (one above the other), each
// word once however many of its pixels touch; added to what the counts held.
TEST(PlaneLayout, TouchingWordsAreCountedSideBySideAndOneAboveTheOther) {
    struct count_case {
        const char *what;
        std::vector<std::string> rows;  // digit d is the grey value 10 * d
        unsigned long side_by_side;
        unsigned long one_above_other;
    };
    const std::vector<std::string> tall_column(70, "090");  // in two words of its column
    const count_case cases[] = {
        {"a lone pixel", {"000", "090", "000"}, 0, 0},
        {"a row of three", {"999"}, 2, 0},
        {"a column of three", {"9", "9", "9"}, 0, 1},
        {"a square of four", {"99", "99"}, 1, 2},
        {"a diagonal down", {"90", "09"}, 0, 0},
        {"a diagonal up", {"09", "90"}, 0, 0},
        {"an L", {"90", "90", "99"}, 1, 1},
        {"a column over two words", tall_column, 0, 2},
        {"two rows apart", {"999", "000", "999"}, 2, 0},
        {"below t1 nothing", {"55", "55"}, 0, 0},
    };
    for (const count_case &c : cases) {
        SCOPED_TRACE(c.what);
        test_image image(static_cast<long>(c.rows[0].size()), static_cast<long>(c.rows.size()),
                         0.0);
        fill_from_digits(&image, c.rows);
        bit_planes planes;
        alloc_bit_planes(&planes, image.width, image.height, false);
        classify_pixels(&planes, image.cells, 50, 150);
        unsigned long side_by_side = 1000;
        unsigned long one_above_other = 2000;
        count_touching_words(planes, &side_by_side, &one_above_other);
        EXPECT_EQ(side_by_side, 1000 + c.side_by_side);
        EXPECT_EQ(one_above_other, 2000 + c.one_above_other);
        disalloc_bit_planes(&planes);
    }
}

// Across when the words touching side by side are more than twice those touching one above the
// other.
TEST(PlaneLayout, TouchingSideBySideMoreThanTwiceAsOftenLaysAcross) {
    struct sums_case {
        unsigned long side_by_side;
        unsigned long one_above_other;
        bool across;
    };
    const sums_case cases[] = {
        {0, 0, false}, {1, 0, true},      {2, 1, false},
        {3, 1, true},  {200, 100, false}, {201, 100, true},
    };
    for (const sums_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.side_by_side) + " and " + std::to_string(c.one_above_other));
        EXPECT_EQ(touching_lies_across(c.side_by_side, c.one_above_other), c.across);
    }
}

// Planes by columns whose candidates run along the rows are laid across for their passes; others
// stay by columns.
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
        // The passes run as the layout chose, and say so.
        bool laid_across = !c.across;
        run_passes_laid_out(&planes, &laid_across);
        EXPECT_EQ(laid_across, c.across);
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
