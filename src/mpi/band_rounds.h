// Settling the bands of all ranks to the image's result: rounds in which every band is settled
// by the program's block passes and hands its border rows to the bands beside it, until a
// reduction finds that no border row changed anywhere.
#ifndef DOUBLE_THRESHOLD_BAND_ROUNDS_H
#define DOUBLE_THRESHOLD_BAND_ROUNDS_H

#include "mpi/band_planes.h"

// Lays the classified bands of all ranks, each of which calls this at once, across or leaves
// them by columns, all as one: as the program would lay the planes of the whole image
// (runs_lie_across), from the counts of every band's candidates. Bands laid across by their
// shape stay so.
void lay_bands_out(band_planes *band);

// Settles band (classified, or without rows) together with the bands of the other ranks, each
// of which calls this at once. before and after are the ranks whose bands lie above and below
// (band_neighbours: none below 0 or from the count of ranks on). On return the result rows of
// every band are those of the program's result for the whole image. Returns the number of
// rounds of exchange (at least 1). Exhausted memory ends the run with the message of
// alloc_matrix.
long settle_bands(band_planes *band, long before, long after);

#endif
