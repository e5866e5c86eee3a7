// The grid of blocks of the bit planes: how blocks are numbered, where a block lies, which
// neighbours it has and their numbers.
#ifndef DOUBLE_THRESHOLD_BLOCK_GRID_H
#define DOUBLE_THRESHOLD_BLOCK_GRID_H

#include "thresholding/bit_planes.h"

// The blocks of the planes: columns x rows of them. Block b is in block column b >> shift and
// block row b & (stride - 1), where stride = 1 << shift is at least rows, so that increasing
// block numbers visit the planes column by column without a division.
struct block_grid {
    long block_columns;  // plane columns of a block: BLOCK_COLUMNS, or 1 for narrow planes
    long columns;
    long rows;
    int shift;
    long stride;
};

// The grid of blocks of planes.
inline block_grid make_block_grid(const bit_planes &planes) {
    block_grid grid = {planes.block_columns, planes.columns / planes.block_columns, planes.words, 0,
                       1};
    while (grid.stride < grid.rows) {
        grid.shift++;
        grid.stride <<= 1;
    }
    return grid;
}

// The number of block numbers of a grid (some unused when rows is no power of two).
inline long block_count(const block_grid &grid) {
    return grid.columns * grid.stride;
}

// The block column and block row of block (a row of rows or beyond is an unused number).
inline long block_column(const block_grid &grid, long block) {
    return block >> grid.shift;
}
inline long block_row(const block_grid &grid, long block) {
    return block & (grid.stride - 1);
}

// Which neighbours block has: a block column on its left and right, a block row above and
// below.
struct block_neighbours {
    bool left;
    bool right;
    bool above;
    bool below;
};
inline block_neighbours neighbours_of(const block_grid &grid, long block) {
    const long column = block_column(grid, block);
    const long row = block_row(grid, block);
    return {column > 0, column<grid.columns - 1, row> 0, row < grid.rows - 1};
}

// The block right block columns to the right of block and down block rows below it (either
// negative the other way); the caller sees to it that it exists (neighbours_of).
inline long block_beside(const block_grid &grid, long block, long right, long down) {
    return block + right * grid.stride + down;
}

#endif
