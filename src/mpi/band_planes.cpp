#include "mpi/band_planes.h"

#include <algorithm>

namespace {

// The classes of every sample value for thresholds t1 and t2: bit 0 candidate, bit 1 seed.
// A table of all of them, since the samples are whole numbers of at most 16 bits.
void class_table(unsigned char *classes, long values, double t1, double t2) {
    for (long v = 0; v < values; v++) {
        const double sample = static_cast<double>(v);
        const int candidate = !(sample <= t1);
        const int seed = !(sample <= t2);
        classes[v] = static_cast<unsigned char>(candidate | seed << 1);
    }
}

// The word of a plane that holds held row y of column x.
uint64_t *row_word(const band_planes &band, uint64_t *plane, long x, long y) {
    return plane_word(band.planes, plane, x, (y - band.held_first) / WORD_BITS);
}

// The single bit of held row y within its word.
uint64_t row_bit(const band_planes &band, long y) {
    return SINGLE_BITS.bit[(y - band.held_first) % WORD_BITS];
}

}  // namespace

void plan_band(band_planes *band, long width, long height, long first, long end) {
    band->width = width;
    band->height = height;
    band->first = first;
    band->end = end;
    band->held_first = first > 0 ? first - 1 : 0;
    band->held_end = end < height ? end + 1 : height;
    if (first >= end) {
        band->held_first = band->held_end = first;
    }
    band->planes = bit_planes();
}

void classify_band(band_planes *band, const unsigned char *bytes, bool words, double t1,
                   double t2) {
    const long rows = band->held_end - band->held_first;
    if (rows <= 0 || band->width <= 0) {
        return;
    }
    alloc_bit_planes(&band->planes, band->width, rows, false);
    static unsigned char classes[65536];
    class_table(classes, words ? 65536 : 256, t1, t2);
    const bit_planes &p = band->planes;
    const long width = band->width;
    // A row of the image is one bit in each word of a row of words, which lie side by side.
    for (long y = band->held_first; y < band->held_end; y++) {
        const uint64_t bit = row_bit(*band, y);
        uint64_t *candidates = row_word(*band, p.candidates, 0, y);
        uint64_t *seeds = row_word(*band, p.result, 0, y);
        uint64_t *previous = row_word(*band, p.previous, 0, y);
        const unsigned char *row = bytes + (y - band->held_first) * width * (words ? 2 : 1);
        for (long x = 0; x < width; x++) {
            const unsigned c = words ? classes[row[2 * x] << 8 | row[2 * x + 1]] : classes[row[x]];
            candidates[x] |= bit & (0 - static_cast<uint64_t>(c & 1));
            const uint64_t seed = bit & (0 - static_cast<uint64_t>(c >> 1));
            seeds[x] |= seed;
            previous[x] |= seed;
        }
    }
}

void release_band(band_planes *band) {
    if (band->planes.candidates != nullptr) {
        disalloc_bit_planes(&band->planes);
        band->planes = bit_planes();
    }
}

void take_row_result(const band_planes &band, long y, uint64_t *bits) {
    std::fill(bits, bits + row_words(band.width), uint64_t{0});
    const uint64_t *result = row_word(band, band.planes.result, 0, y);
    const int shift = static_cast<int>((y - band.held_first) % WORD_BITS);
    for (long x = 0; x < band.width; x++) {
        bits[x / WORD_BITS] |= (result[x] >> shift & 1) << (x % WORD_BITS);
    }
}

bool add_row_result(band_planes *band, long y, const uint64_t *bits) {
    const uint64_t bit = row_bit(*band, y);
    uint64_t *result = row_word(*band, band->planes.result, 0, y);
    const uint64_t *candidates = row_word(*band, band->planes.candidates, 0, y);
    bool added = false;
    for (long x = 0; x < band->width; x++) {
        if ((bits[x / WORD_BITS] >> (x % WORD_BITS) & 1) != 0 && (candidates[x] & bit) != 0 &&
            (result[x] & bit) == 0) {
            result[x] |= bit;
            added = true;
        }
    }
    return added;
}

void result_bytes(const band_planes &band, long y, long rows, unsigned char *bytes) {
    for (long r = 0; r < rows; r++) {
        const uint64_t *result = row_word(band, band.planes.result, 0, y + r);
        const int shift = static_cast<int>((y + r - band.held_first) % WORD_BITS);
        unsigned char *row = bytes + r * band.width;
        for (long x = 0; x < band.width; x++) {
            row[x] = static_cast<unsigned char>((result[x] >> shift & 1) * 255);
        }
    }
}
