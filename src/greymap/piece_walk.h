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

// A piece: columns x rows samples whose first is pixel (x0, y0).
struct raster_piece {
    long x0;
    long y0;
    long columns;
    long rows;
};

// The piece before the first of a walk, for next_piece.
constexpr raster_piece BEFORE_FIRST_PIECE = {1, 1, 0, 0};

// Steps *piece to the next piece of a width x height image in row order (from
// BEFORE_FIRST_PIECE to the first). Returns false, leaving *piece alone, after the last, and at
// once for an image without pixels.
inline bool next_piece(long width, long height, raster_piece *piece) {
    if (width <= 0 || height <= 0) {
        return false;
    }
    if (width <= CHUNK_SAMPLES) {
        const long y0 = piece->columns == 0 ? 1 : piece->y0 + piece->rows;
        if (y0 > height) {
            return false;
        }
        *piece = {1, y0, width, std::min(piece_rows(width), height - y0 + 1)};
        return true;
    }
    long x0 = piece->columns == 0 ? 1 : piece->x0 + piece->columns;
    long y0 = piece->columns == 0 ? 1 : piece->y0;
    if (x0 > width) {
        x0 = 1;
        y0++;
    }
    if (y0 > height) {
        return false;
    }
    *piece = {x0, y0, std::min(CHUNK_SAMPLES, width - x0 + 1), 1};
    return true;
}

// Calls visit(x0, y0, columns, rows) for the pieces of a width x height image in row order.
// Stops when visit returns false, and returns false then.
template <typename Visit>
bool for_each_piece(long width, long height, Visit visit) {
    raster_piece piece = BEFORE_FIRST_PIECE;
    while (next_piece(width, height, &piece)) {
        if (!visit(piece.x0, piece.y0, piece.columns, piece.rows)) {
            return false;
        }
    }
    return true;
}

#endif
