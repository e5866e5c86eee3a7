// The passes resumed after bits were raised in some rows of a settled result, as each band of
// double-threshold-mpi resumes them when its halo rows take bits from the bands beside it: the
// result must be the literal one with those bits among the seeds, on both layouts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "matrix_fixture.h"
#include "maze.h"
#include "reference/reference_thresholding.h"
#include "thresholding/bit_planes.h"
#include "thresholding/passes.h"

namespace {

constexpr double T1 = 50;
constexpr double T2 = 150;
constexpr double CANDIDATE = 100;  // between the thresholds
constexpr double SEED = 200;

// A maze of corridors (candidates, no seed: one path joins every corridor to every other, so
// that whatever the raised rows hold reaches all), or random noise of candidates and a few
// seeds: width x height, in image.
void fill_image(const std::string &kind, test_image *image) {
    std::vector<unsigned char> corridors;
    std::mt19937 random(7);
    if (kind == "maze") {
        make_maze(image->width, image->height, 11, &corridors);
    }
    for (long y = 1; y <= image->height; y++) {
        for (long x = 1; x <= image->width; x++) {
            double value;
            if (kind == "maze") {
                value = corridors[(y - 1) * image->width + x - 1] != 0 ? CANDIDATE : 0;
            } else {
                const unsigned r = random() % 100;
                value = r < 55 ? CANDIDATE : r < 57 ? SEED : 0;
            }
            image->cells[x][y] = value;
        }
    }
}

struct resume_case {
    const char *kind;
    long width;
    long height;
    bool across;
    std::vector<long> rows;  // the rows raised, from 0
    bool given_columns;      // the raised columns are given, else any may be
};

// The seeds of image in the rows from cut on are made plain candidates; the planes of that are
// settled, then the candidates of the raised rows are raised and the passes resumed. The result
// must be the literal one of image with the seeds cut the same way and the raised rows' candidates
// made seeds.
void expect_resumed_as_literal(const resume_case &c) {
    test_image image(c.width, c.height, 0);
    fill_image(c.kind, &image);
    const long cut = c.rows.front();
    for (long y = cut + 1; y <= c.height; y++) {
        for (long x = 1; x <= c.width; x++) {
            if (image.cells[x][y] == SEED) {
                image.cells[x][y] = CANDIDATE;
            }
        }
    }
    bit_planes planes;
    alloc_bit_planes(&planes, c.width, c.height, c.across);
    classify_pixels(&planes, image.cells, T1, T2);
    run_passes(&planes);
    test_image literal(c.width, c.height, 0);
    for (long y = 1; y <= c.height; y++) {
        for (long x = 1; x <= c.width; x++) {
            literal.cells[x][y] = image.cells[x][y];
        }
    }
    for (const long row : c.rows) {
        for (long x = 0; x < c.width; x++) {
            if (image.cells[x + 1][row + 1] > T1) {
                literal.cells[x + 1][row + 1] = SEED;
                const long column = c.across ? row : x;
                const long bit = c.across ? x : row;
                *plane_word(planes, planes.result, column, bit / WORD_BITS) |= uint64_t{1}
                                                                               << bit % WORD_BITS;
            }
        }
    }
    // The raised columns of each row, as the bands of double-threshold-mpi give them, or none.
    std::vector<std::vector<uint64_t>> columns(c.rows.size(),
                                               std::vector<uint64_t>((c.width + 63) / 64));
    std::vector<raised_row> raised;
    for (std::size_t i = 0; i < c.rows.size(); i++) {
        for (long x = 0; x < c.width; x++) {
            if (image.cells[x + 1][c.rows[i] + 1] > T1) {
                columns[i][x / 64] |= uint64_t{1} << x % 64;
            }
        }
        raised.push_back({c.rows[i], c.given_columns ? columns[i].data() : nullptr});
    }
    EXPECT_GE(resume_passes(&planes, raised.data(), static_cast<long>(raised.size())), 1);
    reference_thresholding(literal.cells, c.width, c.height, T1, T2);
    test_image resumed(c.width, c.height, 0);
    write_back(planes, resumed.cells);
    disalloc_bit_planes(&planes);
    EXPECT_EQ(result_rows(resumed), result_rows(literal));
}

TEST(ResumePasses, GiveTheLiteralResultWithTheRaisedRowsAsSeeds) {
    const resume_case cases[] = {
        {"maze", 201, 201, false, {100}, true},
        {"maze", 201, 201, true, {100}, true},
        // A row beside a word's border (by columns) or a block column's (laid across): what
        // it reaches beyond the border must be found too.
        {"maze", 301, 129, false, {64}, true},
        {"maze", 301, 129, false, {63}, true},
        {"maze", 129, 301, true, {32}, true},
        {"maze", 129, 301, true, {31}, true},
        {"maze", 301, 129, true, {63, 64}, true},
        {"maze", 301, 200, false, {0, 199}, true},  // the first and last rows
        {"maze", 301, 200, true, {199, 0}, true},
        {"noise", 150, 140, false, {70}, true},
        {"noise", 150, 140, true, {70, 71}, true},
        {"noise", 3, 300, true, {127, 128}, true},
        // Any column of the rows may have been raised.
        {"maze", 301, 129, false, {64}, false},
        {"maze", 129, 301, true, {32}, false},
        {"noise", 150, 140, true, {70, 71}, false},
    };
    for (const resume_case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.width) + " x " +
                     std::to_string(c.height) + (c.across ? " across" : " by columns") +
                     ", rows from " + std::to_string(c.rows.front()) +
                     (c.given_columns ? ", columns given" : ""));
        expect_resumed_as_literal(c);
    }
}

