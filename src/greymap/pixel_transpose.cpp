/*
 * Gathers the columns of an image matrix into row-order bytes: load_rows_u8 splits the columns
 * among threads in steps of a tile, and load_columns_u8 fills one share of every row.
 */
#include "greymap/pixel_transpose.h"

void load_columns_u8(double *const *image, long x0, long y0, long columns, long count,
                     unsigned char *rows, long c0, long c1) {
    long c = c0;
    for (; c + TRANSPOSE_TILE <= c1; c += TRANSPOSE_TILE) {
        const double *tile[TRANSPOSE_TILE];
        for (long j = 0; j < TRANSPOSE_TILE; j++) {
            tile[j] = image[x0 + c + j] + y0;
        }
        for (long r = 0; r < count; r++) {
            unsigned char *row = rows + r * columns + c;
            for (long j = 0; j < TRANSPOSE_TILE; j++) {
                row[j] = pixel_byte(tile[j][r]);
            }
        }
    }
    // Columns that fill no tile: of 20 taken together, 0 to 15 go as two tiles, 16 to 19 singly
    // here.
    for (; c < c1; c++) {
        const double *column = image[x0 + c] + y0;
        for (long r = 0; r < count; r++) {
            rows[r * columns + c] = pixel_byte(column[r]);
        }
    }
}

void load_rows_u8(double *const *image, long x0, long y0, long columns, long count,
                  unsigned char *rows) {
    split_range(columns, TRANSPOSE_TILE, [&](long c0, long c1) {
        load_columns_u8(image, x0, y0, columns, count, rows, c0, c1);
    });
}
