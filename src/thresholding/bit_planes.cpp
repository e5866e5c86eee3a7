#include "thresholding/bit_planes.h"

#include <algorithm>
#include <cstring>

#include "parallel/split_range.h"
#include "storage/byte_count.h"
#include "storage/work_words.h"
#include "thresholding/class_rule.h"

namespace {

long round_up(long value, long multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// The bits of count (at most 64) pixels: bit r of *candidates set when pixels[r] lies above
// t1, of *seeds when it lies above t2. The bits come from the table SINGLE_BITS.
inline void classify_word(const double *pixels, long count, double t1, double t2,
                          uint64_t *candidates, uint64_t *seeds) {
    uint64_t above_t1 = 0;
    uint64_t above_t2 = 0;
    for (long r = 0; r < count; r++) {
        above_t1 |= above(pixels[r], t1) ? SINGLE_BITS.bit[r] : 0;
        above_t2 |= above(pixels[r], t2) ? SINGLE_BITS.bit[r] : 0;
    }
    *candidates = above_t1;
    *seeds = above_t2;
}

// The four pixels, 0 or 255, of each pattern of four bits (bit 0 the first pixel).
struct nibble_pixels {
    double value[16][4];
    constexpr nibble_pixels() : value() {
        for (long n = 0; n < 16; n++) {
            for (long r = 0; r < 4; r++) {
                value[n][r] = (n >> r & 1) != 0 ? 255.0 : 0.0;
            }
        }
    }
};
constexpr nibble_pixels NIBBLE_PIXELS;

// 255 or 0 into count (at most 64) pixels from the bits of word. Most words of a result are
// all 0 or all 1, and filling their pixels with one value is a plain vectorised store.
inline void write_word(uint64_t word, long count, double *pixels) {
    if (word == 0 || word == ~uint64_t{0}) {
        const double value = word == 0 ? 0.0 : 255.0;
        for (long r = 0; r < count; r++) {
            pixels[r] = value;
        }
        return;
    }
    // Four pixels at a time from a table of their 16 patterns: one 32-byte copy in place of
    // four conversions (on a result of thin lines, most words are mixed).
    long r = 0;
    for (; r + 4 <= count; r += 4) {
        std::memcpy(pixels + r, NIBBLE_PIXELS.value[word >> r & 15], sizeof(double) * 4);
    }
    if (r < count) {
        std::memcpy(pixels + r, NIBBLE_PIXELS.value[word >> (r & 63) & 15],
                    sizeof(double) * static_cast<std::size_t>(count - r));
    }
}

}  // namespace

void plan_bit_planes(bit_planes *planes, long width, long height, bool across) {
    *planes = bit_planes();
    planes->width = width;
    planes->height = height;
    planes->across = across;
    const long columns = planes->across ? height : width;
    const long bits = planes->across ? width : height;
    planes->block_columns = columns < BLOCK_COLUMNS ? 1 : BLOCK_COLUMNS;
    planes->columns = round_up(columns, planes->block_columns);
    planes->words = (bits + WORD_BITS - 1) / WORD_BITS;
    planes->word_step = planes->columns + 2;
}

void alloc_bit_planes(bit_planes *planes, long width, long height, bool across) {
    plan_bit_planes(planes, width, height, across);
    alloc_words(&planes->candidates, plane_size(*planes));
    alloc_words(&planes->result, plane_size(*planes));
    alloc_words(&planes->previous, plane_size(*planes));
}

unsigned long planes_footprint(const bit_planes &planned) {
    return saturated_product(3, words_footprint(plane_size(planned)));
}

void disalloc_bit_planes(bit_planes *planes) {
    disalloc_words(planes->candidates);
    disalloc_words(planes->result);
    disalloc_words(planes->previous);
}

namespace {

// The plane columns of a part of a split by columns: a word row's words of 8 plane columns lie
// on one 64-byte cache line, which one part writes alone (but at the planes' edges).
constexpr long SPLIT_PLANE_COLUMNS = 8;

// classify_pixels for the image columns x0 to x1 - 1 (from 1) of planes laid by columns.
void classify_columns(const bit_planes &planes, double *const *image, double t1, double t2, long x0,
                      long x1) {
    const long height = planes.height;
    for (long x = x0; x < x1; x++) {
        const double *pixels = image[x] + 1;
        uint64_t *candidates = plane_word(planes, planes.candidates, x - 1, 0);
        uint64_t *seeds = plane_word(planes, planes.result, x - 1, 0);
        uint64_t *previous = plane_word(planes, planes.previous, x - 1, 0);
        for (long i = 0; i * WORD_BITS < height; i++) {
            const long step = i * planes.word_step;
            classify_word(pixels + i * WORD_BITS, std::min(WORD_BITS, height - i * WORD_BITS), t1,
                          t2, candidates + step, seeds + step);
            previous[step] = seeds[step];
        }
    }
}

// classify_pixels for the image columns x0 to x1 - 1 (from 1) of planes laid across, x0 - 1 a
// multiple of WORD_BITS: pixel (x, y) is bit x - 1 of plane column y - 1, and the parts write
// words of their own.
void classify_across(const bit_planes &planes, double *const *image, double t1, double t2, long x0,
                     long x1) {
    for (long x = x0; x < x1; x++) {
        const double *pixels = image[x];
        const long word = (x - 1) / WORD_BITS;
        const int bit = static_cast<int>((x - 1) % WORD_BITS);
        for (long y = 1; y <= planes.height; y++) {
            const uint64_t seed = static_cast<uint64_t>(above(pixels[y], t2)) << bit;
            *plane_word(planes, planes.candidates, y - 1, word) |=
                static_cast<uint64_t>(above(pixels[y], t1)) << bit;
            *plane_word(planes, planes.result, y - 1, word) |= seed;
            *plane_word(planes, planes.previous, y - 1, word) |= seed;
        }
    }
}

// write_back for the image columns x0 to x1 - 1 (from 1).
void write_columns(const bit_planes &planes, double **image, long x0, long x1) {
    const long height = planes.height;
    if (!planes.across) {
        for (long x = x0; x < x1; x++) {
            double *pixels = image[x] + 1;
            const uint64_t *result = plane_word(planes, planes.result, x - 1, 0);
            for (long i = 0; i * WORD_BITS < height; i++) {
                write_word(result[i * planes.word_step],
                           std::min(WORD_BITS, height - i * WORD_BITS), pixels + i * WORD_BITS);
            }
        }
        return;
    }
    for (long x = x0; x < x1; x++) {
        double *pixels = image[x];
        const long word = (x - 1) / WORD_BITS;
        const int bit = static_cast<int>((x - 1) % WORD_BITS);
        for (long y = 1; y <= height; y++) {
            pixels[y] = static_cast<double>(
                (*plane_word(planes, planes.result, y - 1, word) >> bit & 1) * 255);
        }
    }
}

}  // namespace

// Both split the image columns among the threads of the worker pool: planes by columns in runs
// of SPLIT_PLANE_COLUMNS plane columns, planes laid across in runs of a word's columns.
void classify_pixels(bit_planes *planes, double *const *image, double t1, double t2) {
    const bit_planes &p = *planes;
    if (!p.across) {
        split_range(p.width, SPLIT_PLANE_COLUMNS,
                    [&](long c0, long c1) { classify_columns(p, image, t1, t2, c0 + 1, c1 + 1); });
    } else {
        split_range(p.width, WORD_BITS,
                    [&](long c0, long c1) { classify_across(p, image, t1, t2, c0 + 1, c1 + 1); });
    }
}

void write_back(const bit_planes &planes, double **image) {
    split_range(planes.width, planes.across ? WORD_BITS : SPLIT_PLANE_COLUMNS,
                [&](long c0, long c1) { write_columns(planes, image, c0 + 1, c1 + 1); });
}
