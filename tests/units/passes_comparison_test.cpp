// The program's passes against the literal passes, on many random and structured images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "matrix_fixture.h"
#include "maze.h"
#include "parallel/worker_pool.h"
#include "reference/reference_thresholding.h"
#include "thresholding/bit_planes.h"
#include "thresholding/block_pass.h"
#include "thresholding/double_thresholding.h"
#include "thresholding/passes.h"
#include "thresholding/plane_layout.h"

namespace {

// Copies the pixels of from into to, an image of the same size.
void copy_pixels(const test_image &from, test_image *to) {
    for (long x = 1; x <= from.width; x++) {
        for (long y = 1; y <= from.height; y++) {
            to->cells[x][y] = from.cells[x][y];
        }
    }
}

// The literal passes, run one at a time beside the planes' passes, and the literal final
// image. A pass of the planes may go further than the literal pass, never beyond the end.
struct literal_beside {
    test_image *image;  // after the same number of literal passes as the planes had
    test_image *mask;
    test_image *previous;
    const test_image *final;  // after all literal passes
    test_image *view;         // the planes' result, written back
    long pass;
    long first_short_pass;     // 0 while every pass held the literal pass's pixels
    long first_overshot_pass;  // 0 while no pass went beyond the literal final image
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
            const double planes_pixel = literal->view->cells[x][y];
            if (literal->first_short_pass == 0 && planes_pixel < literal->image->cells[x][y]) {
                literal->first_short_pass = literal->pass;
            }
            if (literal->first_overshot_pass == 0 && planes_pixel > literal->final->cells[x][y]) {
                literal->first_overshot_pass = literal->pass;
            }
        }
    }
}

// Expects the planes' result after every pass to hold the literal image after that pass and
// to lie within the literal final image, and the first pass to be the literal one.
void expect_every_pass_between_literal_and_final(const test_image &image, const test_image &final,
                                                 double t1, double t2, const std::string &what) {
    if (image.width == 0 || image.height == 0) {
        return;
    }
    test_image literal(image.width, image.height, 0.0);
    test_image mask(image.width, image.height, 0.0);
    test_image previous(image.width, image.height, 0.0);
    test_image view(image.width, image.height, 0.0);
    copy_pixels(image, &literal);
    reference_classify(literal.cells, mask.cells, image.width, image.height, t1, t2);
    literal_beside beside = {&literal, &mask, &previous, &final, &view, 0, 0, 0};
    bit_planes planes;
    alloc_bit_planes(&planes, image.width, image.height,
                     shape_lies_across(image.width, image.height));
    classify_pixels(&planes, image.cells, t1, t2);
    const long passes = run_passes(&planes, run_literal_pass_and_compare, &beside);
    disalloc_bit_planes(&planes);
    EXPECT_EQ(beside.pass, passes) << what;
    EXPECT_EQ(beside.first_short_pass, 0) << what << " t1 " << t1 << " t2 " << t2;
    EXPECT_EQ(beside.first_overshot_pass, 0) << what << " t1 " << t1 << " t2 " << t2;
}

// Expects the passes on planes laid across, made from the planes that the image's shape lays
// by columns, to give the literal final image once their result is taken back (whichever
// layout the program would choose for the image).
void expect_same_laid_across(const test_image &image, const test_image &final, double t1, double t2,
                             const std::string &what) {
    if (image.width == 0 || image.height == 0) {
        return;
    }
    bit_planes planes;
    alloc_bit_planes(&planes, image.width, image.height,
                     shape_lies_across(image.width, image.height));
    classify_pixels(&planes, image.cells, t1, t2);
    if (!planes.across) {
        bit_planes across;
        alloc_bit_planes(&across, image.width, image.height, true);
        lay_planes_across(planes, &across);
        run_passes(&across);
        take_result_back(across, &planes);
        disalloc_bit_planes(&across);
        test_image view(image.width, image.height, 0.0);
        write_back(planes, view.cells);
        for (long x = 1; x <= image.width; x++) {
            for (long y = 1; y <= image.height; y++) {
                ASSERT_EQ(view.cells[x][y], final.cells[x][y])
                    << what << " laid across, pixel " << x << "," << y << " t1 " << t1 << " t2 "
                    << t2;
            }
        }
    }
    disalloc_bit_planes(&planes);
}

