// Moving pixels between row-order bytes (as a greymap file holds them) and the columns of an
// image matrix, a few columns at a time so that every column is written or read in runs.
#ifndef DOUBLE_THRESHOLD_PIXEL_TRANSPOSE_H
#define DOUBLE_THRESHOLD_PIXEL_TRANSPOSE_H

// Stores count rows of width bytes each (row r at rows + r * width) into the pixels
// image[x][y0 + r], x from 1 to width.
void store_rows_u8(const unsigned char *rows, long count, long width, double **image, long y0);

// Loads the pixels image[x][y0 + r] (x from 1 to width, r from 0 to count - 1) as row-order
// bytes into rows + r * width + x - 1: each value cut toward zero, its low eight bits kept; 0
// for nan and for values beyond the range of long, whose conversion would be undefined.
void load_rows_u8(double *const *image, long width, long y0, long count, unsigned char *rows);

#endif
