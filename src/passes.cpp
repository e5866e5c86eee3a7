#include "passes.h"

#include <climits>
#include <utility>

#include "block_pass.h"
#include "block_set.h"
#include "image_matrix.h"

// A pixel can change in a pass only if a pixel of its 3x3 neighbourhood changed in the pass
// before, so a block is computed in a pass only when it or a neighbour changed, on the side
// facing it, in the pass before; a block that has reached its candidates is never computed
// again, and only blocks that changed are copied into the previous result.

namespace {

// The blocks changed in the running pass and not yet copied into the previous result, oldest
// first. A block is read in a pass by blocks up to stride + 1 numbers after it; all waiting
// blocks lie within the last stride + 1 block numbers computed, so a ring of 4 * stride
// entries (a power of two, at least stride + 2) holds them.
struct copy_queue {
    uint64_t *blocks;
    uint64_t mask;
    uint64_t oldest;
    uint64_t waiting;
};

void alloc_copy_queue(copy_queue *queue, const block_grid &grid) {
    alloc_words(&queue->blocks, 4 * grid.stride);
    queue->mask = 4 * grid.stride - 1;
    queue->oldest = 0;
    queue->waiting = 0;
}

// Copies every waiting block that no block from next on reads in this pass.
void copy_before(copy_queue *queue, const bit_planes &planes, const block_grid &grid, long next) {
    while (queue->waiting > 0 &&
           static_cast<long>(queue->blocks[queue->oldest]) + grid.stride + 1 < next) {
        copy_block(planes, grid, static_cast<long>(queue->blocks[queue->oldest]));
        queue->oldest = (queue->oldest + 1) & queue->mask;
        queue->waiting--;
    }
}

// One pass over the blocks of active, which it empties; fills woken with the blocks to compute
// in the next pass and full with the blocks that reached their candidates. Returns whether a
// pixel rose. At its end the previous result equals the result.
bool run_pass(const bit_planes &planes, const block_grid &grid, block_set *active, block_set *woken,
              block_set *full, copy_queue *queue) {
    bool rose = false;
    take_blocks(active, [&](long block) {
        if (holds_block(*full, block)) {
            return;
        }
        // Each changed block is copied as soon as the last block that reads it is computed,
        // while both its copies are still in cache.
        copy_before(queue, planes, grid, block);
        const unsigned flags = pass_over_block(planes, grid, block);
        if ((flags & FULL) != 0) {
            add_block(full, block);
        }
        if ((flags & CHANGED) != 0) {
            rose |= (flags & ROSE) != 0;
            queue->blocks[(queue->oldest + queue->waiting) & queue->mask] = block;
            queue->waiting++;
            wake_blocks(woken, grid, block, flags);
        }
    });
    copy_before(queue, planes, grid, LONG_MAX - grid.stride - 1);
    return rose;
}

}  // namespace

long run_passes(const bit_planes &planes) {
    const block_grid grid = make_block_grid(planes);
    block_set active;
    block_set woken;
    block_set full;
    alloc_block_set(&active, block_count(grid));
    alloc_block_set(&woken, block_count(grid));
    alloc_block_set(&full, block_count(grid));
    copy_queue queue;
    alloc_copy_queue(&queue, grid);

    // The first pass can change nothing but the blocks that hold a seed and their neighbours,
    // for elsewhere the dilation of the seeds is 0, as the result already is.
    for (long block = 0; block < block_count(grid); block++) {
        if ((block & (grid.stride - 1)) < grid.rows && block_holds_result(planes, grid, block)) {
            wake_blocks(&active, grid, block, ALL_SIDES);
        }
    }
    long count = 0;
    bool rose;
    do {
        count++;
        rose = run_pass(planes, grid, &active, &woken, &full, &queue);
        std::swap(active, woken);
    } while (rose);

    disalloc_words(queue.blocks);
    disalloc_block_set(&active);
    disalloc_block_set(&woken);
    disalloc_block_set(&full);
    return count;
}