// The thread counts that the program's thresholding is compared at: its steps split by columns
// among the threads in parts of 8 columns (classifying, writing back) or of 64 (planes laid
// across), so that the images of the comparison give splits of one part, of parts of unequal
// widths, more threads than parts, and borders on and off a word and a block.
constexpr long COMPARED_THREADS[] = {1, 2, 3, 4};

// Runs both on copies of image, the program's at each of COMPARED_THREADS, and expects the
// same final pixels, no more passes than the literal ones, and every pass between the literal
// pass and the final image.
void expect_same_as_literal(const test_image &image, double t1, double t2,
                            const std::string &what) {
    test_image literal(image.width, image.height, -3.0);
    copy_pixels(image, &literal);
    const long literal_passes =
        reference_thresholding(literal.cells, image.width, image.height, t1, t2);
    for (const long threads : COMPARED_THREADS) {
        set_thread_count(threads);
        test_image fast(image.width, image.height, -3.0);
        copy_pixels(image, &fast);
        long passes = -1;
        double_thresholding(fast.cells, image.width, image.height, t1, t2, &passes);
        if (image.width > 0 && image.height > 0) {
            ASSERT_GE(passes, 1) << what;
            ASSERT_LE(passes, literal_passes) << what;
        }
        for (long x = 0; x <= image.width + 1; x++) {
            for (long y = 0; y <= image.height + 1; y++) {
                ASSERT_EQ(fast.cells[x][y], literal.cells[x][y])
                    << what << " cell " << x << "," << y << " t1 " << t1 << " t2 " << t2 << ", "
                    << threads << " threads";
            }
        }
    }
    set_thread_count(0);
    expect_every_pass_between_literal_and_final(image, literal, t1, t2, what);
    expect_same_laid_across(image, literal, t1, t2, what);
}

}  // namespace

