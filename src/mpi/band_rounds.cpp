#include "mpi/band_rounds.h"

#include <algorithm>

#include "mpi/rank_link.h"
#include "storage/work_words.h"
#include "thresholding/passes.h"
#include "thresholding/plane_layout.h"

void lay_bands_out(band_planes *band) {
    unsigned long counts[2] = {0, 0};  // side by side, one above the other
    if (band->planes.candidates != nullptr && !band->planes.across) {
        count_touching_words(band->planes, &counts[0], &counts[1]);
    }
    unsigned long sums[2] = {0, 0};
    sum_over_ranks(counts, sums, 2);
    lay_band_out(band, touching_lies_across(sums[0], sums[1]));
}

long settle_bands(band_planes *band, long before, long after) {
    const bool held = band->planes.candidates != nullptr;
    const long words = row_words(band->width);
    const bool above = before >= 0;
    const bool below = after < rank_count();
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
        // The first row goes up, the last row down; an empty band has no neighbours.
        exchange_border_rows(held ? before : -1, held ? after : rank_count(), first_out, last_out,
                             above_in, below_in, words);
        raised_row raised[2];
        long raised_count = 0;
        if (held && above && add_row_result(band, band->first - 1, above_in, above_raised)) {
            raised[raised_count++] = {band->first - 1 - band->held_first, above_raised};
        }
        if (held && below && add_row_result(band, band->end, below_in, below_raised)) {
            raised[raised_count++] = {band->end - band->held_first, below_raised};
        }
        const bool changed = raised_count > 0;
        // The bands are settled together when no halo row took a new bit anywhere: each band
        // is then settled with its neighbours' border rows as they are.
        if (!on_any_rank(changed)) {
            break;
        }
        if (changed) {
            resume_passes(&band->planes, raised, raised_count);
        }
    }
    disalloc_words(rows);
    return rounds;
}
