// Image matrices: column tables of separately allocated columns of doubles.
#ifndef DOUBLE_THRESHOLD_IMAGE_MATRIX_H
#define DOUBLE_THRESHOLD_IMAGE_MATRIX_H

#include <cstdint>

// Sets *matrix to a new, uninitialised matrix of nx columns of ny doubles; cell (x, y) is
// (*matrix)[x][y]. Never returns on failure: prints the out-of-memory message and exits with 1.
void alloc_matrix(double ***matrix, long nx, long ny);

// alloc_matrix for a matrix about to be filled whole: a large one (2 MB and more) is backed at
// once, as soon as its first column is allocated, so that the allocation of the others does not
// fault in each page that holds a column's heap header.
void alloc_filled_matrix(double ***matrix, long nx, long ny);

// Whether a matrix of nx columns of ny doubles, with its table of nx column pointers, fits in
// limit bytes (a matrix without cells always does).
bool matrix_fits(long nx, long ny, unsigned long limit);

// The most memory that a matrix of nx columns of ny doubles (both above 0), made by
// alloc_filled_matrix (filled) or alloc_matrix, holds with its column table and the C library's
// headers once its cells of columns 1 to nx - 2 are written, and no others: all of it where it
// is backed at once, else its pages as they are written. ULONG_MAX where that cannot be
// represented.
unsigned long matrix_footprint(long nx, long ny, bool filled);

// The most memory that such a matrix from alloc_matrix, whose pages are backed as they are first
// written, holds once the cells of rows 1 to rows (rows >= 0) of columns 1 to nx - 2 are
// written and no other: its table, the pages of its columns' headers and those of the cells
// written; at most matrix_footprint, and below it a bound that grows by 8 * (nx - 2) bytes a
// row.
unsigned long matrix_written_footprint(long nx, long ny, long rows);

// Releases a matrix made by alloc_matrix: columns 0 to nx-1 in order, then the column table; a
// large one's pages handed back first on the threads of the worker pool (hand_back_blocks).
void disalloc_matrix(double **matrix, long nx, long ny);

#endif
