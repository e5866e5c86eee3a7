#include "thresholding/passes.h"

#include <algorithm>
#include <utility>

#include "progress/progress_report.h"
#include "storage/byte_count.h"
#include "storage/work_words.h"
#include "thresholding/block_grid.h"
#include "thresholding/block_pass.h"
#include "thresholding/block_set.h"

// The first pass is the literal one: it reads the seeds, which may lie outside the
// candidates, and writes the other plane, so its result is the dilation of the seeds cut back
// to the candidates. A pixel can change in it only if it lies in a block that holds a seed or
// beside one.
//
// From then on the result lies within the candidates and only grows, and the final image is
// the same whatever order the masked dilation visits the pixels in, as long as it is repeated
// until it adds nothing anywhere. So the later passes work in place on one plane: a pass sweeps
// the columns of blocks that can still change, in increasing block order and in decreasing
// order by turns; within a column of blocks it takes its blocks downwards and upwards by turns
// until none is left there, and settles each (repeats the masked dilation within it until it
// adds nothing there) with the bits its neighbours hold by then. Every block in the set comes
// with the word of its columns that may gain (pending), and a settle visits only those. A
// settled block can change again only when a neighbour gains bits that reach it; that
// neighbour puts it back into the set with the columns they reach, and the sweep reaches it
// before leaving its column, later in the same sweep if its column lies ahead, and in the next
// sweep, going the other way, if it lies behind. A chain therefore crosses whole blocks per
// pass, where the literal pass advances one pixel. After each pass the result holds at least
// the literal result after as many passes, and never more than the final one. A block that
// holds its candidates is never computed again.

namespace {

// The columns that may gain are a word of bits a block, and what a block's gains reach in the
// rows above and below (block_changes) the same with a column on either side.
static_assert(BLOCK_COLUMNS + 2 <= 64, "a block's columns and the two beside are bits of a word");

// The columns of a block of grid, all of them.
uint64_t all_columns(const block_grid &grid) {
    return ~uint64_t{0} >> (64 - grid.block_columns);
}

// Puts block into set with columns among its columns that may gain.
inline void wake_columns(block_set *set, uint64_t *pending, long block, uint64_t columns) {
    pending[block] |= columns;
    add_block(set, block);
}

// Wakes the neighbours of block that changes reaches, with the columns that they reach.
void wake_reached(block_set *set, uint64_t *pending, const block_grid &grid, long block,
                  const block_changes &changes) {
    const block_neighbours has = neighbours_of(grid, block);
    const uint64_t inner = all_columns(grid);
    const uint64_t first = 1;
    const uint64_t last = uint64_t{1} << (grid.block_columns - 1);
    const uint64_t beyond = uint64_t{1} << (grid.block_columns + 1);  // the column after the block
    if (has.left && changes.left) {
        wake_columns(set, pending, block_beside(grid, block, -1, 0), last);
    }
    if (has.right && changes.right) {
        wake_columns(set, pending, block_beside(grid, block, 1, 0), first);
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
            wake_columns(set, pending, block_beside(grid, block, 0, row.down),
                         row.reached >> 1 & inner);
        }
        if (has.left && (row.reached & 1) != 0) {
            wake_columns(set, pending, block_beside(grid, block, -1, row.down), last);
        }
        if (has.right && (row.reached & beyond) != 0) {
            wake_columns(set, pending, block_beside(grid, block, 1, row.down), first);
        }
    }
}

// The literal first pass over the blocks of active, which it empties, from planes.previous
// into planes.result; fills woken with the blocks that can change next, with all their columns
// pending, and full with the blocks that reached their candidates. Returns whether a pixel
// rose.
bool run_first_pass(const bit_planes &planes, const block_grid &grid, block_set *active,
                    block_set *woken, uint64_t *pending, block_set *full) {
    bool rose = false;
    take_blocks(active, [&](long block) {
        const unsigned flags = pass_over_block(planes, grid, block);
        if ((flags & PASS_FULL) != 0) {
            add_block(full, block);
        }
        if ((flags & PASS_CHANGED) != 0) {
            rose |= (flags & PASS_ROSE) != 0;
            wake_blocks(woken, grid, block, flags);
        }
    });
    // A block the first pass changed may hold runs it did not fill, and its neighbours may gain
    // in any column.
    const uint64_t all = all_columns(grid);
    for_each_block(*woken, [&](long block) { pending[block] = all; });
    return rose;
}

// One pass in place, upwards or downwards in block order, settling the blocks of active and
// those that it wakes ahead; leaves in active the blocks woken behind. Returns whether a pixel
// rose.
bool run_pass_in_place(const bit_planes &planes, const block_grid &grid, bool upwards,
                       block_set *active, uint64_t *pending, block_set *full) {
    bool rose = false;
    sweep_block_columns(active, grid.stride, upwards, [&](long block) {
        const uint64_t columns = pending[block];
        pending[block] = 0;
        if (holds_block(*full, block)) {
            return;
        }
        block_changes changes;
        settle_block(planes, grid, block, upwards, columns, &changes);
        if (changes.full) {
            add_block(full, block);
        }
        if (changes.gained) {
            rose = true;
            wake_reached(active, pending, grid, block, changes);
        }
    });
    return rose;
}

}  // namespace

unsigned long passes_footprint(const bit_planes &planes) {
    const long blocks = block_count(make_block_grid(planes));
    return saturated_sum(saturated_product(3, block_set_footprint(blocks)),
                         words_footprint(blocks));
}

