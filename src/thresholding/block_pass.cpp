#include "thresholding/block_pass.h"

namespace {

// The first plane column and word of block.
inline void block_origin(const block_grid &grid, long block, long *column, long *word) {
    *column = block_column(grid, block) * grid.block_columns;
    *word = block_row(grid, block);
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
    return (first != 0 ? PASS_LEFT : 0) | (last != 0 ? PASS_RIGHT : 0) |
           ((top & TOP_ROW) != 0 ? PASS_TOP : 0) | ((bottom & BOTTOM_ROW) != 0 ? PASS_BOTTOM : 0) |
           ((top_left & TOP_ROW) != 0 ? PASS_TOP_LEFT : 0) |
           ((top_right & TOP_ROW) != 0 ? PASS_TOP_RIGHT : 0) |
           ((bottom_left & BOTTOM_ROW) != 0 ? PASS_BOTTOM_LEFT : 0) |
           ((bottom_right & BOTTOM_ROW) != 0 ? PASS_BOTTOM_RIGHT : 0);
}

// The flags of a block's changes: differs holds the bits of its columns (one word each) that
// differ from the result before.
template <long COLUMNS>
inline unsigned change_flags(const uint64_t (&differs)[COLUMNS], bool changed, bool rose,
                             bool full) {
    const unsigned full_flag = full ? PASS_FULL : 0;
    if (!changed) {
        return full_flag;
    }
    // Changes in any column: its top row is bit 0, its bottom row bit 63.
    uint64_t any_column = 0;
    for (long c = 0; c < COLUMNS; c++) {
        any_column |= differs[c];
    }
    const uint64_t first = differs[0];
    const uint64_t last = differs[COLUMNS - 1];
    return PASS_CHANGED | full_flag | (rose ? PASS_ROSE : 0) |
           side_flags(first, last, any_column, any_column, first, last, first, last);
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
    uint64_t vertical[COLUMNS + 2];
    for (long c = -1; c <= COLUMNS; c++) {
        vertical[c + 1] = column_dilation(previous + c, word_step);
    }
    // The new bits, and which of them differ from the previous result, without a branch so
    // that the loop is vectorised.
    uint64_t differs[COLUMNS];
    uint64_t changed = 0;
    uint64_t rose = 0;
    uint64_t short_of_candidates = 0;
    for (long c = 0; c < COLUMNS; c++) {
        const uint64_t value = (vertical[c] | vertical[c + 1] | vertical[c + 2]) & candidates[c];
        differs[c] = value ^ previous[c];
        changed |= differs[c];
        rose |= value & ~previous[c];
        short_of_candidates |= value ^ candidates[c];
        result[c] = value;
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

// What reaches a column of the block from the words above and below it (of the blocks above
// and below, which do not change while the block settles), given the three words above and
// the three below centred on it: their bottom and top rows.
inline uint64_t from_above_below(const uint64_t *above, const uint64_t *below) {
    return (above[-1] | above[0] | above[1]) >> 63 | (below[-1] | below[0] | below[1]) << 63;
}

// The bits that a column holding column within mask gains from reach (bits beside it or from
// the blocks above and below) and from its own runs: every run of candidates that holds a bit
// of either is filled.
inline uint64_t grown_column(uint64_t column, uint64_t reach, uint64_t mask) {
    const uint64_t bits = column | (reach & mask);
    // A bit with a candidate above or below it not yet in the result opens a run.
    if (((bits << 1 | bits >> 1) & mask & ~bits) != 0) {
        return fill_runs(bits, mask);
    }
    return bits;
}

// Whether the bits gained by a column can add to the column beside it, which holds bits within
// mask.
inline bool reaches(uint64_t gained, uint64_t beside, uint64_t mask) {
    return ((gained | gained << 1 | gained >> 1) & mask & ~beside) != 0;
}

// settle_block for blocks of COLUMNS plane columns.
template <long COLUMNS>
void settle_columns(const bit_planes &planes, const block_grid &grid, long block, bool upwards,
                    uint64_t to_visit, block_changes *changes) {
    static_assert(COLUMNS + 2 <= 64, "a block's columns and the two beside are bits of one word");
    long column, word;
    block_origin(grid, block, &column, &word);
    const long word_step = planes.word_step;
    uint64_t *result = plane_word(planes, planes.result, column, word);
    const uint64_t *candidates = plane_word(planes, planes.candidates, column, word);
    const uint64_t *above = result - word_step;
    const uint64_t *below = result + word_step;

    // The block's columns between the neighbours' columns on either side; neither those nor
    // the rows above and below change while the block settles.
    uint64_t bits[COLUMNS + 2];
    for (long c = -1; c <= COLUMNS; c++) {
        bits[c + 1] = result[c];
    }
    const uint64_t first_before = bits[1];
    const uint64_t last_before = bits[COLUMNS];
    uint64_t gained_all = 0;
    uint64_t top_gains = 0;     // bit c: column c gained its top row
    uint64_t bottom_gains = 0;  // bit c: column c gained its bottom row
    // One sweep, rightwards (towards higher columns) when step is 1, leftwards when it is -1:
    // from the first column to visit on its side, each visited column takes what reaches it;
    // a column that gains is followed at once by the one ahead, with the column just computed
    // carried in a register (on a chain along the sweep most steps go so), and one that gains
    // nothing by the next column to visit ahead. The gains that reach the column behind put it
    // among the columns to visit of the next sweep.
    const auto sweep = [&](const long step) {
        long c = step > 0 ? __builtin_ctzll(to_visit) : 63 - __builtin_clzll(to_visit);
        uint64_t behind = bits[c + 1 - step];
        for (;;) {
            to_visit &= ~(uint64_t{1} << c);
            const uint64_t mask = candidates[c];
            const uint64_t old = bits[c + 1];
            uint64_t beside = behind | bits[c + 1 + step];
            beside |= beside << 1 | beside >> 1;
            const uint64_t now =
                grown_column(old, beside | from_above_below(above + c, below + c), mask);
            if (now != old) {
                const uint64_t gained = now & ~old;
                bits[c + 1] = now;
                result[c] = now;
                gained_all |= gained;
                top_gains |= (0 - (gained & 1)) & SINGLE_BITS.bit[c];
                bottom_gains |= (0 - (gained >> 63)) & SINGLE_BITS.bit[c];
                const long back = c - step;
                if (back >= 0 && back < COLUMNS && reaches(gained, behind, candidates[back])) {
                    to_visit |= uint64_t{1} << back;
                }
                const long next = c + step;
                if (next < 0 || next >= COLUMNS) {
                    return;
                }
                behind = now;
                c = next;
                continue;
            }
            uint64_t ahead;
            if (step > 0) {
                ahead = c == 63 ? 0 : to_visit & ~uint64_t{0} << (c + 1);
                c = ahead != 0 ? __builtin_ctzll(ahead) : 0;
            } else {
                ahead = c == 0 ? 0 : to_visit & ~uint64_t{0} >> (64 - c);
                c = ahead != 0 ? 63 - __builtin_clzll(ahead) : 0;
            }
            if (ahead == 0) {
                return;
            }
            behind = bits[c + 1 - step];
        }
    };
    long step = upwards ? 1 : -1;
    while (to_visit != 0) {
        sweep(step);
        step = -step;
    }

    *changes = block_changes();
    if (gained_all == 0) {
        return;
    }
    uint64_t short_of_candidates = 0;
    for (long c = 0; c < COLUMNS; c++) {
        short_of_candidates |= bits[c + 1] ^ candidates[c];
    }
    changes->gained = true;
    changes->full = short_of_candidates == 0;
    changes->left = reaches(bits[1] ^ first_before, result[-1], candidates[-1]);
    changes->right = reaches(bits[COLUMNS] ^ last_before, result[COLUMNS], candidates[COLUMNS]);
    changes->above = top_gains << 1 | top_gains | top_gains << 2;
    changes->below = bottom_gains << 1 | bottom_gains | bottom_gains << 2;
}

}  // namespace

unsigned pass_over_block(const bit_planes &planes, const block_grid &grid, long block) {
    return grid.block_columns == BLOCK_COLUMNS
               ? pass_over_columns<BLOCK_COLUMNS>(planes, grid, block)
               : pass_over_columns<1>(planes, grid, block);
}

void settle_block(const bit_planes &planes, const block_grid &grid, long block, bool upwards,
                  uint64_t columns, block_changes *changes) {
    if (grid.block_columns == BLOCK_COLUMNS) {
        settle_columns<BLOCK_COLUMNS>(planes, grid, block, upwards, columns, changes);
    } else {
        settle_columns<1>(planes, grid, block, upwards, columns, changes);
    }
}

bool block_holds_result(const bit_planes &planes, const block_grid &grid, long block) {
    long column, word;
    block_origin(grid, block, &column, &word);
    const uint64_t *result = plane_word(planes, planes.result, column, word);
    uint64_t any = 0;
    for (long c = 0; c < grid.block_columns; c++) {
        any |= result[c];
    }
    return any != 0;
}

void wake_neighbours(block_set *next, const block_grid &grid, long block, unsigned flags) {
    const block_neighbours has = neighbours_of(grid, block);
    if (has.left && (flags & PASS_LEFT) != 0) {
        add_block(next, block_beside(grid, block, -1, 0));
    }
    if (has.right && (flags & PASS_RIGHT) != 0) {
        add_block(next, block_beside(grid, block, 1, 0));
    }
    if (has.above && (flags & PASS_TOP) != 0) {
        add_block(next, block_beside(grid, block, 0, -1));
    }
    if (has.below && (flags & PASS_BOTTOM) != 0) {
        add_block(next, block_beside(grid, block, 0, 1));
    }
    if (has.left && has.above && (flags & PASS_TOP_LEFT) != 0) {
        add_block(next, block_beside(grid, block, -1, -1));
    }
    if (has.left && has.below && (flags & PASS_BOTTOM_LEFT) != 0) {
        add_block(next, block_beside(grid, block, -1, 1));
    }
    if (has.right && has.above && (flags & PASS_TOP_RIGHT) != 0) {
        add_block(next, block_beside(grid, block, 1, -1));
    }
    if (has.right && has.below && (flags & PASS_BOTTOM_RIGHT) != 0) {
        add_block(next, block_beside(grid, block, 1, 1));
    }
}
