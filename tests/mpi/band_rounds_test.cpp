// The bands of double-threshold-mpi in one process: the split of the rows and the neighbours of
// each band, the layout the bands choose as one, and the bands of an image settled together,
// each on a thread of its own as on a rank, joined by a border link that hands the rows between
// them, which must give the program's result for the whole image.
#include "mpi/band_rounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_images.h"
#include "matrix_fixture.h"
#include "maze.h"
#include "mpi/band_planes.h"
#include "mpi/band_split.h"
#include "parallel/worker_pool.h"
#include "thresholding/double_thresholding.h"
#include "thresholding/plane_layout.h"

namespace {

struct split_case {
    long ranks;
    long height;
    std::vector<long> firsts;  // every rank's first row, then its end as the next one's first
    std::vector<long> befores;
    std::vector<long> afters;
};

// An even split, one as even as the rows go, more ranks than rows (empty bands, passed over as
// neighbours), one rank, and no rows at all.
TEST(BandSplit, SharesTheRowsOutAndFindsTheNeighboursWithRows) {
    const split_case cases[] = {
        {4, 8, {0, 2, 4, 6, 8}, {-1, 0, 1, 2}, {1, 2, 3, 4}},
        {3, 10, {0, 3, 6, 10}, {-1, 0, 1}, {1, 2, 3}},
        {5, 3, {0, 0, 1, 1, 2, 3}, {-1, -1, 1, 1, 3}, {1, 3, 3, 4, 5}},
        {3, 1, {0, 0, 0, 1}, {-1, -1, -1}, {2, 2, 3}},
        {1, 7, {0, 7}, {-1}, {1}},
        {3, 0, {0, 0, 0, 0}, {-1, -1, -1}, {3, 3, 3}},
    };
    for (const split_case &c : cases) {
        for (long rank = 0; rank < c.ranks; rank++) {
            SCOPED_TRACE("rank " + std::to_string(rank) + " of " + std::to_string(c.ranks) + ", " +
                         std::to_string(c.height) + " rows");
            long first;
            long end;
            band_rows(rank, c.ranks, c.height, &first, &end);
            EXPECT_EQ(first, c.firsts[rank]);
            EXPECT_EQ(end, c.firsts[rank + 1]);
            long before;
            long after;
            band_neighbours(rank, c.ranks, c.height, &before, &after);
            EXPECT_EQ(before, c.befores[rank]);
            EXPECT_EQ(after, c.afters[rank]);
        }
    }
    // Every split covers the rows in rank order, each once, the bands differing by a row at most.
    for (long ranks = 1; ranks <= 20; ranks++) {
        for (long height = 0; height <= 45; height++) {
            long next = 0;
            for (long rank = 0; rank < ranks; rank++) {
                long first;
                long end;
                band_rows(rank, ranks, height, &first, &end);
                ASSERT_EQ(first, next) << rank << " of " << ranks << ", " << height << " rows";
                ASSERT_GE(end - first, height / ranks);
                ASSERT_LE(end - first, height / ranks + 1);
                next = end;
            }
            ASSERT_EQ(next, height);
        }
    }
}

// The layout comes from the sums of every band's counts, as the program's from the whole image's:
// across when the candidates touch side by side more than twice as often as one above the other.
// Some cases are laid otherwise by the largest band's counts alone, or by the band with most.
TEST(BandLayout, IsChosenFromTheSumsOfEveryBandsCounts) {
    struct layout_case {
        const char *what;
        std::vector<uint64_t> counts;  // side by side, one above the other, band after band
        bool across;
    };
    const layout_case cases[] = {
        {"one band along the rows", {10, 4}, true},
        {"one band, side by side twice as often", {8, 4}, false},
        {"one band down the columns", {0, 5}, false},
        {"nothing to go by", {0, 0, 0, 0}, false},
        {"rows in two bands, columns in the third", {10, 0, 10, 0, 0, 8}, true},
        {"rows in the first band only", {12, 1, 0, 5, 0, 0}, false},
        {"columns in the first band only", {0, 30, 40, 0, 40, 0}, true},
    };
    for (const layout_case &c : cases) {
        EXPECT_EQ(bands_lie_across(c.counts.data(), static_cast<long>(c.counts.size() / 2)),
                  c.across)
            << c.what;
    }
}

// The bands of one image in one process and what their border links share: each band's rows
// and flag as it gives them, in two sets used by turns (a band writes a set again only after
// every band has read it), the values gathered, and a barrier at which the bands still at work
// meet.
struct local_bands {
    long count = 0;
    std::vector<long> before;  // each band's neighbours, -1 and count for none
    std::vector<long> after;
    std::vector<std::vector<uint64_t>> first_rows[2];
    std::vector<std::vector<uint64_t>> last_rows[2];
    std::vector<char> changed[2];
    std::vector<uint64_t> gathered;
    std::mutex lock;
    long live = 0;     // the bands not yet done
    long waiting = 0;  // the bands at the barrier, under lock
    std::atomic<long> generation{0};
};

// A band's border link: the bands, which of them it is, and the sets of rows and of flags it
// gives next.
struct local_link {
    local_bands *bands;
    long band;
    int rows_turn;
    int flags_turn;
};

// Opens the barrier when every band still at work waits at it; lock held.
void open_when_all_wait(local_bands *bands) {
    if (bands->waiting > 0 && bands->waiting >= bands->live) {
        bands->waiting = 0;
        bands->generation++;
    }
}

// Waits until every band still at work has come here. The bands are more than the CPUs: a band
// that waits gives its CPU to the others.
void meet_bands(local_bands *bands) {
    long generation;
    {
        std::lock_guard<std::mutex> held(bands->lock);
        generation = bands->generation;
        bands->waiting++;
        open_when_all_wait(bands);
    }
    while (bands->generation == generation) {
        std::this_thread::yield();
    }
}

// A band that is done: the others no longer wait for it.
void leave_bands(local_bands *bands) {
    std::lock_guard<std::mutex> held(bands->lock);
    bands->live--;
    open_when_all_wait(bands);
}

// The border link's exchange between the bands of one process (context: the band's local_link).
void exchange_locally(void *context, const uint64_t *first, const uint64_t *last,
                      uint64_t *from_before, uint64_t *from_after, long words) {
    local_link &link = *static_cast<local_link *>(context);
    local_bands *bands = link.bands;
    const int turn = link.rows_turn;
    link.rows_turn = 1 - turn;
    bands->first_rows[turn][link.band].assign(first, first + words);
    bands->last_rows[turn][link.band].assign(last, last + words);
    meet_bands(bands);
    const long before = bands->before[link.band];
    const long after = bands->after[link.band];
    if (before >= 0) {
        std::copy_n(bands->last_rows[turn][before].begin(), words, from_before);
    }
    if (after < bands->count) {
        std::copy_n(bands->first_rows[turn][after].begin(), words, from_after);
    }
}

// The border link's question whether any band of the process changed.
bool changed_locally(void *context, bool changed) {
    local_link &link = *static_cast<local_link *>(context);
    local_bands *bands = link.bands;
    const int turn = link.flags_turn;
    link.flags_turn = 1 - turn;
    std::vector<char> &flags = bands->changed[turn];
    flags[link.band] = changed;
    meet_bands(bands);
    return std::find(flags.begin(), flags.end(), 1) != flags.end();
}

// The border link's gathering of every band's values, band after band.
void gather_locally(void *context, const uint64_t *mine, long count, uint64_t *all) {
    const local_link &link = *static_cast<const local_link *>(context);
    local_bands *bands = link.bands;
    std::copy_n(mine, count, bands->gathered.begin() + link.band * count);
    meet_bands(bands);
    std::copy_n(bands->gathered.begin(), bands->count * count, all);
    meet_bands(bands);
}

// How the bands are laid out before they are settled.
enum band_layout {
    AS_CLASSIFIED,  // by columns, or across where a band's shape asks for it
    ALL_ACROSS,     // every band laid across
    AS_CHOSEN,      // as the bands choose as one (choose_bands_layout)
};

// What settle_in_bands leaves: every band's parts, and its rounds.
struct banded_image {
    std::vector<band_parts> bands;
    std::vector<long> rounds;
};

// Cuts image (one byte a pixel, row by row) into count bands, each in parts parts (as many as
// its rows allow), classifies them, lays them out as layout says and settles them together,
// each band on a thread of its own. The worker pool runs on the calling thread alone where
// there are several bands, as the bands' threads share no step; one band's parts are settled on
// the pool's threads as they are set.
void settle_in_bands(const bench_image &image, long count, long parts, band_layout layout,
                     banded_image *banded) {
    local_bands shared;
    shared.count = count;
    shared.live = count;
    // Every band's rows are there from the start, also those of a band that is done early.
    const std::vector<uint64_t> no_row(static_cast<std::size_t>(row_words(image.width)), 0);
    for (int turn = 0; turn < 2; turn++) {
        shared.first_rows[turn].assign(count, no_row);
        shared.last_rows[turn].assign(count, no_row);
        shared.changed[turn].assign(count, 0);
    }
    shared.gathered.resize(2 * count);
    banded->bands.resize(count);
    banded->rounds.assign(count, 0);
    for (long b = 0; b < count; b++) {
        long first;
        long end;
        band_rows(b, count, image.height, &first, &end);
        band_planes band;
        plan_band(&band, image.width, image.height, first, end);
        band_parts *band_in_parts = &banded->bands[b];
        split_band(band, parts, band_in_parts);
        classify_parts(band_in_parts, band, image.pixels.data() + band.held_first * image.width,
                       false, image.t1, image.t2);
        if (layout == ALL_ACROSS) {
            for (long i = 0; i < band_in_parts->count; i++) {
                lay_band_across(&band_in_parts->part[i]);
            }
        }
        long before = -1;
        long after = count;
        if (end > first && image.width > 0) {
            band_neighbours(b, count, image.height, &before, &after);
        }
        shared.before.push_back(before);
        shared.after.push_back(after);
    }
    std::vector<local_link> links(count);
    std::vector<std::thread> threads;
    for (long b = 0; b < count; b++) {
        links[b] = {&shared, b, 0, 0};
        threads.emplace_back([&, b] {
            const border_link link = {&links[b], count, exchange_locally, changed_locally,
                                      gather_locally};
            if (layout == AS_CHOSEN) {
                choose_bands_layout(&banded->bands[b], link);
            }
            banded->rounds[b] = settle_bands(&banded->bands[b], link);
            leave_bands(&shared);
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
}

// The result of banded, every band's own rows, as bytes 0 and 255 row by row; the bands
// released.
std::vector<unsigned char> banded_result(banded_image *banded, long width, long height) {
    std::vector<unsigned char> result(static_cast<std::size_t>(width * height) + 1, 7);
    for (band_parts &parts : banded->bands) {
        const long first = parts.part[0].first;
        const long end = parts.part[parts.count - 1].end;
        if (end > first && width > 0) {
            parts_result_bytes(parts, first, end - first, result.data() + first * width);
        }
        release_parts(&parts);
    }
    result.pop_back();
    return result;
}

// The program's result for the whole image, as bytes 0 and 255 row by row.
std::vector<unsigned char> whole_result(const bench_image &image) {
    test_image matrix(image.width, image.height, 0);
    copy_into_matrix(image, matrix.cells);
    double_thresholding(matrix.cells, image.width, image.height, image.t1, image.t2);
    std::vector<unsigned char> result;
    for (long y = 1; y <= image.height; y++) {
        for (long x = 1; x <= image.width; x++) {
            result.push_back(static_cast<unsigned char>(matrix.cells[x][y]));
        }
    }
    return result;
}

// A maze of make_maze, width x height, its corridors candidates and one seed at a corner, so
// that the result reaches every band through every border.
bench_image corner_maze(long width, long height) {
    bench_image image;
    image.name = "maze " + std::to_string(width) + " x " + std::to_string(height);
    image.width = width;
    image.height = height;
    image.t1 = 100;
    image.t2 = 200;
    std::vector<unsigned char> corridors;
    make_maze(width, height, 5, &corridors);
    for (const unsigned char c : corridors) {
        image.pixels.push_back(c != 0 ? 150 : 20);
    }
    image.pixels[0] = 250;
    return image;
}

// Noise of width x height: candidates in most pixels, a few seeds.
bench_image noise(long width, long height) {
    bench_image image;
    image.name = "noise " + std::to_string(width) + " x " + std::to_string(height);
    image.width = width;
    image.height = height;
    image.t1 = 100;
    image.t2 = 200;
    std::mt19937 random(static_cast<unsigned>(width * 1000 + height));
    for (long i = 0; i < width * height; i++) {
        const unsigned r = random() % 100;
        image.pixels.push_back(r < 52 ? 150 : r < 53 ? 250 : 20);
    }
    return image;
}

// A generated image of the benchmarks.
bench_image named(const std::string &name) {
    bench_image image;
    make_bench_image(name, &image);
    image.name = name;
    return image;
}

class BandRounds : public testing::TestWithParam<band_layout> {};

// The images the bands are settled on: mazes (wide, tall and square, whose one path crosses the
// borders again and again), windings, a spiral and noise.
std::vector<bench_image> banded_images() {
    return {
        corner_maze(41, 41), corner_maze(130, 9), corner_maze(17, 70), named("winding-40"),
        named("snake-30"),   named("spiral-48"),  noise(90, 70),       noise(150, 4),
    };
}

// Each image in 1, 2, 3 and 7 bands and in more bands than it has rows, each band in 1, 2, 3 and
// 5 parts (as many as its rows allow), settled one after the other on its band's thread: every
// band's rows are the program's result, and the bands agree on their rounds.
TEST_P(BandRounds, SettleToTheProgramsResult) {
    set_thread_count(1);
    for (const bench_image &image : banded_images()) {
        const std::vector<unsigned char> expected = whole_result(image);
        for (const long count : {1L, 2L, 3L, 7L, image.height + 3}) {
            for (const long parts : {1L, 2L, 3L, 5L}) {
                SCOPED_TRACE(image.name + " in " + std::to_string(count) + " bands of " +
                             std::to_string(parts) + " parts");
                banded_image banded;
                settle_in_bands(image, count, parts, GetParam(), &banded);
                for (const long rounds : banded.rounds) {
                    EXPECT_EQ(rounds, banded.rounds[0]);
                }
                EXPECT_TRUE(banded_result(&banded, image.width, image.height) == expected)
                    << "the bands' result is not the program's";
            }
        }
    }
    set_thread_count(0);
}

// One band in 2 to 16 parts, and in more parts than it has rows, settled on the threads of the
// worker pool, 4 and 16 of them: the same result as one band.
TEST_P(BandRounds, PartsOnThreadsSettleToTheProgramsResult) {
    std::vector<bench_image> images = banded_images();
    images.push_back(noise(300, 257));
    images.push_back(corner_maze(201, 301));
    for (const long threads : {4L, 16L}) {
        set_thread_count(threads);
        for (const bench_image &image : images) {
            const std::vector<unsigned char> expected = whole_result(image);
            for (const long parts : {2L, 3L, 4L, 7L, 16L, image.height + 1}) {
                SCOPED_TRACE(image.name + " in " + std::to_string(parts) + " parts on " +
                             std::to_string(threads) + " threads");
                banded_image banded;
                settle_in_bands(image, 1, parts, GetParam(), &banded);
                EXPECT_TRUE(banded_result(&banded, image.width, image.height) == expected)
                    << "the parts' result is not the program's";
            }
        }
    }
    set_thread_count(0);
}

// The border link of an image in one band: nothing beside it.
void exchange_with_none(void *, const uint64_t *, const uint64_t *, uint64_t *, uint64_t *, long) {}
bool changed_alone(void *, bool changed) {
    return changed;
}
void gather_alone(void *, const uint64_t *mine, long count, uint64_t *all) {
    std::copy_n(mine, count, all);
}

// Samples of two bytes, most significant first, in a band of 1, 3 and 5 parts on 4 threads:
// classified in one step for every part, settled to the program's result.
TEST(BandParts, TwoByteSamplesInPartsGiveTheProgramsResult) {
    set_thread_count(4);
    const long width = 150;
    const long height = 700;
    const double t1 = 20000;
    const double t2 = 50000;
    std::mt19937 random(7);
    std::vector<unsigned char> bytes;
    test_image matrix(width, height, 0);
    for (long y = 0; y < height; y++) {
        for (long x = 0; x < width; x++) {
            const unsigned r = random() % 100;
            const unsigned value = r < 52   ? 20000 + random() % 1000
                                   : r < 53 ? 50001
                                            : random() % 20000;
            bytes.push_back(static_cast<unsigned char>(value >> 8));
            bytes.push_back(static_cast<unsigned char>(value & 255));
            matrix.cells[x + 1][y + 1] = value;
        }
    }
    double_thresholding(matrix.cells, width, height, t1, t2);
    std::vector<unsigned char> expected;
    for (long y = 1; y <= height; y++) {
        for (long x = 1; x <= width; x++) {
            expected.push_back(static_cast<unsigned char>(matrix.cells[x][y]));
        }
    }
    band_planes band;
    plan_band(&band, width, height, 0, height);
    const border_link alone = {nullptr, 1, exchange_with_none, changed_alone, gather_alone};
    for (const long count : {1L, 3L, 5L}) {
        SCOPED_TRACE(std::to_string(count) + " parts");
        band_parts parts;
        split_band(band, count, &parts);
        classify_parts(&parts, band, bytes.data(), true, t1, t2);
        choose_bands_layout(&parts, alone);
        settle_bands(&parts, alone);
        std::vector<unsigned char> result(static_cast<std::size_t>(width * height));
        parts_result_bytes(parts, 0, height, result.data());
        release_parts(&parts);
        EXPECT_TRUE(result == expected) << "the parts' result is not the program's";
    }
    set_thread_count(0);
}

// The parts of a band: one a thread, of LEAST_PART_ROWS rows at least, MOST_BAND_PARTS at most,
// split as evenly as the rows go, in order, each held with its halo.
TEST(BandParts, ShareTheBandsRowsOutAmongItsThreads) {
    struct count_case {
        long rows;
        long threads;
        long parts;
    };
    const count_case counts[] = {
        {0, 8, 1},
        {LEAST_PART_ROWS - 1, 8, 1},
        {2 * LEAST_PART_ROWS, 8, 2},
        {100 * LEAST_PART_ROWS, 8, 8},
        {100 * LEAST_PART_ROWS, 1, 1},
        {100 * LEAST_PART_ROWS, 64, MOST_BAND_PARTS},
    };
    for (const count_case &c : counts) {
        band_planes band;
        plan_band(&band, 10, c.rows + 20, 10, 10 + c.rows);
        EXPECT_EQ(band_part_count(band, c.threads), c.parts)
            << c.rows << " rows on " << c.threads << " threads";
    }
    for (const long rows : {1L, 7L, 10L, 1000L}) {
        for (const long count : {1L, 3L, 7L, 20L}) {
            band_planes band;
            plan_band(&band, 5, rows + 3, 3, 3 + rows);
            band_parts parts;
            split_band(band, count, &parts);
            ASSERT_EQ(parts.count, std::min({count, rows, MOST_BAND_PARTS}));
            long next = band.first;
            for (long i = 0; i < parts.count; i++) {
                const band_planes &part = parts.part[i];
                EXPECT_EQ(part.first, next) << "part " << i << " of " << parts.count;
                EXPECT_GE(part.end - part.first, rows / parts.count);
                EXPECT_LE(part.end - part.first, rows / parts.count + 1);
                EXPECT_EQ(part.held_first, part.first - 1);
                EXPECT_EQ(part.held_end, std::min(part.end + 1, band.height));
                next = part.end;
            }
            EXPECT_EQ(next, band.end);
        }
    }
}

// A layout as a test's name shows it.
std::string layout_name(const testing::TestParamInfo<band_layout> &param_info) {
    return param_info.param == AS_CLASSIFIED ? "AsClassified"
           : param_info.param == ALL_ACROSS  ? "AllAcross"
                                             : "AsChosen";
}

INSTANTIATE_TEST_SUITE_P(Layouts, BandRounds, testing::Values(AS_CLASSIFIED, ALL_ACROSS, AS_CHOSEN),
                         layout_name);

// An image of width x height whose rows from 0 to split - 1 hold corridors along the rows and
// whose others hold corridors down the columns (rows_first), or the other way round.
bench_image corridors(long width, long height, long split, bool rows_first) {
    bench_image image;
    image.width = width;
    image.height = height;
    image.t1 = 100;
    image.t2 = 200;
    for (long y = 0; y < height; y++) {
        for (long x = 0; x < width; x++) {
            const bool along_rows = (y < split) == rows_first;
            image.pixels.push_back((along_rows ? y : x) % 4 == 0 ? 150 : 20);
        }
    }
    return image;
}

// Bands in parts whose own counts would lay some of them otherwise are laid out as one, from the
// sums of every part's counts, as the program lays out the whole image.
TEST(BandLayout, EveryBandIsLaidAsTheWholeImage) {
    set_thread_count(1);
    struct whole_case {
        const char *what;
        bench_image image;
    };
    const whole_case cases[] = {
        {"rows throughout", corridors(128, 1024, 1024, true)},
        {"columns throughout", corridors(128, 1024, 1024, false)},
        {"rows in the first band only", corridors(128, 1024, 256, true)},
        {"columns in the first band only", corridors(128, 1024, 256, false)},
    };
    for (const whole_case &c : cases) {
        SCOPED_TRACE(c.what);
        const bench_image &image = c.image;
        test_image matrix(image.width, image.height, 0);
        copy_into_matrix(image, matrix.cells);
        bit_planes whole;
        alloc_bit_planes(&whole, image.width, image.height, false);
        classify_pixels(&whole, matrix.cells, image.t1, image.t2);
        const bool across = runs_lie_across(whole);
        disalloc_bit_planes(&whole);
        banded_image banded;
        settle_in_bands(image, 4, 2, AS_CHOSEN, &banded);
        for (const band_parts &parts : banded.bands) {
            for (long i = 0; i < parts.count; i++) {
                EXPECT_EQ(parts.part[i].planes.across, across)
                    << "the part from row " << parts.part[i].first;
            }
        }
        banded_result(&banded, image.width, image.height);
    }
    set_thread_count(0);
}

}  // namespace
