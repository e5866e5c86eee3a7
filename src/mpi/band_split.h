// The bands of rows that the ranks of a run take: which rows a rank holds, and which ranks hold
// the bands beside its own.
#ifndef DOUBLE_THRESHOLD_BAND_SPLIT_H
#define DOUBLE_THRESHOLD_BAND_SPLIT_H

// The rows first to end - 1 (from 0) of a height-row image that rank (of ranks) settles: the
// rows are shared out as evenly as they go, in rank order, so that with more ranks than rows
// some bands are empty (first == end).
inline void band_rows(long rank, long ranks, long height, long *first, long *end) {
    // As a fraction of the height, without the product overflowing for any image that fits.
    *first = height / ranks * rank + height % ranks * rank / ranks;
    *end = height / ranks * (rank + 1) + height % ranks * (rank + 1) / ranks;
}

// The nearest rank before rank (below 0: none) and after it (ranks or more: none) whose band
// holds rows: the ranks a band exchanges its border rows with, empty bands passed over.
inline void band_neighbours(long rank, long ranks, long height, long *before, long *after) {
    long first;
    long end;
    *before = rank - 1;
    for (; *before >= 0; (*before)--) {
        band_rows(*before, ranks, height, &first, &end);
        if (end > first) {
            break;
        }
    }
    *after = rank + 1;
    for (; *after < ranks; (*after)++) {
        band_rows(*after, ranks, height, &first, &end);
        if (end > first) {
            break;
        }
    }
}

#endif