struct single_column_case {
    bool across;
    long run_first;  // a run of candidates along row 10, from this column
    long run_last;   // to this one
    long raised;     // the one column raised in row 10
};

// A run of candidates along one row, no seed, and one column of it raised, at one end: the
// passes resumed must fill the whole run, also where it goes on in the next word or block past
// the raised column, where nothing else is raised.
TEST(ResumePasses, FollowARunFromOneRaisedColumnAcrossTheBorders) {
    const single_column_case cases[] = {
        {true, 63, 70, 63},  {true, 57, 64, 64},     // laid across: a word's border
        {true, 0, 9, 0},     {true, 120, 129, 129},  // the image's first and last columns
        {false, 31, 40, 31}, {false, 25, 32, 32},    // by columns: a block's border
        {false, 0, 9, 0},    {false, 5, 12, 5},     {false, 120, 129, 129},
    };
    const long width = 130;
    const long height = 21;
    for (const single_column_case &c : cases) {
        SCOPED_TRACE(std::string(c.across ? "across" : "by columns") + ", run " +
                     std::to_string(c.run_first) + " to " + std::to_string(c.run_last) +
                     ", raised " + std::to_string(c.raised));
        test_image image(width, height, 0);
        for (long x = c.run_first; x <= c.run_last; x++) {
            image.cells[x + 1][11] = CANDIDATE;
        }
        bit_planes planes;
        alloc_bit_planes(&planes, width, height, c.across);
        classify_pixels(&planes, image.cells, T1, T2);
        run_passes(&planes);
        const long column = c.across ? 10 : c.raised;
        const long bit = c.across ? c.raised : 10;
        *plane_word(planes, planes.result, column, bit / WORD_BITS) |= uint64_t{1}
                                                                       << bit % WORD_BITS;
        uint64_t columns[3] = {0, 0, 0};
        columns[c.raised / 64] |= uint64_t{1} << c.raised % 64;
        const raised_row row = {10, columns};
        resume_passes(&planes, &row, 1);
        test_image resumed(width, height, 0);
        write_back(planes, resumed.cells);
        disalloc_bit_planes(&planes);
        for (long x = 0; x < width; x++) {
            EXPECT_EQ(resumed.cells[x + 1][11], x >= c.run_first && x <= c.run_last ? 255 : 0)
                << "column " << x;
        }
    }
}

}  // namespace
