#include "mpi/band_rounds.h"

#include "storage/work_words.h"
#include "thresholding/passes.h"
#include "thresholding/plane_layout.h"

void count_band_touching(const band_planes &band, uint64_t counts[2]) {
    unsigned long side_by_side = 0;
    unsigned long one_above_other = 0;
    if (band.planes.candidates != nullptr && !band.planes.across) {
        count_touching_words(band.planes, &side_by_side, &one_above_other);
    }
    counts[0] = side_by_side;
    counts[1] = one_above_other;
}

bool bands_lie_across(const uint64_t *counts, long bands) {
    unsigned long side_by_side = 0;
    unsigned long one_above_other = 0;
    for (long b = 0; b < bands; b++) {
        side_by_side += counts[2 * b];
        one_above_other += counts[2 * b + 1];
    }
    return touching_lies_across(side_by_side, one_above_other);
}

void choose_bands_layout(band_planes *band, const border_link &link) {
    uint64_t counts[2];
    count_band_touching(*band, counts);
    uint64_t *every;
    alloc_words(&every, 2 * link.bands);
    link.gather(link.context, counts, 2, every);
    const bool across = bands_lie_across(every, link.bands);
    disalloc_words(every);
    if (across) {
        lay_band_across(band);
    }
}

long settle_bands(band_planes *band, const border_link &link) {
    const bool held = band->planes.candidates != nullptr;
    const long words = row_words(band->width);
    // The first and last band rows out, the halo rows above and below in, and what the halo
    // rows took of them.
    uint64_t *rows;
    alloc_words(&rows, 6 * words + 6);
    uint64_t *first_out = rows;
    uint64_t *last_out = rows + words;
    uint64_t *above_in = rows + 2 * words;
    uint64_t *below_in = rows + 3 * words;
    uint64_t *above_raised = rows + 4 * words;
    uint64_t *below_raised = rows + 5 * words;
    // The first settle runs the program's passes from the seeds; each later one resumes from
    // the halo rows that took new bits, over the blocks those reach, as far as they lead.
    if (held) {
        run_passes(&band->planes);
    }
    long rounds = 0;
    for (;;) {
        rounds++;
        if (held) {
            take_row_result(*band, band->first, first_out);
            take_row_result(*band, band->end - 1, last_out);
        }
        // The first row goes up, the last row down. A band has a band beside it where the image
        // has rows beyond its own.
        link.exchange(link.context, first_out, last_out, above_in, below_in, words);
        raised_row raised[2];
        long raised_count = 0;
        if (held && band->first > 0 &&
            add_row_result(band, band->first - 1, above_in, above_raised)) {
            raised[raised_count++] = {band->first - 1 - band->held_first, above_raised};
        }
        if (held && band->end < band->height &&
            add_row_result(band, band->end, below_in, below_raised)) {
            raised[raised_count++] = {band->end - band->held_first, below_raised};
        }
        const bool changed = raised_count > 0;
        // The bands are settled together when no halo row took a new bit anywhere: each band
        // is then settled with its neighbours' border rows as they are.
        if (!link.anywhere(link.context, changed)) {
            break;
        }
        if (changed) {
            resume_passes(&band->planes, raised, raised_count);
        }
    }
    disalloc_words(rows);
    return rounds;
}
