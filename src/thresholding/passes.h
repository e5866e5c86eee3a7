// The passes over the bit planes, each giving the same result as a literal pass over every
// pixel but computing only the blocks that can still change.
#ifndef DOUBLE_THRESHOLD_PASSES_H
#define DOUBLE_THRESHOLD_PASSES_H

#include "thresholding/bit_planes.h"

// Runs passes of 3x3 dilation of the result, cut back to the candidates, until a pass raises
// no pixel; returns the number of passes run (at least 1). After every pass the result plane
// holds that pass's result, and after_pass, when given, is called with the planes and context.
// The planes' result and previous pointers trade places before each pass, so that while a pass
// runs the previous plane holds the result of the pass before. Exhausted memory for
// the sets of blocks ends the run with the out-of-memory message of alloc_matrix and status 1.
long run_passes(bit_planes *planes, void (*after_pass)(const bit_planes &, void *) = nullptr,
                void *context = nullptr);

#endif
