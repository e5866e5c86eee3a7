// Moving pixels between row-order samples (as a greymap file holds them) and the columns of an
// image matrix, a few columns at a time so that every column is written or read in runs.
#ifndef DOUBLE_THRESHOLD_PIXEL_TRANSPOSE_H
#define DOUBLE_THRESHOLD_PIXEL_TRANSPOSE_H

#include <algorithm>

#include "parallel/split_range.h"

// Columns moved together when pixels are loaded from the matrix: each row of a tile is a short
// run of samples, each column a long run of doubles. With runs of a thousand cells, as pieces
// of a greymap give them, eight measured best (a sixth faster than sixteen, twice as fast as a
// column at a time, whose every sample lies in another row).
constexpr long TRANSPOSE_TILE = 8;

// Samples of a band of rows that store_rows fills the columns from, one column after another.
// Filling one column at a time makes its doubles one stream of stores, which the processor
// writes about twice as fast as the eight streams of a tile; the band's rows, one sample of
// each read per cell, must stay within the cache and the address translations the processor
// keeps at once: a band of 2M samples measured best from 2000 to 8000 columns (at 8000, bands
// of 8M samples, 1024 rows, were a third slower than tiles of eight columns).
constexpr long STORE_BAND_SAMPLES = 1L << 21;

// The low eight bits of value cut toward zero; 0 beyond the range of long and for nan, whose
// conversion would be undefined. Without a branch, for speed on large images.
inline unsigned char pixel_byte(double value) {
    const double representable = value > -9.2e18 && value < 9.2e18 ? value : 0.0;
    return static_cast<unsigned char>(static_cast<long>(representable));
}

// Stores count rows of columns samples each, sample(i) the i-th in row order, into the pixels
// image[x0 + c][y0 + r]: band by band of rows, each column of a band as one run; the columns
// split among the threads of the worker pool, each taking its columns of every band. sample
// must not allocate.
template <typename Sample>
void store_rows(Sample sample, long count, long columns, double **image, long x0, long y0) {
    const long band = std::max(1L, STORE_BAND_SAMPLES / columns);
    split_range(columns, 1, [&](long c0, long c1) {
        for (long r0 = 0; r0 < count; r0 += band) {
            const long rows = std::min(band, count - r0);
            for (long c = c0; c < c1; c++) {
                double *column = image[x0 + c] + y0 + r0;
                const long first = r0 * columns + c;
                for (long r = 0; r < rows; r++) {
                    column[r] = sample(first + r * columns);
                }
            }
        }
    });
}

// Loads the pixels image[x0 + c][y0 + r] (c from 0 to columns - 1, r from 0 to count - 1) as
// row-order bytes into rows + r * columns + c, each as pixel_byte gives it; tiles of
// TRANSPOSE_TILE columns split among the threads of the worker pool.
void load_rows_u8(double *const *image, long x0, long y0, long columns, long count,
                  unsigned char *rows);

// load_rows_u8 for the columns c0 to c1 - 1 alone, on the calling thread (c0 a multiple of
// TRANSPOSE_TILE): the bytes rows + r * columns + c of those columns, no other.
void load_columns_u8(double *const *image, long x0, long y0, long columns, long count,
                     unsigned char *rows, long c0, long c1);

#endif
