// What a settled block's gains wake: the neighbours they reach, each with the columns they
// reach, for the serial passes and the bands alike.
#ifndef DOUBLE_THRESHOLD_BLOCK_WAKES_H
#define DOUBLE_THRESHOLD_BLOCK_WAKES_H

#include <cstdint>

#include "thresholding/block_grid.h"
#include "thresholding/block_pass.h"

// The columns that may gain are a word of bits a block, and what a block's gains reach in the
// rows above and below (block_changes) the same with a column on either side.
static_assert(BLOCK_COLUMNS + 2 <= 64, "a block's columns and the two beside are bits of a word");

// The columns of a block of grid, all of them.
inline uint64_t all_columns(const block_grid &grid) {
    return ~uint64_t{0} >> (64 - grid.block_columns);
}

// Calls wake(neighbour, columns) for each neighbour of block that changes reaches, with the
// columns of it that they reach (never 0).
template <typename Wake>
inline void wake_reached(const block_grid &grid, long block, const block_changes &changes,
                         Wake wake) {
    const block_neighbours has = neighbours_of(grid, block);
    const uint64_t inner = all_columns(grid);
    const uint64_t first = 1;
    const uint64_t last = uint64_t{1} << (grid.block_columns - 1);
    const uint64_t beyond = uint64_t{1} << (grid.block_columns + 1);  // the column after the block
    if (has.left && changes.left) {
        wake(block_beside(grid, block, -1, 0), last);
    }
    if (has.right && changes.right) {
        wake(block_beside(grid, block, 1, 0), first);
    }
    // The rows above and below: bit c + 1 of changes.above and changes.below for column c.
    const struct {
        bool exists;
        long down;
        uint64_t reached;
    } rows[] = {{has.above, -1, changes.above}, {has.below, 1, changes.below}};
    for (const auto &row : rows) {
        if (!row.exists || row.reached == 0) {
            continue;
        }
        if ((row.reached >> 1 & inner) != 0) {
            wake(block_beside(grid, block, 0, row.down), row.reached >> 1 & inner);
        }
        if (has.left && (row.reached & 1) != 0) {
            wake(block_beside(grid, block, -1, row.down), last);
        }
        if (has.right && (row.reached & beyond) != 0) {
            wake(block_beside(grid, block, 1, row.down), first);
        }
    }
}

#endif
