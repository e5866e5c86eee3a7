#include "thresholding/band_passes.h"

#include <algorithm>

#include "parallel/split_range.h"
#include "parallel/worker_pool.h"
#include "thresholding/block_pass.h"
#include "thresholding/block_wakes.h"
#include "thresholding/work_words.h"

// A band is a range of whole block columns, so its blocks are a range of block numbers and
// its own sets number them from its first block, column by column as the whole grid does. A
// band writes only its own blocks' result words, sets and pending columns; a block at its
// side reads the facing column of the band beside it. So two bands side by side never run at
// once: a round runs the even bands together, then the odd ones, and the run_parts between
// them orders every write of one turn before every read of the next. A gain that reaches a
// block of the band beside goes into this band's box for that side (one word of columns per
// block row), which the band beside empties into its own set when its turn comes.
//
// Why the rounds end with the literal final image: the result only grows within the
// candidates and every pixel raised has a raised neighbour, so it never passes the final
// image. A pixel gained wakes, with its column, every block whose pixels it can raise: in the
// same band at once (the band settles until its set is empty), across a border at the next
// turn of the band beyond. So when a round raises nothing, no wake is left anywhere, and every
// candidate beside a raised pixel is raised: the final image. And a pixel raised by literal
// pass k + 1 has a neighbour raised by pass k, so by round k - 1 here; its wake is taken at
// the latest in round k, whose end therefore holds the literal pass k + 1.

namespace {

// The most bands: two for each of the most threads, so that each turn of a round (the even
// bands, then the odd ones) has one band for each thread.
constexpr long MOST_BANDS = 128;

struct band {
    long first_column;  // block columns first_column to end_column - 1
    long end_column;
    long first_block;    // the number of its first block in the grid
    block_set active;    // its blocks to settle, numbered from first_block
    block_set full;      // its blocks that hold their candidates, numbered from first_block
    uint64_t *to_left;   // columns woken in the blocks of the block column before it, by row
    uint64_t *to_right;  // the same for the block column after it
    bool sent_left;      // to_left holds a wake
    bool sent_right;
    bool rose;  // a pixel rose in its last turn
};

struct rounds_state {
    const bit_planes *planes;
    const block_grid *grid;
    uint64_t *pending;
    band *bands;
    long count;
    long parity;  // the bands of the turn: even (0) or odd (1)
    bool upwards;
};

// Moves the wakes of box (one word of columns a block row, all 0 after) into the blocks of
// the block column column of b.
void take_box(const block_grid &grid, uint64_t *box, long column, uint64_t *pending, band *b) {
    const long first = column * grid.stride;
    for (long row = 0; row < grid.rows; row++) {
        if (box[row] != 0) {
            pending[first + row] |= box[row];
            box[row] = 0;
            add_block(&b->active, first + row - b->first_block);
        }
    }
}

// The turn of band number at: takes the wakes the bands beside it sent, then settles its
// blocks, sweeping by turns upwards and downwards, until its set is empty.
void settle_band(rounds_state *state, long at) {
    const block_grid &grid = *state->grid;
    uint64_t *pending = state->pending;
    band *b = &state->bands[at];
    if (at > 0 && state->bands[at - 1].sent_right) {
        take_box(grid, state->bands[at - 1].to_right, b->first_column, pending, b);
        state->bands[at - 1].sent_right = false;
    }
    if (at + 1 < state->count && state->bands[at + 1].sent_left) {
        take_box(grid, state->bands[at + 1].to_left, b->end_column - 1, pending, b);
        state->bands[at + 1].sent_left = false;
    }
    const auto wake = [&](long block, uint64_t columns) {
        const long column = block_column(grid, block);
        if (column < b->first_column) {
            b->to_left[block_row(grid, block)] |= columns;
            b->sent_left = true;
        } else if (column >= b->end_column) {
            b->to_right[block_row(grid, block)] |= columns;
            b->sent_right = true;
        } else {
            pending[block] |= columns;
            add_block(&b->active, block - b->first_block);
        }
    };
    bool rose = false;
    bool upwards = state->upwards;
    while (first_block_from(&b->active, 0) >= 0) {
        sweep_block_columns(&b->active, grid.stride, upwards, [&](long local) {
            const long block = local + b->first_block;
            const uint64_t columns = pending[block];
            pending[block] = 0;
            if (holds_block(b->full, local)) {
                return;
            }
            block_changes changes;
            settle_block(*state->planes, grid, block, upwards, columns, &changes);
            if (changes.full) {
                add_block(&b->full, local);
            }
            if (changes.gained) {
                rose = true;
                wake_reached(grid, block, changes, wake);
            }
        });
        upwards = !upwards;
    }
    b->rose = rose;
}

}  // namespace

long band_count(const block_grid &grid) {
    // Each turn runs every other band, so two threads need four bands.
    const long bands = std::min({2 * thread_count(), grid.columns, MOST_BANDS});
    return bands >= 4 ? bands : 0;
}

long run_band_rounds(const bit_planes &planes, const block_grid &grid, block_set *woken,
                     uint64_t *pending, const block_set &full, void (*after_round)(void *),
                     void *context) {
    const long count = band_count(grid);
    band bands[MOST_BANDS];
    // One box of a block column for each side of each band.
    uint64_t *boxes;
    alloc_words(&boxes, 2 * count * grid.stride);
    for (long at = 0; at < count; at++) {
        band *b = &bands[at];
        part_bounds(grid.columns, 1, count, at, &b->first_column, &b->end_column);
        b->first_block = b->first_column * grid.stride;
        const long blocks = (b->end_column - b->first_column) * grid.stride;
        alloc_block_set(&b->active, blocks);
        alloc_block_set(&b->full, blocks);
        b->to_left = boxes + 2 * at * grid.stride;
        b->to_right = b->to_left + grid.stride;
        b->sent_left = false;
        b->sent_right = false;
        b->rose = false;
    }
    // The bands take the blocks woken by the pass before and those that hold their candidates.
    long at = 0;
    take_blocks(woken, [&](long block) {
        while (block >= bands[at].first_block +
                            (bands[at].end_column - bands[at].first_column) * grid.stride) {
            at++;
        }
        add_block(&bands[at].active, block - bands[at].first_block);
    });
    at = 0;
    for_each_block(full, [&](long block) {
        while (block >= bands[at].first_block +
                            (bands[at].end_column - bands[at].first_column) * grid.stride) {
            at++;
        }
        add_block(&bands[at].full, block - bands[at].first_block);
    });

    rounds_state state = {&planes, &grid, pending, bands, count, 0, true};
    long rounds = 0;
    bool rose = true;
    while (rose) {
        rounds++;
        rose = false;
        for (long parity = 0; parity < 2; parity++) {
            state.parity = parity;
            run_parts((count - parity + 1) / 2,
                      [](long part, void *given) {
                          rounds_state *s = static_cast<rounds_state *>(given);
                          settle_band(s, 2 * part + s->parity);
                      },
                      &state);
            for (long b = parity; b < count; b += 2) {
                rose |= bands[b].rose;
            }
        }
        state.upwards = !state.upwards;
        after_round(context);
    }

    for (long b = 0; b < count; b++) {
        disalloc_block_set(&bands[b].active);
        disalloc_block_set(&bands[b].full);
    }
    disalloc_words(boxes);
    return rounds;
}
