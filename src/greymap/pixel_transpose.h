// Moving pixels between row-order samples (as a greymap file holds them) and the columns of an
// image matrix, a few columns at a time so that every column is written or read in runs.
#ifndef DOUBLE_THRESHOLD_PIXEL_TRANSPOSE_H
#define DOUBLE_THRESHOLD_PIXEL_TRANSPOSE_H

// Columns moved together: each row of a tile is a short run of samples, each column a long run
// of doubles. With runs of a thousand cells, as pieces of a greymap give them, eight measured
// best (a sixth faster than sixteen, twice as fast as a column at a time, whose every sample
// lies in another row).
constexpr long TRANSPOSE_TILE = 8;

// The low eight bits of value cut toward zero; 0 beyond the range of long and for nan, whose
// conversion would be undefined. Without a branch, for speed on large images.
inline unsigned char pixel_byte(double value) {
    const double representable = value > -9.2e18 && value < 9.2e18 ? value : 0.0;
    return static_cast<unsigned char>(static_cast<long>(representable));
}

// Stores count rows of columns samples each, sample(i) the i-th in row order, into the pixels
// image[x0 + c][y0 + r].
template <typename Sample>
void store_rows(Sample sample, long count, long columns, double **image, long x0, long y0) {
    long c = 0;
    for (; c + TRANSPOSE_TILE <= columns; c += TRANSPOSE_TILE) {
        double *tile[TRANSPOSE_TILE];
        for (long j = 0; j < TRANSPOSE_TILE; j++) {
            tile[j] = image[x0 + c + j] + y0;
        }
        for (long r = 0; r < count; r++) {
            const long row = r * columns + c;
            for (long j = 0; j < TRANSPOSE_TILE; j++) {
                tile[j][r] = sample(row + j);
            }
        }
    }
    for (; c < columns; c++) {
        double *column = image[x0 + c] + y0;
        for (long r = 0; r < count; r++) {
            column[r] = sample(r * columns + c);
        }
    }
}

// Loads the pixels image[x0 + c][y0 + r] (c from 0 to columns - 1, r from 0 to count - 1) as
// row-order bytes into rows + r * columns + c, each as pixel_byte gives it.
void load_rows_u8(double *const *image, long x0, long y0, long columns, long count,
                  unsigned char *rows);

#endif
