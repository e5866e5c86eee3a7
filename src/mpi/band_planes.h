// A rank's band of the image as bit planes: its own rows and the halo rows beside them, taken
// straight from the raster's bytes into the thresholding's planes (no matrix of doubles), and
// the moves of single rows' bits in and out of them.
#ifndef DOUBLE_THRESHOLD_BAND_PLANES_H
#define DOUBLE_THRESHOLD_BAND_PLANES_H

#include <cstdint>

#include "faults/fault.h"
#include "thresholding/bit_planes.h"

// The rows first to end - 1 of a width-column image that a rank settles and writes, held with
// the halo rows: the planes hold the rows held_first to held_end - 1, which are the band and the
// row on either side of it where the image has one. The planes are laid by columns (bit
// y - held_first of plane column x is pixel (x, y), both from 0) or, as plane_layout.h chooses,
// across (bit x of plane column y - held_first).
struct band_planes {
    long width;
    long height;  // of the whole image
    long first;
    long end;
    long held_first;
    long held_end;
    bit_planes planes;  // allocated only for a band with rows and a width above 0
};

// Sets up *band for the rows first to end - 1 of a width x height image, with the held rows it
// needs (the halo), and no planes yet.
void plan_band(band_planes *band, long width, long height, long first, long end);

// The most parts a rank's band is cut into, each settled on a thread of its own.
constexpr long MOST_BAND_PARTS = 16;

// The fewest rows of a part: a part's planes by columns hold its rows and halo in words of 64
// rows, and each part adds the rounds of two more borders.
constexpr long LEAST_PART_ROWS = 256;

// A rank's band in parts of consecutive rows, each a band of its own with its halo rows (which
// lie within the band's held rows), classified, settled and written as parts of one band.
struct band_parts {
    long count;  // from 1
    band_planes part[MOST_BAND_PARTS];
};

// The parts that band is settled in on threads threads: one a thread, each of at least
// LEAST_PART_ROWS rows, at most MOST_BAND_PARTS; 1 for a band without rows.
long band_part_count(const band_planes &band, long threads);

// Sets up *parts for band (as plan_band left it) in count parts (at least 1, and at most one a
// row of the band), split as evenly as the rows go, in order; no planes yet.
void split_band(const band_planes &band, long count, band_parts *parts);

// The bytes of the three bit planes that classify_parts makes for parts.
long parts_plane_bytes(const band_parts &parts);

// Classifies every part of band with classify_band, from the held rows' samples of band in
// bytes (as classify_band takes them), one part after the other.
void classify_parts(band_parts *parts, const band_planes &band, const unsigned char *bytes,
                    bool words, double t1, double t2);

// Writes rows rows of the result of parts from image row y (all within the parts' own rows) as
// result_bytes does, the rows of each part from its own planes.
void parts_result_bytes(const band_parts &parts, long y, long rows, unsigned char *bytes);

// parts_result_bytes on the calling thread alone (result_rows), for a part of a step.
void parts_result_rows(const band_parts &parts, long y, long rows, unsigned char *bytes);

// Releases the planes of every part.
void release_parts(band_parts *parts);

// Makes the classified parts of a band one part again, where there are two or more and all
// have planes of one layout: its planes hold the candidates and the result of every part's own
// rows, and of the halo rows at the band's ends, as the parts held them (the previous plane
// zero), the parts' planes released. Returns whether it did. Exhausted memory ends the run with
// the message of alloc_matrix.
bool join_parts(band_parts *parts);

// The bytes of the raster that the held rows take, samples_bytes (1 or 2) to a sample.
inline long held_bytes(const band_planes &band, int sample_bytes) {
    return (band.held_end - band.held_first) * band.width * sample_bytes;
}

// The bytes of the three bit planes that classify_band makes for band.
long band_plane_bytes(const band_planes &band);

// Takes the memory that grows with band, where a failure can still be shared with the other
// ranks: sets *bytes to a block for the held rows' raster bytes (sample_bytes a sample), kept,
// and tries a block of the size of the planes of parts (band's parts) beside it, released at
// once (classify_parts makes the planes, which would otherwise fail on one rank alone, ending
// it by itself). Returns no fault when both fit, else FAULT_VECTOR_MEMORY for the bytes or
// FAULT_MATRIX_MEMORY for the planes, and *bytes is nullptr.
fault take_band_memory(const band_planes &band, const band_parts &parts, int sample_bytes,
                       unsigned char **bytes);

// Makes the planes of a band with rows and columns, and classifies the held rows' samples in
// bytes (row by row, one byte each, or two most significant first when words is set) as the
// program classifies its pixels: candidate above t1, seed above t2 (nan above every threshold,
// every sample above a nan threshold). The planes are laid across where the band's shape asks
// for it (shape_lies_across), else by columns. The work is shared among the threads of the
// worker pool. Exhausted memory ends the run with the message of alloc_matrix.
void classify_band(band_planes *band, const unsigned char *bytes, bool words, double t1, double t2);

// Lays the classified planes of a band across where they are laid by columns (a band without
// planes, or with planes laid across, stays as it is); the band then keeps its layout to the end.
// Exhausted memory ends the run with the message of alloc_matrix.
void lay_band_across(band_planes *band);

// Releases the planes made by classify_band, if any.
void release_band(band_planes *band);

// The number of words that a row's bits take: one bit per column.
inline long row_words(long width) {
    return (width + WORD_BITS - 1) / WORD_BITS;
}

// Copies the result bits of held row y (an image row) into bits, row_words(width) words with
// column x in bit x % 64 of word x / 64.
void take_row_result(const band_planes &band, long y, uint64_t *bits);

// Adds the result bits in bits (as take_row_result gives them) to held row y, keeping only
// those of its candidates, and puts the bits that were not set before into raised (the same
// form). Returns whether there were any.
bool add_row_result(band_planes *band, long y, const uint64_t *bits, uint64_t *raised);

// Writes rows rows of the band's result from image row y as 0 and 255, row by row, into bytes,
// the rows shared among the threads of the worker pool.
void result_bytes(const band_planes &band, long y, long rows, unsigned char *bytes);

// result_bytes on the calling thread alone, for a part of a step.
void result_rows(const band_planes &band, long y, long rows, unsigned char *bytes);

#endif