namespace {

// Every size up to 70 x 70 crosses word (64 rows), block (BLOCK_COLUMNS) and image borders,
// and the images lower than 64 rows and wider than high are laid across. Grey values and
// thresholds are small integers, so that many pixels equal a threshold. The images are drawn
// from one sequence, width by width; the widths from first_width to last_width are compared,
// the ones before drawn and passed over, so that a range sees the very images it would see in
// one walk of all sizes.
void expect_random_images_of_small_sizes_same(long first_width, long last_width) {
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> grey(0, 7);
    std::uniform_int_distribution<int> level(0, 7);
    for (long width = 0; width <= last_width; width++) {
        for (long height = 0; height <= 70; height++) {
            test_image image(width, height, 0.0);
            for (long x = 1; x <= width; x++) {
                for (long y = 1; y <= height; y++) {
                    image.cells[x][y] = grey(random);
                }
            }
            const double low = std::min(level(random), level(random));
            const double high = std::max(level(random), level(random));
            if (width < first_width) {
                continue;
            }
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

}  // namespace

// The small sizes in ranges of widths of about the same work each (a narrow image takes
// little less than a wide one: the runs at four thread counts count as much as the pixels).
TEST(PassesComparison, RandomImagesOfEverySmallSizeUpTo20Columns) {
    expect_random_images_of_small_sizes_same(0, 20);
}

TEST(PassesComparison, RandomImagesOfEverySmallSizeOf21To35Columns) {
    expect_random_images_of_small_sizes_same(21, 35);
}

TEST(PassesComparison, RandomImagesOfEverySmallSizeOf36To49Columns) {
    expect_random_images_of_small_sizes_same(36, 49);
}

TEST(PassesComparison, RandomImagesOfEverySmallSizeOf50To60Columns) {
    expect_random_images_of_small_sizes_same(50, 60);
}

TEST(PassesComparison, RandomImagesOfEverySmallSizeOf61To70Columns) {
    expect_random_images_of_small_sizes_same(61, 70);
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

namespace {

// A diagonal line crosses block corners, where only the corner neighbour can take it on.
// Blocks are BLOCK_COLUMNS columns of WORD_BITS rows, or, laid across, as many rows
// of as many columns (one row when the image is lower than BLOCK_COLUMNS); lines starting at
// every column of a range meet each kind of corner in each of the four directions.
struct diagonal_case {
    long width;
    long height;
    long first_start;
    long last_start;
};

// The height of an image laid across, and a side a little more than a block high.
constexpr long ACROSS = BLOCK_COLUMNS + 16 < 64 ? BLOCK_COLUMNS + 16 : 63;
constexpr long TALL = WORD_BITS + 8;

// Expects the diagonal lines of each case, from every start of its range in each direction,
// to give the literal passes' result.
void expect_diagonal_steps_same(const std::vector<diagonal_case> &cases) {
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

}  // namespace

TEST(PassesComparison, DiagonalStepsThroughBlockCornersOfSquares) {
    expect_diagonal_steps_same(
        {{5, 5, 0, 4}, {TALL, TALL, 0, BLOCK_COLUMNS - 1}, {130, 130, 0, 2}});
}

TEST(PassesComparison, DiagonalStepsThroughBlockCornersOfWideImages) {
    expect_diagonal_steps_same({{2 * TALL, ACROSS, 0, WORD_BITS - 1}});
}

TEST(PassesComparison, DiagonalStepsThroughBlockCornersOfWideLowImages) {
    expect_diagonal_steps_same({{2 * TALL, 12, 0, WORD_BITS - 1}});
}

TEST(PassesComparison, DiagonalStepsThroughBlockCornersOfHighImages) {
    expect_diagonal_steps_same({{ACROSS, 2 * TALL, 0, BLOCK_COLUMNS - 1}});
}

namespace {

// Candidates 100 along a one-pixel path, seeds 200, ground 0; thresholds 50 and 150.
constexpr double PATH = 100;
constexpr double SEED = 200;

// A corridor along every other row (along every other column when by_columns), joined at
// alternate ends, with its seed at the first pixel.
void draw_winding(test_image *image, bool by_columns) {
    const long along = by_columns ? image->height : image->width;
    const long across = by_columns ? image->width : image->height;
    for (long i = 1; i <= across; i += 2) {
        for (long j = 1; j <= along; j++) {
            (by_columns ? image->cells[i][j] : image->cells[j][i]) = PATH;
        }
        if (i + 1 <= across) {
            const long end = (i / 2) % 2 == 0 ? along : 1;
            (by_columns ? image->cells[i + 1][end] : image->cells[end][i + 1]) = PATH;
        }
    }
    image->cells[1][1] = SEED;
}

// The random perfect maze of make_maze: one path of one-pixel corridors leads anywhere, from
// the seed at the corner.
void draw_maze(test_image *image, unsigned seed) {
    std::vector<unsigned char> corridors;
    make_maze(image->width, image->height, seed, &corridors);
    for (long y = 0; y < image->height; y++) {
        for (long x = 0; x < image->width; x++) {
            if (corridors[y * image->width + x] != 0) {
                image->cells[1 + x][1 + y] = PATH;
            }
        }
    }
    image->cells[1][1] = SEED;
}

// A square spiral of one-pixel corridors from the outer corner inwards, two pixels apart, with
// its seed at the start (outside) or the end (at the centre).
void draw_spiral(test_image *image, bool seed_inside) {
    long left = 1, top = 1, right = image->width, bottom = image->height;
    long x = 1, y = 1;
    image->cells[x][y] = PATH;
    // Right along the top, down the right, left along the bottom, up the left, then inwards.
    for (;;) {
        if (left > right || top > bottom) {
            break;
        }
        for (; x < right; x++) {
            image->cells[x + 1][y] = PATH;
        }
        top += 2;
        if (top > bottom) {
            break;
        }
        for (; y < bottom; y++) {
            image->cells[x][y + 1] = PATH;
        }
        right -= 2;
        if (left > right) {
            break;
        }
        for (; x > left; x--) {
            image->cells[x - 1][y] = PATH;
        }
        bottom -= 2;
        if (top > bottom) {
            break;
        }
        for (; y > top; y--) {
            image->cells[x][y - 1] = PATH;
        }
        left += 2;
    }
    image->cells[seed_inside ? x : 1][seed_inside ? y : 1] = SEED;
}

// The sides of an image.
struct image_size {
    long width;
    long height;
};

// Long chains that cross blocks in every direction, many times each: on wide planes (blocks
// of 32 columns), narrow ones (fewer columns: blocks of one column) and images laid across
// (lower than a word and wider than high), with sides on and off the block and word sizes.
void expect_windings_mazes_and_spirals_same(const std::vector<image_size> &sizes) {
    for (const image_size &size : sizes) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        for (bool by_columns : {false, true}) {
            test_image winding(size.width, size.height, 0.0);
            draw_winding(&winding, by_columns);
            expect_same_as_literal(winding, 50, 150,
                                   name + (by_columns ? " winding by columns" : " winding"));
        }
        for (unsigned seed : {1u, 2u, 3u}) {
            test_image maze(size.width, size.height, 0.0);
            draw_maze(&maze, seed);
            expect_same_as_literal(maze, 50, 150, name + " maze " + std::to_string(seed));
        }
        for (bool seed_inside : {false, true}) {
            test_image spiral(size.width, size.height, 0.0);
            draw_spiral(&spiral, seed_inside);
            expect_same_as_literal(spiral, 50, 150,
                                   name + (seed_inside ? " spiral from inside" : " spiral"));
        }
    }
}

}  // namespace

TEST(PassesComparison, WindingsMazesAndSpiralsOfSmallSizes) {
    expect_windings_mazes_and_spirals_same(
        {{1, 1}, {2, 9}, {9, 2}, {7, 7}, {31, 31}, {32, 64}, {33, 65}});
}

TEST(PassesComparison, WindingsMazesAndSpiralsAboutAWordAndABlock) {
    expect_windings_mazes_and_spirals_same({{63, 97}, {65, 63}, {97, 66}});
}

TEST(PassesComparison, WindingsMazesAndSpiralsWiderThanHigh) {
    expect_windings_mazes_and_spirals_same({{160, 40}, {300, 7}});
}

TEST(PassesComparison, WindingsMazesAndSpiralsHigherThanWide) {
    expect_windings_mazes_and_spirals_same({{40, 160}, {7, 300}});
}

TEST(PassesComparison, LastRowBelowT1UnderSeedsAtWordHeights) {
    // Seeds fill every row but the last, which lies below t1 (or is a candidate, which the
    // seeds above it reach): at heights about a word, the last row is the first of a word, the
    // last of one, or the only one of a word that the image fills in part. Reading the rows of
    // a word that the image does not fill as pixels must show here: the last pixel of a 1 x 64
    // image under 63 seeds stays 0.
    struct last_row_case {
        long width;
        long height;
    };
    const last_row_case cases[] = {{1, 63},  {1, 64},  {1, 65},  {1, 127},  {2, 64},
                                   {33, 63}, {33, 64}, {33, 65}, {33, 127}, {70, 63},
                                   {70, 64}, {70, 65}, {70, 127}};
    for (const last_row_case &c : cases) {
        for (const double last : {0.0, PATH}) {
            const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                     (last == 0.0 ? " last row below t1" : " last row candidate");
            test_image image(c.width, c.height, 0.0);
            for (long x = 1; x <= c.width; x++) {
                for (long y = 1; y < c.height; y++) {
                    image.cells[x][y] = SEED;
                }
                image.cells[x][c.height] = last;
            }
            expect_same_as_literal(image, 50, 150, what);
            test_image result(c.width, c.height, 0.0);
            copy_pixels(image, &result);
            double_thresholding(result.cells, c.width, c.height, 50, 150, nullptr);
            for (long x = 1; x <= c.width; x++) {
                EXPECT_EQ(result.cells[x][c.height - 1], 255.0) << what << " column " << x;
                EXPECT_EQ(result.cells[x][c.height], last == 0.0 ? 0.0 : 255.0)
                    << what << " column " << x;
            }
        }
    }
}

namespace {

// Fronts that leave and re-enter the same blocks many times, in every direction, across
// several columns and rows of blocks; the literal passes walk them in a few seconds.
void expect_larger_mazes_and_windings_same(const image_size &size) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    for (unsigned seed : {4u, 5u}) {
        test_image maze(size.width, size.height, 0.0);
        draw_maze(&maze, seed);
        expect_same_as_literal(maze, 50, 150, name + " maze " + std::to_string(seed));
    }
    for (bool by_columns : {false, true}) {
        test_image winding(size.width, size.height, 0.0);
        draw_winding(&winding, by_columns);
        expect_same_as_literal(winding, 50, 150,
                               name + (by_columns ? " winding by columns" : " winding"));
    }
}

}  // namespace

TEST(PassesComparison, LargerMazesAndWindingsSquare) {
    expect_larger_mazes_and_windings_same({129, 129});
}

TEST(PassesComparison, LargerMazesAndWindingsWide) {
    expect_larger_mazes_and_windings_same({200, 67});
}

TEST(PassesComparison, LargerMazesAndWindingsHigh) {
    expect_larger_mazes_and_windings_same({67, 200});
}

TEST(PassesComparison, LargerMazesAndWindingsOblong) {
    expect_larger_mazes_and_windings_same({161, 97});
}
