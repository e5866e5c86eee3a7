// The passes over the bit planes: the final result is that of the literal passes over every
// pixel, reached by computing only the blocks that can still change, each until it adds
// nothing within itself.
#ifndef DOUBLE_THRESHOLD_PASSES_H
#define DOUBLE_THRESHOLD_PASSES_H

#include "thresholding/bit_planes.h"
#include "thresholding/block_set.h"

// What the passes over one set of planes work with beside them: the blocks to settle, those
// woken for the next pass, those that hold their candidates, and the columns pending in each.
// Made before the passes, so that passes on several threads at once allocate nothing.
struct pass_sets {
    block_set active;
    block_set woken;
    block_set full;
    uint64_t *pending;
};

// Makes empty sets for the passes over planes, laid out as they are and kept so. Exhausted
// memory ends the run with the out-of-memory message of alloc_matrix and status 1.
void alloc_pass_sets(pass_sets *sets, const bit_planes &planes);

// Releases sets made by alloc_pass_sets.
void disalloc_pass_sets(pass_sets *sets);

// Runs passes of 3x3 dilation of the result, cut back to the candidates, until a pass raises
// no pixel; returns the number of passes run (at least 1, at most the literal passes' count).
// The first pass is the literal one, from the previous plane (the seeds) into the result
// plane, whose pointers trade places before it; the later passes settle blocks in place in the
// result plane, so that after pass k the result holds at least the literal result after k
// passes and at most the final one, which is the literal final result. After every pass
// after_pass, when given, is called with the planes and context. Exhausted memory for the sets
// of blocks ends the run with the out-of-memory message of alloc_matrix and status 1.
long run_passes(bit_planes *planes, void (*after_pass)(const bit_planes &, void *) = nullptr,
                void *context = nullptr);

// run_passes with the sets made for planes by alloc_pass_sets, as empty as it made them; leaves
// them so, but for the blocks that hold their candidates, which resume_passes_in may take from
// them. Allocates nothing.
long run_passes_in(bit_planes *planes, pass_sets *sets,
                   void (*after_pass)(const bit_planes &, void *) = nullptr,
                   void *context = nullptr);

// The most memory that run_passes takes beside planes (laid out as they are, words unused): its
// sets of blocks and the columns pending in them.
unsigned long passes_footprint(const bit_planes &planes);

// A row of the image whose result bits the caller raised: the row (from 0) and the columns
// raised in it, column x in bit x % 64 of word x / 64, no bit beyond the image's columns
// (nullptr: any column may have been).
struct raised_row {
    long row;
    const uint64_t *columns;
};

// Settles planes again after the caller raised bits of their result, within the candidates, in
// the rows of rows (count of them, any order) alone, the planes being settled before
// (run_passes left them so, or this did): runs passes in place over the blocks where those
// bits and the pixels beside them lie, and over those they wake, until a pass raises no pixel.
// The result is then the final one of the literal passes from the result as it was, raised bits
// included. Returns the number of passes run (at least 1). Exhausted memory for the sets of
// blocks ends the run as in run_passes.
long resume_passes(bit_planes *planes, const raised_row *rows, long count);

// resume_passes with the sets that run_passes_in (or this) left for planes. Allocates nothing.
long resume_passes_in(bit_planes *planes, pass_sets *sets, const raised_row *rows, long count);

#endif
