// The bands' bytes in and out of files with MPI-IO: each rank reads the raster bytes of its
// held rows from the input and writes its own rows of the result into the output's temporary
// file, at their offsets, so that no rank holds more than its band.
#ifndef DOUBLE_THRESHOLD_BAND_IO_H
#define DOUBLE_THRESHOLD_BAND_IO_H

#include <mpi.h>

#include "mpi/band_planes.h"

// The errno that stands for an MPI error code, for the program's messages (MPI-IO gives no
// errno of its own): the file-system classes as their errno, anything else EIO.
int mpi_errno(int code);

// Writes count bytes at offset into file, opened by MPI-IO, in calls of int counts. Returns 0,
// or the errno of the first call that failed or wrote nothing.
int write_bytes_at(MPI_File file, long offset, const unsigned char *bytes, long count);

// Reads the raw raster bytes of band's held rows (held_bytes with sample_bytes a sample) from
// the file called name, whose raster starts at offset raster, into bytes. Called by every rank
// of communicator at once. Returns 0, or the errno of the failure (EIO for a file that ends
// before the rows).
int read_band_bytes(MPI_Comm communicator, const char *name, long raster, const band_planes &band,
                    int sample_bytes, unsigned char *bytes);

// The first sample of band's own rows (not the halo) in bytes (as read_band_bytes leaves them)
// that lies above maximum, counted over the whole image from 0; -1 when none is, or maximum is
// not examined (-1) or the largest of the layout.
long first_sample_above(const band_planes &band, const unsigned char *bytes, int sample_bytes,
                        long maximum);

// Writes band's own rows of the result as bytes 0 and 255 into the file called name at offset
// start (the header's length) and syncs it. Called by every rank of communicator at once.
// Returns 0, or the errno of the failure.
int write_band_rows(MPI_Comm communicator, const char *name, long start, const band_planes &band);

#endif
