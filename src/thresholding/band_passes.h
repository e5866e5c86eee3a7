// The later passes split among the worker pool's threads by bands of block columns, each band
// settled to its own fixpoint by one thread, the bands waking each other across their borders
// in rounds until a round raises no pixel.
#ifndef DOUBLE_THRESHOLD_BAND_PASSES_H
#define DOUBLE_THRESHOLD_BAND_PASSES_H

#include <cstdint>

#include "thresholding/bit_planes.h"
#include "thresholding/block_grid.h"
#include "thresholding/block_set.h"

// The bands that the later passes over grid are split into at the current thread count: 0 when
// they run on one thread (one thread, or too few block columns for two bands to run at once).
long band_count(const block_grid &grid);

// The later passes in place over planes, in bands rounds: from the blocks of woken (which it
// empties) with their columns that may gain in pending (indexed by block, left all 0), the
// blocks of full holding their candidates. Every round settles the even bands at once, then
// the odd ones, each to its fixpoint with the bits that the bands beside it hold then, and
// hands the wakes that cross a border to the band beyond it, for its next turn. After each
// round after_round(context) is called. Returns the rounds run, the last raising no pixel.
// After round k the result holds at least the literal result after k passes beyond the first
// and at most the final one. Needs band_count(grid) > 0 and the result within the candidates.
// Exhausted memory for the bands' sets ends the run with the out-of-memory message of
// alloc_matrix and status 1, from the calling thread, before any band runs.
long run_band_rounds(const bit_planes &planes, const block_grid &grid, block_set *woken,
                     uint64_t *pending, const block_set &full, void (*after_round)(void *),
                     void *context);

#endif