void alloc_pass_sets(pass_sets *sets, const bit_planes &planes) {
    const long blocks = block_count(make_block_grid(planes));
    alloc_block_set(&sets->active, blocks);
    alloc_block_set(&sets->woken, blocks);
    alloc_block_set(&sets->full, blocks);
    alloc_words(&sets->pending, blocks);
}

void disalloc_pass_sets(pass_sets *sets) {
    disalloc_block_set(&sets->active);
    disalloc_block_set(&sets->woken);
    disalloc_block_set(&sets->full);
    disalloc_words(sets->pending);
    sets->pending = nullptr;
}

long run_passes(bit_planes *planes, void (*after_pass)(const bit_planes &, void *), void *context) {
    pass_sets sets;
    alloc_pass_sets(&sets, *planes);
    const long count = run_passes_in(planes, &sets, after_pass, context);
    disalloc_pass_sets(&sets);
    return count;
}

long run_passes_in(bit_planes *planes, pass_sets *sets,
                   void (*after_pass)(const bit_planes &, void *), void *context) {
    const block_grid grid = make_block_grid(*planes);
    for (long block = 0; block < block_count(grid); block++) {
        if (block_row(grid, block) < grid.rows && block_holds_result(*planes, grid, block)) {
            wake_blocks(&sets->active, grid, block, PASS_ALL_SIDES);
        }
    }
    // The result plane holds the seeds, and so does the other one, where the first pass leaves
    // every block it does not compute as it is.
    std::swap(planes->result, planes->previous);
    bool rose =
        run_first_pass(*planes, grid, &sets->active, &sets->woken, sets->pending, &sets->full);
    long count = 1;
    report_progress(count, 0);
    if (after_pass != nullptr) {
        after_pass(*planes, context);
    }
    bool upwards = true;
    while (rose) {
        count++;
        rose = run_pass_in_place(*planes, grid, upwards, &sets->woken, sets->pending, &sets->full);
        upwards = !upwards;
        report_progress(count, 0);
        if (after_pass != nullptr) {
            after_pass(*planes, context);
        }
    }
    // What a first pass that raised no pixel woke is left to no later pass.
    take_blocks(&sets->woken, [&](long block) { sets->pending[block] = 0; });
    return count;
}

namespace {

// The bits of the columns first to first + count - 1 (count at most 64, first from -1) of a row
// of raised columns of width columns, which holds no bit beyond them: bit k for column
// first + k, 0 before the image; all set for a row with no columns given (settling a column
// that cannot gain costs time, never a pixel).
uint64_t raised_span(const uint64_t *columns, long width, long first, long count) {
    const uint64_t mask = count == WORD_BITS ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    uint64_t span;
    if (columns == nullptr) {
        span = ~uint64_t{0};
    } else if (first < 0) {
        span = columns[0] << 1;  // the column before the image is none
    } else {
        const long word = first / WORD_BITS;
        const int shift = static_cast<int>(first % WORD_BITS);
        const long words = (width + WORD_BITS - 1) / WORD_BITS;
        span = word < words ? columns[word] >> shift : 0;
        if (shift != 0 && word + 1 < words) {
            span |= columns[word + 1] << (WORD_BITS - shift);
        }
    }
    return span & mask;
}

// Puts into active the blocks where image row y of planes may gain after the raised bits of
// row: with a bit raised in it, or beside one.
void wake_beside_raised(const bit_planes &planes, const block_grid &grid, long y,
                        const raised_row &row, block_set *active, uint64_t *pending) {
    if (planes.across) {
        // Image row y is plane column y; the image's columns are its words, a block row each.
        const long column = y / grid.block_columns;
        const uint64_t bit = uint64_t{1} << (y % grid.block_columns);
        for (long word = 0; word < grid.rows; word++) {
            if (raised_span(row.columns, planes.width, word * WORD_BITS - 1, WORD_BITS) != 0 ||
                raised_span(row.columns, planes.width, word * WORD_BITS + WORD_BITS - 1, 2) != 0) {
                wake_columns(active, pending, column << grid.shift | word, bit);
            }
        }
        return;
    }
    // Image row y is a bit of word y / 64 of every plane column, one block row; a block's
    // columns may gain where they or a column beside them were raised.
    const long word = y / WORD_BITS;
    const long width = grid.block_columns;
    for (long column = 0; column < grid.columns; column++) {
        const uint64_t span = raised_span(row.columns, planes.width, column * width - 1, width + 2);
        const uint64_t columns = (span | span >> 1 | span >> 2) & all_columns(grid);
        if (columns != 0) {
            wake_columns(active, pending, column << grid.shift | word, columns);
        }
    }
}

}  // namespace

long resume_passes(bit_planes *planes, const raised_row *rows, long count) {
    pass_sets sets;
    alloc_pass_sets(&sets, *planes);
    const long passes = resume_passes_in(planes, &sets, rows, count);
    disalloc_pass_sets(&sets);
    return passes;
}

long resume_passes_in(bit_planes *planes, pass_sets *sets, const raised_row *rows, long count) {
    const block_grid grid = make_block_grid(*planes);
    // A raised bit can make its own row and the rows beside it gain, in its own column and the
    // columns beside it.
    for (long i = 0; i < count; i++) {
        const long from = std::max(0L, rows[i].row - 1);
        const long to = std::min(planes->height - 1, rows[i].row + 1);
        for (long y = from; y <= to; y++) {
            wake_beside_raised(*planes, grid, y, rows[i], &sets->active, sets->pending);
        }
    }
    long passes = 0;
    bool upwards = true;
    bool rose = true;
    while (rose) {
        passes++;
        rose = run_pass_in_place(*planes, grid, upwards, &sets->active, sets->pending, &sets->full);
        upwards = !upwards;
    }
    return passes;
}
