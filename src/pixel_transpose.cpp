/*
 * Converts between row-order bytes and columns of doubles; loading gathers a tile of columns row
 * by row, then takes the leftover columns singly.
 */
#include "pixel_transpose.h"

void store_rows_u8(const unsigned char *rows, long count, long width, double **image, long y0) {
    store_rows([rows](long i) { return static_cast<double>(rows[i]); }, count, width, image, 1, y0);
}

void load_rows_u8(double *const *image, long width, long y0, long count, unsigned char *rows) {
    long x = 1;
    // x counts from 1, so x + TRANSPOSE_TILE - 1 is the tile's last column; tiles of 4 with width
    // 10 would leave columns 9 and 10.
    for (; x + TRANSPOSE_TILE - 1 <= width; x += TRANSPOSE_TILE) {
        const double *tile[TRANSPOSE_TILE];
        for (long j = 0; j < TRANSPOSE_TILE; j++) {
            tile[j] = image[x + j] + y0;
        }
        for (long r = 0; r < count; r++) {
            unsigned char *row = rows + r * width + x - 1;
            for (long j = 0; j < TRANSPOSE_TILE; j++) {
                row[j] = pixel_byte(tile[j][r]);
            }
        }
    }
    for (; x <= width; x++) {
        const double *column = image[x] + y0;
        for (long r = 0; r < count; r++) {
            rows[r * width + x - 1] = pixel_byte(column[r]);
        }
    }
}
