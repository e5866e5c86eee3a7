#include "mpi/band_rounds.h"

#include <algorithm>

#include "storage/work_words.h"
#include "thresholding/passes.h"
#include "thresholding/plane_layout.h"

void lay_bands_out(band_planes *band, MPI_Comm communicator) {
    unsigned long counts[2] = {0, 0};  // side by side, one above the other
    if (band->planes.candidates != nullptr && !band->planes.across) {
        count_touching_words(band->planes, &counts[0], &counts[1]);
    }
    unsigned long sums[2] = {0, 0};
    MPI_Allreduce(counts, sums, 2, MPI_UNSIGNED_LONG, MPI_SUM, communicator);
    lay_band_out(band, touching_lies_across(sums[0], sums[1]));
}

long settle_bands(band_planes *band, int before, int after, MPI_Comm communicator) {
    const bool held = band->planes.candidates != nullptr;
    const long words = row_words(band->width);
    const int count = static_cast<int>(words);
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
        // The first row goes up and comes from below as the halo under the band; the last row
        // goes down and comes from above. An empty band has no neighbours (MPI_PROC_NULL).
        MPI_Sendrecv(first_out, count, MPI_UINT64_T, before, 1, below_in, count, MPI_UINT64_T,
                     after, 1, communicator, MPI_STATUS_IGNORE);
        MPI_Sendrecv(last_out, count, MPI_UINT64_T, after, 2, above_in, count, MPI_UINT64_T, before,
                     2, communicator, MPI_STATUS_IGNORE);
        raised_row raised[2];
        long raised_count = 0;
        if (held && before != MPI_PROC_NULL &&
            add_row_result(band, band->first - 1, above_in, above_raised)) {
            raised[raised_count++] = {band->first - 1 - band->held_first, above_raised};
        }
        if (held && after != MPI_PROC_NULL &&
            add_row_result(band, band->end, below_in, below_raised)) {
            raised[raised_count++] = {band->end - band->held_first, below_raised};
        }
        int changed = raised_count > 0;
        // The bands are settled together when no halo row took a new bit anywhere: each band
        // is then settled with its neighbours' border rows as they are.
        int anywhere = 0;
        MPI_Allreduce(&changed, &anywhere, 1, MPI_INT, MPI_LOR, communicator);
        if (anywhere == 0) {
            break;
        }
        if (changed != 0) {
            resume_passes(&band->planes, raised, raised_count);
        }
    }
    disalloc_words(rows);
    return rounds;
}
