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

// The side and corner flags of a block's changes: first and last the changes in its first
// and last columns, top and bottom those in its top and bottom words (bit 0 the top row, bit
// 63 the bottom row), and the four words at its corners.
inline unsigned side_flags(uint64_t first, uint64_t last, uint64_t top, uint64_t bottom,
                           uint64_t top_left, uint64_t top_right, uint64_t bottom_left,
                           uint64_t bottom_right) {
    constexpr uint64_t TOP_ROW = 1;
    constexpr uint64_t BOTTOM_ROW = uint64_t{1} << 63;
    return (first != 0 ? LEFT : 0) | (last != 0 ? RIGHT : 0) | ((top & TOP_ROW) != 0 ? TOP : 0) |
           ((bottom & BOTTOM_ROW) != 0 ? BOTTOM : 0) | ((top_left & TOP_ROW) != 0 ? TOP_LEFT : 0) |
           ((top_right & TOP_ROW) != 0 ? TOP_RIGHT : 0) |
           ((bottom_left & BOTTOM_ROW) != 0 ? BOTTOM_LEFT : 0) |
           ((bottom_right & BOTTOM_ROW) != 0 ? BOTTOM_RIGHT : 0);
}

// The flags of a block's changes: differs holds the bits that differ from the result before.
template <long COLUMNS>
inline unsigned change_flags(const uint64_t (&differs)[COLUMNS][BLOCK_WORDS], bool changed,
                             bool rose, bool full) {
    const unsigned full_flag = full ? FULL : 0;
    if (!changed) {
        return full_flag;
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
    return CHANGED | full_flag | (rose ? ROSE : 0) |
           side_flags(first_column, last_column, top_words, bottom_words, top_left, top_right,
                      bottom_left, bottom_right);
}

// The flags of a settled block of one word high: gained holds every bit that rose in it,
// first and last those of its first and last columns.
inline unsigned settled_flags(uint64_t gained, uint64_t first, uint64_t last, bool full) {
    const unsigned flags = full ? FULL : 0;
    if (gained == 0) {
        return flags;
    }
    return flags | CHANGED | ROSE |
           side_flags(first, last, gained, gained, first, last, first, last);
}

// pass_over_block for blocks of COLUMNS plane columns.
template <long COLUMNS>
unsigned pass_over_columns(const bit_planes &planes, const block_grid &grid, long block) {
    long column, word;
    block_origin(grid, block, &column, &word);
    const long word_step = planes.word_step;
    const uint64_t *previous = plane_word(planes, planes.previous, column, word);
    const uint64_t *candidates = plane_word(planes, planes.candidates, column, word);
    uint64_t *result = plane_word(planes, planes.result, column, word);

    // Column dilations of the block's columns and one on either side.
    uint64_t vertical[COLUMNS + 2][BLOCK_WORDS];
    for (long c = -1; c <= COLUMNS; c++) {
        for (long w = 0; w < BLOCK_WORDS; w++) {
            vertical[c + 1][w] = column_dilation(previous + c + w * word_step, word_step);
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
            const long at = c + w * word_step;
            const uint64_t value =
                (vertical[c][w] | vertical[c + 1][w] | vertical[c + 2][w]) & candidates[at];
            differs[c][w] = value ^ previous[at];
            changed |= differs[c][w];
            rose |= value & ~previous[at];
            short_of_candidates |= value ^ candidates[at];
            result[at] = value;
        }
    }
    return change_flags<COLUMNS>(differs, changed != 0, rose != 0, short_of_candidates == 0);
}

// The bits of the runs of candidates (bits set in mask) within one word that hold a bit of
// bits, which lie within mask: upwards (towards bit 63) by one addition, whose carry runs
// through a run from its lowest bit of bits to its top; downwards by the masked dilation by 1,
// 2, 4, ..., 32 rows.
inline uint64_t fill_runs(uint64_t bits, uint64_t mask) {
    bits |= ((mask + bits) ^ mask) & mask;
    uint64_t through = mask;  // bit r: rows r to r + 2k - 1 are all candidates
    bits |= bits >> 1 & through;
    through &= through >> 1;
    bits |= bits >> 2 & through;
    through &= through >> 2;
    bits |= bits >> 4 & through;
    through &= through >> 4;
    bits |= bits >> 8 & through;
    through &= through >> 8;
    bits |= bits >> 16 & through;
    through &= through >> 16;
    bits |= bits >> 32 & through;
    return bits;
}

// One step of a sweep over the columns of a block: a column holding column within mask takes
// the dilation of its neighbours left and right, and the runs so reached. Returns the column.
inline uint64_t settle_column(uint64_t column, uint64_t left, uint64_t right, uint64_t mask) {
    uint64_t beside = left | right;
    beside |= beside << 1 | beside >> 1;
    const uint64_t reached = beside & mask & ~column;
    if (reached == 0) {
        return column;
    }
    uint64_t bits = column | reached;
    // A bit reached with a candidate above or below it not yet in the result opens a run.
    if (((bits << 1 | bits >> 1) & mask & ~bits) != 0) {
        bits = fill_runs(bits, mask);
    }
    return bits;
}

// Whether the bits gained by a column can add to the column beside it, which holds bits within
// mask.
inline bool reaches(uint64_t gained, uint64_t beside, uint64_t mask) {
    return ((gained | gained << 1 | gained >> 1) & mask & ~beside) != 0;
}

// What reaches a column of the block from the words above and below it (of the blocks above
// and below, which do not change while the block settles), given the three words above and
// the three below centred on it: their bottom and top rows, within mask.
inline uint64_t from_above_below(const uint64_t *above, const uint64_t *below, uint64_t mask) {
    const uint64_t from_above = (above[-1] | above[0] | above[1]) >> 63;
    const uint64_t from_below = (below[-1] | below[0] | below[1]) << 63;
    return (from_above | from_below) & mask;
}

// A column of the block as its first sweep finds it: with what reaches it from above and
// below, and its runs so reached (or left unfilled by the literal pass) filled.
inline uint64_t opened_column(uint64_t column, uint64_t mask) {
    if (((column << 1 | column >> 1) & mask & ~column) != 0) {
        return fill_runs(column, mask);
    }
    return column;
}

// settle_block for blocks of COLUMNS plane columns of one word.
template <long COLUMNS>
unsigned settle_columns(const bit_planes &planes, const block_grid &grid, long block,
                        bool upwards) {
    static_assert(BLOCK_WORDS == 1, "blocks are settled one word high");
    long column, word;
    block_origin(grid, block, &column, &word);
    const long word_step = planes.word_step;
    uint64_t *result = plane_word(planes, planes.result, column, word);
    const uint64_t *candidates = plane_word(planes, planes.candidates, column, word);
    const uint64_t *above = result - word_step;
    const uint64_t *below = result + word_step;

    // The block's columns between the neighbours' columns on either side. The first sweep, from
    // the side that the pass comes from (where the bits that woke the block lie), reads the
    // planes as it goes: each column as it is in the plane takes what reaches it from above and
    // below, fills its runs so reached (or left unfilled by the literal pass), then takes what
    // reaches it from its neighbours: the one just swept, and the one ahead as it is in the
    // plane, a part of what that one ends with. So a column's gains over the plane are what
    // the column behind it has not seen. It writes each column back and gathers the flags as it
    // goes: one loop over the block in place of one to set up, one to sweep, one to store and
    // two for the flags; on a winding most visits end after this sweep.
    uint64_t bits[COLUMNS + 2];
    bits[0] = result[-1];
    bits[COLUMNS + 1] = result[COLUMNS];
    const uint64_t first_before = result[0];
    const uint64_t last_before = result[COLUMNS - 1];
    uint64_t gained_all = 0;
    uint64_t short_of_candidates = 0;
    bool back = false;
    if (upwards) {
        uint64_t left = bits[0];
        for (long c = 0; c < COLUMNS; c++) {
            const uint64_t mask = candidates[c];
            const uint64_t old = result[c];
            const uint64_t opened =
                opened_column(old | from_above_below(above + c, below + c, mask), mask);
            const uint64_t now = settle_column(opened, left, result[c + 1], mask);
            const uint64_t gained = now & ~old;
            bits[c + 1] = now;
            result[c] = now;
            gained_all |= gained;
            short_of_candidates |= now ^ mask;
            back |= c > 0 && gained != 0 && reaches(gained, left, candidates[c - 1]);
            left = now;
        }
    } else {
        uint64_t right = bits[COLUMNS + 1];
        for (long c = COLUMNS - 1; c >= 0; c--) {
            const uint64_t mask = candidates[c];
            const uint64_t old = result[c];
            const uint64_t opened =
                opened_column(old | from_above_below(above + c, below + c, mask), mask);
            const uint64_t now = settle_column(opened, result[c - 1], right, mask);
            const uint64_t gained = now & ~old;
            bits[c + 1] = now;
            result[c] = now;
            gained_all |= gained;
            short_of_candidates |= now ^ mask;
            back |= c < COLUMNS - 1 && gained != 0 && reaches(gained, right, candidates[c + 1]);
            right = now;
        }
    }
    // Then sweeps right and left by turns. A column swept after its neighbour on the side the
    // sweep comes from has taken all that neighbour gained; so the sweeps end when one gains
    // nothing that reaches a column on the side it comes from. The column just swept is carried
    // to the next step in a register, not through memory.
    bool forward = !upwards;
    while (back) {
        back = false;
        short_of_candidates = 0;
        if (forward) {
            uint64_t left = bits[0];
            for (long c = 0; c < COLUMNS; c++) {
                const uint64_t old = bits[c + 1];
                const uint64_t now = settle_column(old, left, bits[c + 2], candidates[c]);
                if (now != old) {
                    bits[c + 1] = now;
                    result[c] = now;
                    gained_all |= now & ~old;
                    back |= c > 0 && reaches(now & ~old, left, candidates[c - 1]);
                }
                short_of_candidates |= now ^ candidates[c];
                left = now;
            }
        } else {
            uint64_t right = bits[COLUMNS + 1];
            for (long c = COLUMNS - 1; c >= 0; c--) {
                const uint64_t old = bits[c + 1];
                const uint64_t now = settle_column(old, bits[c], right, candidates[c]);
                if (now != old) {
                    bits[c + 1] = now;
                    result[c] = now;
                    gained_all |= now & ~old;
                    back |= c < COLUMNS - 1 && reaches(now & ~old, right, candidates[c + 1]);
                }
                short_of_candidates |= now ^ candidates[c];
                right = now;
            }
        }
        forward = !forward;
    }

    return settled_flags(gained_all, bits[1] ^ first_before, bits[COLUMNS] ^ last_before,
                         short_of_candidates == 0);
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

unsigned settle_block(const bit_planes &planes, const block_grid &grid, long block, bool upwards) {
    return grid.block_columns == BLOCK_COLUMNS
               ? settle_columns<BLOCK_COLUMNS>(planes, grid, block, upwards)
               : settle_columns<1>(planes, grid, block, upwards);
}

bool block_holds_result(const bit_planes &planes, const block_grid &grid, long block) {
    long column, word;
    block_origin(grid, block, &column, &word);
    const uint64_t *result = plane_word(planes, planes.result, column, word);
    uint64_t any = 0;
    for (long c = 0; c < grid.block_columns; c++) {
        for (long w = 0; w < BLOCK_WORDS; w++) {
            any |= result[c + w * planes.word_step];
        }
    }
    return any != 0;
}

void wake_neighbours(block_set *next, const block_grid &grid, long block, unsigned flags) {
    const long bx = block >> grid.shift;
    const long by = block & (grid.stride - 1);
    const bool left = bx > 0;
    const bool right = bx < grid.columns - 1;
    const bool up = by > 0;
    const bool down = by < grid.rows - 1;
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
