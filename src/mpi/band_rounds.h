// Settling the bands of an image to the image's result: rounds in which every band is settled
// by the program's block passes and hands its border rows to the bands beside it, until no
// border row changed anywhere. The bands reach each other through a border link: the ranks of
// an MPI run (rank_link), or the bands of one process.
#ifndef DOUBLE_THRESHOLD_BAND_ROUNDS_H
#define DOUBLE_THRESHOLD_BAND_ROUNDS_H

#include <cstdint>

#include "mpi/band_planes.h"

// How a band reaches the other bands of the image while they are settled together: the bands
// beside it, for their border rows, and all of them, for what they decide as one. Every band
// calls these at the same points in the same order; a call returns once every band has made it.
struct border_link {
    void *context;
    long bands;  // the bands in all, this one among them
    // Sends first to the band before this one and last to the band after it (the nearest bands
    // with rows), and receives the last row of the band before into from_before and the first row
    // of the band after into from_after, words words each. Where there is no such band, and for a
    // band without rows, nothing goes out and what would come in is left as it is.
    void (*exchange)(void *context, const uint64_t *first, const uint64_t *last,
                     uint64_t *from_before, uint64_t *from_after, long words);
    // Whether changed is true on any band.
    bool (*anywhere)(void *context, bool changed);
    // Every band's count values of mine into all (bands * count of them), band after band.
    void (*gather)(void *context, const uint64_t *mine, long count, uint64_t *all);
};

// The counts of band's candidates that the layout is chosen by (count_touching_words): the
// words whose candidates touch side by side into counts[0], one above the other into counts[1];
// none for a band without planes, or with planes laid across.
void count_band_touching(const band_planes &band, uint64_t counts[2]);

// Whether bands whose counts (count_band_touching) are counts, two for each of bands bands one
// after the other, are laid across as one: as the program lays out the planes of the whole
// image, from the sums of every band's counts (touching_lies_across).
bool bands_lie_across(const uint64_t *counts, long bands);

// Chooses the layout of the classified bands of the image, each of which calls this at once with
// its link and its parts, as one (bands_lie_across from the sums of every band's counts, its
// parts' added), and lays every part across where that is the choice (lay_band_across). Parts
// laid across by their shape stay so. Exhausted memory ends the run with the message of
// alloc_matrix.
void choose_bands_layout(band_parts *parts, const border_link &link);

// Settles the parts of a band (classified, or one part without rows) together with the other
// bands of the image, each of which calls this at once with its link. On return the result
// rows of every band are those of the program's result for the whole image. The parts are
// settled with one another between the bands' rounds, on the threads of the worker pool where
// a step wakes two parts or more and thread_count() is above 1, else on the calling thread.
// Returns the number of rounds of exchange between the bands (at least 1). Exhausted memory
// ends the run with the message of alloc_matrix, before any pass.
long settle_bands(band_parts *parts, const border_link &link);

#endif
