// What the MPI benchmark programs share: their arguments taken by rank 0 for all ranks, the
// header of the 8-bit raw input read by rank 0 for all, the output made by rank 0 with its
// header, and the slowest rank's time of a phase.
#ifndef DOUBLE_THRESHOLD_BENCH_MPI_BENCH_RUN_H
#define DOUBLE_THRESHOLD_BENCH_MPI_BENCH_RUN_H

#include <mpi.h>

// An 8-bit raw input as its header gives it.
struct raw_input {
    long width;
    long height;
    long raster;  // where the raster starts in the file
};

// take_run_arguments on rank 0 (so that --help and refusals are printed once), its outcome,
// *t1 and *t2 handed to every rank of communicator, each of which calls this at once.
bool take_band_run_arguments(MPI_Comm communicator, int argc, char **argv, const char *name,
                             const char *usage, double *t1, double *t2, int *status);

// Rank 0 reads the header of the greymap called name with the program's reader, and every
// rank of communicator gets it in *input. Returns false on every rank, rank 0 having said why,
// when the file cannot be read, holds no pixels, is not an 8-bit raw greymap or is shorter
// than its raster.
bool share_raw_input(MPI_Comm communicator, const char *name, raw_input *input);

// Rank 0 creates (or empties) the file called name and writes into it the header of a
// width x height raw greymap; every rank of communicator gets the header's length. Returns
// false on every rank, rank 0 having said why, when it cannot.
bool share_output_header(MPI_Comm communicator, const char *name, long width, long height,
                         long *length);

// The longest of the ranks' seconds, on every rank of communicator.
double slowest_seconds(MPI_Comm communicator, double seconds);

// The peak resident set of this process so far, in bytes (VmHWM); 0 when it cannot be read.
long peak_resident_bytes();

#endif
