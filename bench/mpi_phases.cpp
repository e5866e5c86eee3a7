// Times the phases of a run of double-threshold-mpi apart, each rank doing what the program's
// ranks do with the same functions: read its band with MPI-IO, classify it into bit planes,
// settle the bands in rounds of border-row exchange, write its rows with MPI-IO and sync. The
// ranks meet at a barrier between the phases, so that each phase's time is the slowest rank's.
// Rank 0 prints one line per phase in seconds, the rounds after their time, and the largest
// peak resident set of the ranks per pixel of their bands.
// Usage: mpirun -n N mpi-phases INPUT.pgm T1 T2 OUTPUT.pgm
#include <mpi.h>

#include <cstdio>
#include <cstdlib>

#include "mpi/band_io.h"
#include "mpi/band_planes.h"
#include "mpi/band_rounds.h"
#include "mpi/band_split.h"
#include "mpi/rank_link.h"
#include "mpi/rank_threads.h"
#include "mpi_bench_run.h"
#include "parallel/worker_pool.h"
#include "storage/byte_buffer.h"

namespace {

// The seconds since *mark, taken after every rank of communicator has got there; *mark moves
// on to now.
double phase_seconds(MPI_Comm communicator, double *mark) {
    MPI_Barrier(communicator);
    const double now = MPI_Wtime();
    const double took = now - *mark;
    *mark = now;
    return slowest_seconds(communicator, took);
}

// Ends the run on every rank with status 1 when any rank's error is not 0; rank 0 says what
// failed, with the first failing rank's errno.
void end_on_error(int error, const char *what, const char *name) {
    const int first = first_rank_error(error);
    if (first != 0) {
        if (rank_number() == 0) {
            std::fprintf(stderr, "cannot %s %s (errno %d)\n", what, name, first);
        }
        end_ranks();
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    choose_file_components();
    start_ranks(&argc, &argv);
    share_cpus_among_ranks();
    const MPI_Comm world = MPI_COMM_WORLD;
    int rank = 0;
    int ranks = 1;
    MPI_Comm_rank(world, &rank);
    MPI_Comm_size(world, &ranks);
    double t1;
    double t2;
    int status;
    if (!take_band_run_arguments(
            world, argc, argv, "mpi-phases",
            "usage: mpirun -n N mpi-phases INPUT.pgm T1 T2 OUTPUT.pgm\n"
            "Thresholds the 8-bit raw INPUT.pgm in bands of rows over the ranks as\n"
            "double-threshold-mpi does, writes OUTPUT.pgm and prints the seconds of each\n"
            "phase (the slowest rank's), the rounds of exchange and the ranks' peak memory.\n",
            &t1, &t2, &status)) {
        MPI_Finalize();
        return status;
    }
    raw_input input;
    if (!share_raw_input(world, argv[1], &input)) {
        MPI_Finalize();
        return 1;
    }
    long first;
    long end;
    band_rows(rank, ranks, input.height, &first, &end);
    band_planes band;
    plan_band(&band, input.width, input.height, first, end);
    static band_parts parts;
    split_band(band, band_part_count(band, thread_count()), &parts);

    // Every rank starts the clock at once.
    MPI_Barrier(world);
    double mark = MPI_Wtime();
    unsigned char *bytes;
    alloc_bytes(&bytes, held_bytes(band, 1) + 1);
    end_on_error(read_band_bytes(argv[1], nullptr, input.raster, band, 1, bytes), "read", argv[1]);
    const double reading = phase_seconds(world, &mark);

    // The program makes its output and writes the header before it classifies; untimed here.
    long header_length;
    if (!share_output_header(world, argv[4], input.width, input.height, &header_length)) {
        MPI_Finalize();
        return 1;
    }
    MPI_Barrier(world);
    mark = MPI_Wtime();
    classify_parts(&parts, band, bytes, false, t1, t2);
    disalloc_bytes(bytes);
    const double classifying = phase_seconds(world, &mark);
    rank_borders borders;
    const border_link link = rank_border_link(band, &borders);
    choose_bands_layout(&parts, link);
    const double laying = phase_seconds(world, &mark);

    const long rounds = settle_bands(&parts, link);
    const double settling = phase_seconds(world, &mark);

    end_on_error(write_band_rows(argv[4], nullptr, header_length, parts), "write", argv[4]);
    const double writing = phase_seconds(world, &mark);

    // Bytes per pixel of the band's own rows, the largest of the ranks with rows.
    const long pixels = (end - first) * input.width;
    const double per_pixel =
        pixels > 0 ? static_cast<double>(peak_resident_bytes()) / static_cast<double>(pixels) : 0;
    const double largest = slowest_seconds(world, per_pixel);
    if (rank == 0) {
        std::printf(
            "read %.4f\nclassify %.4f\nlay out %.4f (%s)\nrounds %.4f (%ld, %ld parts a band)\n"
            "write and sync %.4f\n",
            reading, classifying, laying, parts.part[0].planes.across ? "across" : "by columns",
            settling, rounds, parts.count, writing);
        std::printf("peak per band pixel %.2f (bytes, the largest of %d ranks)\n", largest, ranks);
    }
    release_parts(&parts);
    MPI_Finalize();
    return 0;
}
