#include "thresholding/block_pass.h"

namespace {

// The first plane column and word of block.
inline void block_origin(const block_grid &grid, long block, long *column, long *word) {
    *column = (block >> grid.shift) * grid.block_columns;
    *word = (block & (grid.stride - 1)) * BLOCK_WORDS;
}

// The 3x3 dilation within one plane column: each bit or'ed with the bits above and below it,
// across the words above and below.
inline uint64_t column_dilation(const uint64_t *word, long word_step) {
    return word[0] | word[0] << 1 | word[0] >> 1 | word[-word_step] >> 63 | word[word_step] << 63;
}

// pass_over_block for blocks of COLUMNS plane columns.
template <long COLUMNS>
unsigned pass_over_columns(const bit_planes &planes, const block_grid &grid, long block) {
    long column, word;
    block_origin(grid, block, &column, &word);
    const long column_step = planes.column_step;
    const long word_step = planes.word_step;
    const uint64_t *previous = plane_word(planes, planes.previous, column, word);
    const uint64_t *candidates = plane_word(planes, planes.candidates, column, word);
    uint64_t *result = plane_word(planes, planes.result, column, word);

    // Column dilations of the block's columns and one on either side.
    uint64_t vertical[COLUMNS + 2][BLOCK_WORDS];
    for (long c = -1; c <= COLUMNS; c++) {
        for (long w = 0; w < BLOCK_WORDS; w++) {
            vertical[c + 1][w] =
                column_dilation(previous + c * column_step + w * word_step, word_step);
        }
    }
    // The new bits, and which of them differ from the previous result, without a branch so
    // that the loop is vectorised.
    uint64_t differs[COLUMNS][BLOCK_WORDS];
    uint64_t changed = 0;
    uint64_t rose = 0;
    uint64_t short_of_candidates = 0;
    for (long c = 0; c < COLUMNS; c++) {
        for (long w = 0; w < BLOCK_WORDS; w++) {
            const long at = c * column_step + w * word_step;
            const uint64_t value =
                (vertical[c][w] | vertical[c + 1][w] | vertical[c + 2][w]) & candidates[at];
            differs[c][w] = value ^ previous[at];
            changed |= differs[c][w];
            rose |= value & ~previous[at];
            short_of_candidates |= value ^ candidates[at];
            result[at] = value;
        }
    }
    // Changes in the block's first and last columns, and in its top and bottom words.
    uint64_t first_column = 0;
    uint64_t last_column = 0;
    for (long w = 0; w < BLOCK_WORDS; w++) {
        first_column |= differs[0][w];
        last_column |= differs[COLUMNS - 1][w];
    }
    uint64_t top_words = 0;     // bit 0 the top row
    uint64_t bottom_words = 0;  // bit 63 the bottom row
    for (long c = 0; c < COLUMNS; c++) {
        top_words |= differs[c][0];
        bottom_words |= differs[c][BLOCK_WORDS - 1];
    }
    const uint64_t top_left = differs[0][0];
    const uint64_t top_right = differs[COLUMNS - 1][0];
    const uint64_t bottom_left = differs[0][BLOCK_WORDS - 1];
    const uint64_t bottom_right = differs[COLUMNS - 1][BLOCK_WORDS - 1];
    const unsigned full = short_of_candidates == 0 ? FULL : 0;
    if (changed == 0) {
        return full;
    }
    constexpr uint64_t TOP_ROW = 1;
    constexpr uint64_t BOTTOM_ROW = uint64_t{1} << 63;
    unsigned flags = CHANGED | full | (rose != 0 ? ROSE : 0);
    flags |= first_column != 0 ? LEFT : 0;
    flags |= last_column != 0 ? RIGHT : 0;
    flags |= (top_words & TOP_ROW) != 0 ? TOP : 0;
    flags |= (bottom_words & BOTTOM_ROW) != 0 ? BOTTOM : 0;
    flags |= (top_left & TOP_ROW) != 0 ? TOP_LEFT : 0;
    flags |= (top_right & TOP_ROW) != 0 ? TOP_RIGHT : 0;
    flags |= (bottom_left & BOTTOM_ROW) != 0 ? BOTTOM_LEFT : 0;
    flags |= (bottom_right & BOTTOM_ROW) != 0 ? BOTTOM_RIGHT : 0;
    return flags;
}

}  // namespace

block_grid make_block_grid(const bit_planes &planes) {
    block_grid grid = {planes.block_columns, planes.columns / planes.block_columns,
                       planes.words / BLOCK_WORDS, 0, 1};
    while (grid.stride < grid.rows) {
        grid.shift++;
        grid.stride <<= 1;
    }
    return grid;
}

unsigned pass_over_block(const bit_planes &planes, const block_grid &grid, long block) {
    return grid.block_columns == BLOCK_COLUMNS
               ? pass_over_columns<BLOCK_COLUMNS>(planes, grid, block)
               : pass_over_columns<1>(planes, grid, block);
}

bool block_holds_result(const bit_planes &planes, const block_grid &grid, long block) {
    long column, word;
    block_origin(grid, block, &column, &word);
    const uint64_t *result = plane_word(planes, planes.result, column, word);
    uint64_t any = 0;
    for (long c = 0; c < grid.block_columns; c++) {
        for (long w = 0; w < BLOCK_WORDS; w++) {
            any |= result[c * planes.column_step + w * planes.word_step];
        }
    }
    return any != 0;
}

void wake_blocks(block_set *next, const block_grid &grid, long block, unsigned flags) {
    const long bx = block >> grid.shift;
    const long by = block & (grid.stride - 1);
    const bool left = bx > 0;
    const bool right = bx < grid.columns - 1;
    const bool up = by > 0;
    const bool down = by < grid.rows - 1;
    add_block(next, block);
    if (left && (flags & LEFT) != 0) {
        add_block(next, block - grid.stride);
    }
    if (right && (flags & RIGHT) != 0) {
        add_block(next, block + grid.stride);
    }
    if (up && (flags & TOP) != 0) {
        add_block(next, block - 1);
    }
    if (down && (flags & BOTTOM) != 0) {
        add_block(next, block + 1);
    }
    if (left && up && (flags & TOP_LEFT) != 0) {
        add_block(next, block - grid.stride - 1);
    }
    if (left && down && (flags & BOTTOM_LEFT) != 0) {
        add_block(next, block - grid.stride + 1);
    }
    if (right && up && (flags & TOP_RIGHT) != 0) {
        add_block(next, block + grid.stride - 1);
    }
    if (right && down && (flags & BOTTOM_RIGHT) != 0) {
        add_block(next, block + grid.stride + 1);
    }
}
