// The passes over one block of the bit planes: the literal pass (the 3x3 dilation of the
// previous result, cut back to the candidates), the pass in place that repeats it within the
// block until it adds nothing, what they changed, and the blocks that such a change wakes.
#ifndef DOUBLE_THRESHOLD_BLOCK_PASS_H
#define DOUBLE_THRESHOLD_BLOCK_PASS_H

#include "thresholding/bit_planes.h"
#include "thresholding/block_grid.h"
#include "thresholding/block_set.h"

// What a block's pass found: whether any bit differs from the previous result, whether any
// rose, on which sides and corners a bit changed, and whether the block equals its candidates
// (then it can never change again: after the first pass the result only grows, never beyond
// the candidates).
constexpr unsigned PASS_CHANGED = 1u << 0;
constexpr unsigned PASS_ROSE = 1u << 1;
constexpr unsigned PASS_LEFT = 1u << 2;  // a change in its first column
constexpr unsigned PASS_RIGHT = 1u << 3;
constexpr unsigned PASS_TOP = 1u << 4;  // a change in its first row
constexpr unsigned PASS_BOTTOM = 1u << 5;
constexpr unsigned PASS_TOP_LEFT = 1u << 6;  // a change at a corner pixel
constexpr unsigned PASS_TOP_RIGHT = 1u << 7;
constexpr unsigned PASS_BOTTOM_LEFT = 1u << 8;
constexpr unsigned PASS_BOTTOM_RIGHT = 1u << 9;
constexpr unsigned PASS_FULL = 1u << 10;
constexpr unsigned PASS_ALL_SIDES = PASS_LEFT | PASS_RIGHT | PASS_TOP | PASS_BOTTOM |
                                    PASS_TOP_LEFT | PASS_TOP_RIGHT | PASS_BOTTOM_LEFT |
                                    PASS_BOTTOM_RIGHT;

// One pass over block: its result bits become the dilation of the previous result, cut back to
// the candidates. Reads the previous result of the block and its eight neighbours. Returns the
// flags of what differs from the previous result.
unsigned pass_over_block(const bit_planes &planes, const block_grid &grid, long block);

// What settling a block changed: whether it gained a bit, whether it now equals its
// candidates, whether its gains reach the facing column of its neighbour on the left and on
// the right, and which columns of the rows above and below its gains in its top and bottom
// rows reach: bit c + 1 for column c, from -1 (the column before the block, in the blocks to
// the left) to the block's width (in the blocks to the right).
struct block_changes {
    bool gained = false;
    bool full = false;
    bool left = false;
    bool right = false;
    uint64_t above = 0;
    uint64_t below = 0;
};

// The masked 3x3 dilation of the result repeated in place within block until it adds nothing
// there, reading the current result of its eight neighbours, from the columns of the block
// that may gain (bit c of columns for column c; the others must not be able to): those are
// swept in alternating directions, each column word taking its neighbours' bits as they are,
// every column that gains putting those beside it that its gains reach among the columns to
// visit, and every run of candidates within a word filled at once by doubling shifts (the
// masked dilation by 1, 2, 4, ... rows, which is the same dilation repeated). Needs the result
// within the candidates. The first sweep goes right when upwards (the pass comes from the lower
// block numbers, to the left), else left. Fills changes with what the block gained.
void settle_block(const bit_planes &planes, const block_grid &grid, long block, bool upwards,
                  uint64_t columns, block_changes *changes);

// Whether block holds a bit of the result.
bool block_holds_result(const bit_planes &planes, const block_grid &grid, long block);

// Adds to next those neighbours of block that face a side or corner named in flags.
void wake_neighbours(block_set *next, const block_grid &grid, long block, unsigned flags);

// Adds to next the block and those of its neighbours that face a side or corner named in flags.
inline void wake_blocks(block_set *next, const block_grid &grid, long block, unsigned flags) {
    add_block(next, block);
    wake_neighbours(next, grid, block, flags);
}

#endif
