#include "thresholding/passes.h"

#include <utility>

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
// the blocks that can still change, in increasing block order and in decreasing order by
// turns, and settles each (repeats the masked dilation within it until it adds nothing there)
// with the bits its neighbours hold by then. A settled block can change again only when a
// neighbour gains a bit on the side facing it; such a neighbour puts it back into the set,
// where the sweep still reaches it if it lies ahead, and the next sweep, going the other way,
// if it lies behind. A chain therefore advances a whole block, and a run of blocks in the
// sweep's direction, per pass, where the literal pass advances one pixel. After each pass the
// result holds at least the literal result after as many passes, and never more than the
// final one. A block that holds its candidates is never computed again.

namespace {

// The literal first pass over the blocks of active, which it empties, from planes.previous
// into planes.result; fills woken with the blocks that can change next and full with the
// blocks that reached their candidates. Returns whether a pixel rose.
bool run_first_pass(const bit_planes &planes, const block_grid &grid, block_set *active,
                    block_set *woken, block_set *full) {
    bool rose = false;
    take_blocks(active, [&](long block) {
        const unsigned flags = pass_over_block(planes, grid, block);
        if ((flags & FULL) != 0) {
            add_block(full, block);
        }
        if ((flags & CHANGED) != 0) {
            rose |= (flags & ROSE) != 0;
            wake_blocks(woken, grid, block, flags);
        }
    });
    return rose;
}

// One pass in place, upwards or downwards in block order, settling the blocks of active and
// those that it wakes ahead; leaves in active the blocks woken behind. Returns whether a pixel
// rose.
bool run_pass_in_place(const bit_planes &planes, const block_grid &grid, bool upwards,
                       block_set *active, block_set *full) {
    bool rose = false;
    sweep_block_columns(active, grid.stride, upwards, [&](long block) {
        if (holds_block(*full, block)) {
            return;
        }
        const unsigned flags = settle_block(planes, grid, block, upwards);
        if ((flags & FULL) != 0) {
            add_block(full, block);
        }
        if ((flags & CHANGED) != 0) {
            rose = true;
            wake_neighbours(active, grid, block, flags);
        }
    });
    return rose;
}

}  // namespace

long run_passes(bit_planes *planes, void (*after_pass)(const bit_planes &, void *), void *context) {
    const block_grid grid = make_block_grid(*planes);
    block_set active;
    block_set woken;
    block_set full;
    alloc_block_set(&active, block_count(grid));
    alloc_block_set(&woken, block_count(grid));
    alloc_block_set(&full, block_count(grid));

    for (long block = 0; block < block_count(grid); block++) {
        if ((block & (grid.stride - 1)) < grid.rows && block_holds_result(*planes, grid, block)) {
            wake_blocks(&active, grid, block, ALL_SIDES);
        }
    }
    // The result plane holds the seeds, and so does the other one, where the first pass leaves
    // every block it does not compute as it is.
    std::swap(planes->result, planes->previous);
    bool rose = run_first_pass(*planes, grid, &active, &woken, &full);
    long count = 1;
    if (after_pass != nullptr) {
        after_pass(*planes, context);
    }
    bool upwards = true;
    while (rose) {
        count++;
        rose = run_pass_in_place(*planes, grid, upwards, &woken, &full);
        upwards = !upwards;
        if (after_pass != nullptr) {
            after_pass(*planes, context);
        }
    }

    disalloc_block_set(&active);
    disalloc_block_set(&woken);
    disalloc_block_set(&full);
    return count;
}
