// The choice of the planes' layout, made here alone, and the moves between layouts. The
// passes fill a run of candidates along a plane column at once, by word operations, but step
// across plane columns one column at a time: a chain along the image rows costs a step per
// pixel on planes by columns, a step per 64 pixels on planes laid across. The layout is chosen
// twice, each time from what is known then: by the image's shape when the planes are made
// (shape_lies_across), and, for planes that it laid by columns, by their candidates once they
// are classified (runs_lie_across).
#ifndef DOUBLE_THRESHOLD_PLANE_LAYOUT_H
#define DOUBLE_THRESHOLD_PLANE_LAYOUT_H

#include "thresholding/bit_planes.h"

// Whether the planes of a width x height image are laid across before anything of its pixels
// is known: when it is lower than a word and wider than high, where planes by columns would
// spend a word on each column of a few pixels (a 4,000,000 x 1 image, one on every pixel).
bool shape_lies_across(long width, long height);

// Whether the candidates of planes laid by columns touch side by side (along the image rows)
// more than twice as often as one above the other, so that the passes follow them faster on
// planes laid across.
bool runs_lie_across(const bit_planes &by_columns);

// The counts runs_lie_across decides by, of the words of the candidates of by_columns: those
// whose candidates touch side by side (added to *side_by_side) and those whose candidates touch
// one above the other (added to *one_above_other). Planes in parts decide as one by their sums.
void count_touching_words(const bit_planes &by_columns, unsigned long *side_by_side,
                          unsigned long *one_above_other);

// The layout those sums ask for: across when the candidates touch side by side more than twice
// as often as one above the other.
inline bool touching_lies_across(unsigned long side_by_side, unsigned long one_above_other) {
    return side_by_side > 2 * one_above_other;
}

// Fills the candidates, result and previous planes of across (zeroed, laid across, for the same
// image) from those of by_columns (laid by columns, as classify_pixels leaves them), bit for bit
// transposed.
void lay_planes_across(const bit_planes &by_columns, bit_planes *across);

// Replaces the result plane of by_columns with that of across (the same image laid across).
void take_result_back(const bit_planes &across, bit_planes *by_columns);

// The most memory that the planes laid across for by_columns (laid by columns), and the sets of
// blocks of their passes, take beyond the sets of the passes on by_columns.
unsigned long across_footprint(const bit_planes &by_columns);

// Runs the passes (run_passes) on planes, as classify_pixels leaves them, or, where their
// candidates run along the rows (runs_lie_across) and the run has room for planes laid across
// beside them (run_has_room_for, across_footprint), on planes laid across made from them, whose
// result then replaces that of planes. Returns the number of passes run; sets *laid_across,
// when given, to whether the passes ran laid across. Exhausted memory ends the run with the
// out-of-memory message of alloc_matrix and status 1.
long run_passes_laid_out(bit_planes *planes, bool *laid_across = nullptr);

#endif
