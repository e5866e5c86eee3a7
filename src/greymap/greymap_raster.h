// Reading the raster of an input greymap, the samples after its header, into an image matrix.
#ifndef DOUBLE_THRESHOLD_GREYMAP_RASTER_H
#define DOUBLE_THRESHOLD_GREYMAP_RASTER_H

#include <algorithm>
#include <cstdio>

#include "greymap/greymap_header.h"

// Samples moved per library call when pixels are read or written. A piece is a group of whole
// rows, or a piece of one row of at most CHUNK_SAMPLES samples where a row is longer. A group
// holds at least PIECE_ROWS rows where they fit in PIECE_SAMPLES, and at least CHUNK_SAMPLES
// samples: the pixels of a piece go to each column of the matrix as one run of cells, and runs
// of a thousand cells and more move about twice as fast as runs of a hundred (8000-wide images).
// The buffers live only while the pixels are moved: a few MB beside the matrix.
constexpr long CHUNK_SAMPLES = 1L << 20;
constexpr long PIECE_ROWS = 1024;
constexpr long PIECE_SAMPLES = 8 * CHUNK_SAMPLES;

// The rows of a group of whole rows, for rows of width samples (at most CHUNK_SAMPLES).
inline long piece_rows(long width) {
    return std::min(PIECE_SAMPLES / width, std::max(PIECE_ROWS, CHUNK_SAMPLES / width));
}

// The most samples a piece of a width x height image holds (both above 0).
inline long largest_piece(long width, long height) {
    if (width > CHUNK_SAMPLES) {
        return CHUNK_SAMPLES;
    }
    return width * std::min(piece_rows(width), height);
}

// Calls visit(x0, y0, columns, rows) for the pieces of a width x height image in row order.
// Stops when visit returns false, and returns false then.
template <typename Visit>
bool for_each_piece(long width, long height, Visit visit) {
    if (width <= CHUNK_SAMPLES) {
        const long rows = piece_rows(width);
        for (long y0 = 1; y0 <= height; y0 += rows) {
            if (!visit(1, y0, width, std::min(rows, height - y0 + 1))) {
                return false;
            }
        }
        return true;
    }
    for (long y = 1; y <= height; y++) {
        for (long x0 = 1; x0 <= width; x0 += CHUNK_SAMPLES) {
            if (!visit(x0, y, std::min(CHUNK_SAMPLES, width - x0 + 1), 1)) {
                return false;
            }
        }
    }
    return true;
}

// What reading a raster found.
struct raster_reading {
    fault_kind fault;  // FAULT_NONE when every sample was read
    long present;      // bytes (raw rasters) or samples (plain) read
    long needed;       // bytes or samples the image needs
    long sample;       // for a broken sample: its number, from 1
};

// The fewest bytes of raster that width x height samples in the header's layout can take.
long least_raster_bytes(const greymap_header *header, long width, long height);

// Reads the width x height samples that follow the header (its held bytes beyond the header
// first, then file) in row order into the pixels of image, leaving its dummy boundary alone;
// with image nullptr, only reads and checks them. A raw raster that ends early gives
// FAULT_TRUNCATED, with the pixels of its last piece and later ones not stored, and one with a
// sample above the header's maximum FAULT_RAW_ABOVE_MAXIMUM; a plain one gives
// FAULT_PLAIN_TRUNCATED, or FAULT_PLAIN_ABOVE_MAXIMUM or FAULT_PLAIN_NOT_A_NUMBER for a broken
// sample. Nothing after the samples is read, beyond what the library buffers.
raster_reading read_greymap_raster(std::FILE *file, const greymap_header *header, double **image,
                                   long width, long height);

// Reads the same samples, with the same faults, into *bytes: a new block that grows as the
// bytes arrive, so that it never holds much more than came (a megabyte, or a quarter). Raw
// samples are held as they are in the file; plain ones as one byte each, or two, most
// significant first, where the maximum is above 255; *words says which. For a file that cannot
// be measured before it is read, whose pixels may never come. *bytes is released with
// disalloc_bytes, also after a fault (it may be nullptr then).
raster_reading gather_greymap_raster(std::FILE *file, const greymap_header *header, long width,
                                     long height, unsigned char **bytes, bool *words);

// Stores the width x height samples that gather_greymap_raster gathered whole into the pixels
// of image, leaving its dummy boundary alone. The bytes are spent: their pages are handed back
// as they are stored, so that bytes and matrix together hold little more than the matrix.
void store_held_raster(unsigned char *bytes, bool words, double **image, long width, long height);

#endif
