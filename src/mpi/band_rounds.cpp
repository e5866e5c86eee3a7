#include "mpi/band_rounds.h"

#include <algorithm>

#include "storage/work_words.h"
#include "thresholding/plane_layout.h"

namespace {

// Runs the program's passes on the held rows, from the result they hold now: the first pass
// dilates the previous plane, which is made a copy of the result.
void settle_held_rows(band_planes *band) {
    bit_planes *p = &band->planes;
    std::copy(p->result, p->result + plane_size(*p), p->previous);
    run_passes_laid_out(p);
}

}  // namespace

long settle_bands(band_planes *band, int before, int after, MPI_Comm communicator) {
    const bool held = band->planes.candidates != nullptr;
    const long words = row_words(band->width);
    const int count = static_cast<int>(words);
    uint64_t *rows;  // the first and last band rows out, the halo rows above and below in
    alloc_words(&rows, 4 * words + 4);
    uint64_t *first_out = rows;
    uint64_t *last_out = rows + words;
    uint64_t *above_in = rows + 2 * words;
    uint64_t *below_in = rows + 3 * words;
    if (held) {
        settle_held_rows(band);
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
        int changed = 0;
        if (held && before != MPI_PROC_NULL) {
            changed |= add_row_result(band, band->first - 1, above_in);
        }
        if (held && after != MPI_PROC_NULL) {
            changed |= add_row_result(band, band->end, below_in);
        }
        // The bands are settled together when no halo row took a new bit anywhere: each band
        // is then settled with its neighbours' border rows as they are.
        int anywhere = 0;
        MPI_Allreduce(&changed, &anywhere, 1, MPI_INT, MPI_LOR, communicator);
        if (anywhere == 0) {
            break;
        }
        if (changed != 0) {
            settle_held_rows(band);
        }
    }
    disalloc_words(rows);
    return rounds;
}
