// The passes over the bit planes, each giving the same result as a literal pass over every
// pixel but computing only the blocks that can still change.
#ifndef DOUBLE_THRESHOLD_PASSES_H
#define DOUBLE_THRESHOLD_PASSES_H

#include "bit_planes.h"

// Runs passes of 3x3 dilation of the result, cut back to the candidates, until a pass raises
// no pixel; returns the number of passes run (at least 1). The result plane then holds the
// last pass's result, the previous plane the same. Exhausted memory for the sets of blocks
// ends the run with the out-of-memory message of alloc_matrix and status 1.
long run_passes(const bit_planes &planes);

#endif
