// The bands' bytes in and out of files: each rank reads the raster bytes of its held rows from
// the input with its threads (or takes them from rank 0, where they cannot be read at their
// offsets) and writes its own rows of the result into the output's temporary file with MPI-IO,
// at their offsets, so that no rank holds more than its band.
#ifndef DOUBLE_THRESHOLD_BAND_IO_H
#define DOUBLE_THRESHOLD_BAND_IO_H

#include <mpi.h>

#include "faults/fault.h"
#include "mpi/band_planes.h"
#include "mpi/input_plan.h"

// Chooses the MPI runtime's file components that the bands' files need, before MPI_Init: none
// that makes files or names of its own from a file's name.
void choose_file_components();

// The errno that stands for an MPI error code, for the program's messages (MPI-IO gives no
// errno of its own): the file-system classes as their errno, anything else EIO.
int mpi_errno(int code);

// The errno that stands for an MPI error class, as mpi_errno maps it.
int errno_of_error_class(int error_class);

// Opens name with flags (close-on-exec, no controlling terminal) and checks that it is the file
// of identity, where given: its inode, and its device where same_host (a device number is its
// host's own). Returns the descriptor, or -1 with errno set (ESTALE for another file).
int open_identified(const char *name, int flags, const file_identity *identity, bool same_host);

// Writes count bytes at offset into file, opened by MPI-IO, in calls of int counts. Returns 0,
// or the errno of the first call that failed or wrote nothing.
int write_bytes_at(MPI_File file, long offset, const unsigned char *bytes, long count);

// Reads the raw raster bytes of band's held rows (held_bytes with sample_bytes a sample) from
// the file called name, whose raster starts at offset raster, into bytes. Each rank opens the
// name itself, of any length, and checks that it leads to the file of identity (where given);
// its threads then read a share of the bytes each from that descriptor. Called by every rank at
// once. Returns 0, or the
// errno of the first rank's failure (EIO for a file that ends before the rows, ESTALE where the
// name led a rank to another file).
int read_band_bytes(const char *name, const file_identity *identity, long raster,
                    const band_planes &band, int sample_bytes, unsigned char *bytes);

// The first sample of band's own rows (not the halo) in bytes (as read_band_bytes leaves them)
// that lies above maximum, counted over the whole image from 0; -1 when none is, or maximum is
// not examined (-1) or the largest of the layout.
long first_sample_above(const band_planes &band, const unsigned char *bytes, int sample_bytes,
                        long maximum);

// Writes the own rows of the result of a band's parts as bytes 0 and 255 into the file called
// name at offset start (the header's length) and syncs it, the name opened and checked as
// read_band_bytes does. Called by every rank at once. Returns 0, or the errno of the first
// rank's failure.
int write_band_rows(const char *name, const file_identity *identity, long start,
                    const band_parts &parts);

// Every rank: the raster bytes of band's held rows (held_bytes of them) into bytes, read from
// the file called name at the offsets of plan, or, where plan says that the samples come from
// rank 0, sent by rank 0 from held (the raster it gathered). Called by every rank at once.
// Returns the first rank's fault, on every rank: FAULT_CANNOT_READ_INPUT about name with the
// errno of the read, or FAULT_RAW_ABOVE_MAXIMUM for the first sample above the maximum.
fault read_band(const input_plan &plan, const char *name, const band_planes &band,
                const unsigned char *held, unsigned char *bytes);

#endif
