/*
 * Lets rank 0 do the work that must happen once, on arguments and file headers, and broadcasts the
 * outcome so that all ranks take the same branch afterwards. The functions that take a
 * communicator are collective: each of its ranks must call them, in the same order, or the others
 * wait. The memory figure is local to the calling process.
 */
#include "mpi_bench_run.h"

#include <sys/stat.h>

#include <cstdio>

#include "greymap/greymap_header.h"
#include "run_arguments.h"

bool take_band_run_arguments(MPI_Comm communicator, int argc, char **argv, const char *name,
                             const char *usage, double *t1, double *t2, int *status) {
    int rank = 0;
    MPI_Comm_rank(communicator, &rank);
    // What rank 0 found: whether the run goes on, its status, the thresholds.
    int go = 0;
    double thresholds[2] = {0, 0};
    if (rank == 0) {
        go = take_run_arguments(argc, argv, name, usage, &thresholds[0], &thresholds[1], status);
        std::fflush(stdout);
    }
    MPI_Bcast(&go, 1, MPI_INT, 0, communicator);
    MPI_Bcast(status, 1, MPI_INT, 0, communicator);
    MPI_Bcast(thresholds, 2, MPI_DOUBLE, 0, communicator);
    *t1 = thresholds[0];
    *t2 = thresholds[1];
    return go != 0;
}

bool share_raw_input(MPI_Comm communicator, const char *name, raw_input *input) {
    int rank = 0;
    MPI_Comm_rank(communicator, &rank);
    // width, height, raster start; a width of -1 when the input cannot be taken.
    long sizes[3] = {-1, 0, 0};
    if (rank == 0) {
        std::FILE *file = std::fopen(name, "rb");
        // Zeroed because the header is released below on each path, also when the file did not
        // open and nothing was read into it.
        greymap_header header = {};
        struct stat status;
        if (file == nullptr || fstat(fileno(file), &status) != 0) {
            std::fprintf(stderr, "cannot open %s\n", name);
        } else if (failed(read_greymap_header(file, &header)) ||
                   failed(check_greymap_size(header.width, header.height)) ||
                   header.width * header.height == 0) {
            std::fprintf(stderr, "cannot read %s, or it holds no pixels\n", name);
        } else if (header.raster != RASTER_BYTES ||
                   status.st_size - header.raster_start < header.width * header.height) {
            // A 100 x 50 raster that starts at byte 14 needs at least 5014 bytes; a longer file is
            // accepted.
            std::fprintf(stderr, "%s is not an 8-bit raw greymap as long as its raster\n", name);
        } else {
            sizes[0] = header.width;
            sizes[1] = header.height;
            sizes[2] = header.raster_start;
        }
        release_greymap_header(&header);
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    MPI_Bcast(sizes, 3, MPI_LONG, 0, communicator);
    input->width = sizes[0];
    input->height = sizes[1];
    input->raster = sizes[2];
    return input->width >= 0;
}

bool share_output_header(MPI_Comm communicator, const char *name, long width, long height,
                         long *length) {
    int rank = 0;
    MPI_Comm_rank(communicator, &rank);
    *length = -1;
    if (rank == 0) {
        std::FILE *file = std::fopen(name, "wb");
        // The count fprintf returns is also the offset at which the raster begins: 17 for a 1000 x
        // 1000 image.
        const int written =
            file == nullptr ? -1 : std::fprintf(file, "P5\n%ld %ld\n255\n", width, height);
        // fclose is tested before written so that an opened file is closed even when the print
        // failed; it also reports errors that appear only when the buffer is flushed.
        if (file == nullptr || std::fclose(file) != 0 || written < 0) {
            std::fprintf(stderr, "cannot write %s\n", name);
        } else {
            *length = written;
        }
    }
    MPI_Bcast(length, 1, MPI_LONG, 0, communicator);
    return *length >= 0;
}

double slowest_seconds(MPI_Comm communicator, double seconds) {
    double slowest = 0;
    MPI_Allreduce(&seconds, &slowest, 1, MPI_DOUBLE, MPI_MAX, communicator);
    return slowest;
}

long peak_resident_bytes() {
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 0;
    }
    char line[256];
    long kilobytes = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // Lines with another label fail to match and leave kilobytes alone, so it stays 0 if the
        // label never turns up.
        if (std::sscanf(line, "VmHWM: %ld kB", &kilobytes) == 1) {
            break;
        }
    }
    std::fclose(status);
    return kilobytes * 1024;
}
