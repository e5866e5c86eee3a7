// The walk over the pieces of a raster that reading and writing move pixels by: groups of whole
// rows, or pieces of one row where a row is long.
#ifndef DOUBLE_THRESHOLD_PIECE_WALK_H
#define DOUBLE_THRESHOLD_PIECE_WALK_H

#include <algorithm>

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

#endif
