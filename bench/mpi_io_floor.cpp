// The floor of a run of double-threshold-mpi: its I/O alone. Every rank reads the held rows of
// its band with MPI-IO, as the program's ranks do, then writes as many bytes as its own rows
// hold (the seeds as 0 and 255, taken from the bytes read) into the output at their offsets
// with MPI-IO, and syncs. What the program takes beyond this is classifying and settling.
// Rank 0 prints the slowest rank's seconds of the read and of the write and sync.
// Usage: mpirun -n N mpi-io-floor INPUT.pgm T1 T2 OUTPUT.pgm
#include <mpi.h>

#include <cstdio>

#include "mpi/band_io.h"
#include "mpi/band_planes.h"
#include "mpi/band_split.h"
#include "mpi/rank_link.h"
#include "mpi_bench_run.h"
#include "storage/byte_buffer.h"

namespace {

// Writes count bytes at offset into the file called name (made already) and syncs it, as
// every rank of communicator does at once. Returns 0 or the errno of the failure.
int write_bytes_at(MPI_Comm communicator, const char *name, long offset, const unsigned char *bytes,
                   long count) {
    MPI_File file;
    const int opened = MPI_File_open(communicator, name, MPI_MODE_WRONLY, MPI_INFO_NULL, &file);
    if (opened != MPI_SUCCESS) {
        return mpi_errno(opened);
    }
    int error = write_bytes_at(file, offset, bytes, count);
    // The sync is collective: every rank takes part, also one that failed.
    const int synced = MPI_File_sync(file);
    if (error == 0 && synced != MPI_SUCCESS) {
        error = mpi_errno(synced);
    }
    MPI_File_close(&file);
    return error;
}

}  // namespace

int main(int argc, char **argv) {
    choose_file_components();
    MPI_Init(&argc, &argv);
    const MPI_Comm world = MPI_COMM_WORLD;
    int rank = 0;
    int ranks = 1;
    MPI_Comm_rank(world, &rank);
    MPI_Comm_size(world, &ranks);
    double t1;
    double t2;
    int status;
    if (!take_band_run_arguments(
            world, argc, argv, "mpi-io-floor",
            "usage: mpirun -n N mpi-io-floor INPUT.pgm T1 T2 OUTPUT.pgm\n"
            "Does the I/O of double-threshold-mpi alone: every rank reads its band of the\n"
            "8-bit raw INPUT.pgm with MPI-IO and writes its rows (the seeds) into OUTPUT.pgm,\n"
            "synced; prints the seconds of the read and of the write (the slowest rank's).\n",
            &t1, &t2, &status)) {
        MPI_Finalize();
        return status;
    }
    raw_input input;
    long header_length;
    if (!share_raw_input(world, argv[1], &input) ||
        !share_output_header(world, argv[4], input.width, input.height, &header_length)) {
        MPI_Finalize();
        return 1;
    }
    long first;
    long end;
    band_rows(rank, ranks, input.height, &first, &end);
    band_planes band;
    plan_band(&band, input.width, input.height, first, end);

    MPI_Barrier(world);
    const double start = MPI_Wtime();
    unsigned char *bytes;
    alloc_bytes(&bytes, held_bytes(band, 1) + 1);
    int error = read_band_bytes(argv[1], nullptr, input.raster, band, 1, bytes);
    const double read = MPI_Wtime();
    if (error == 0) {
        // The band's own rows, past the halo row above it, turned into the seeds in place.
        unsigned char *own = bytes + (band.first - band.held_first) * input.width;
        const long count = (band.end - band.first) * input.width;
        for (long i = 0; i < count; i++) {
            own[i] = static_cast<unsigned char>(own[i] > t2 ? 255 : 0);
        }
        error = first_rank_error(
            write_bytes_at(world, argv[4], header_length + band.first * input.width, own, count));
    }
    const double written = MPI_Wtime();
    disalloc_bytes(bytes);
    const double reading = slowest_seconds(world, read - start);
    const double writing = slowest_seconds(world, written - read);
    if (rank == 0) {
        if (error != 0) {
            std::fprintf(stderr, "cannot read %s or write %s (errno %d)\n", argv[1], argv[4],
                         error);
        } else {
            std::printf("read %.4f\nwrite and sync %.4f\n", reading, writing);
        }
    }
    MPI_Finalize();
    return error != 0 ? 1 : 0;
}
