#include "thresholding/passes.h"

#include <utility>

#include "thresholding/block_pass.h"
#include "thresholding/block_set.h"
#include "storage/image_matrix.h"

// A pixel can change in a pass only if a pixel of its 3x3 neighbourhood changed in the pass
// before, so a block is computed in a pass only when it or a neighbour changed, on the side
// facing it, in the pass before; a block that has reached its candidates is never computed
// again.
//
// The result and the previous result trade places before each pass, so that nothing is copied:
// a pass writes the blocks it computes over the result of the pass before last. A block left
// out of a pass keeps the right bits in the plane that the pass writes: the plane holds the
// bits of the block's last computation by a pass that wrote this plane (or the seeds), and the
// block has not changed since, for a block that changes is computed in the very next pass,
// which writes this plane. A block that holds its candidates is left out for good once a pass
// finds it unchanged, with the same bits in both planes.

namespace {

// One pass over the blocks of active, which it empties; fills woken with the blocks to compute
// in the next pass and full with the blocks that reached their candidates. Returns whether a
// pixel rose.
bool run_pass(const bit_planes &planes, const block_grid &grid, block_set *active, block_set *woken,
              block_set *full) {
    bool rose = false;
    take_blocks(active, [&](long block) {
        if (holds_block(*full, block)) {
            return;
        }
        const unsigned flags = pass_over_block(planes, grid, block);
        if ((flags & CHANGED) == 0) {
            if ((flags & FULL) != 0) {
                add_block(full, block);
            }
            return;
        }
        rose |= (flags & ROSE) != 0;
        wake_blocks(woken, grid, block, flags);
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

    // The first pass can change nothing but the blocks that hold a seed and their neighbours,
    // for elsewhere the dilation of the seeds is 0, as the result already is.
    for (long block = 0; block < block_count(grid); block++) {
        if ((block & (grid.stride - 1)) < grid.rows && block_holds_result(*planes, grid, block)) {
            wake_blocks(&active, grid, block, ALL_SIDES);
        }
    }
    long count = 0;
    bool rose;
    do {
        count++;
        std::swap(planes->result, planes->previous);
        rose = run_pass(*planes, grid, &active, &woken, &full);
        std::swap(active, woken);
        if (after_pass != nullptr) {
            after_pass(*planes, context);
        }
    } while (rose);

    disalloc_block_set(&active);
    disalloc_block_set(&woken);
    disalloc_block_set(&full);
    return count;
}
