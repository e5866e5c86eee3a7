// The bands' bytes in and out of files with MPI-IO: each rank reads the raster bytes of its
// held rows from the input and writes its own rows of the result into the output's temporary
// file, at their offsets, so that no rank holds more than its band.
#ifndef DOUBLE_THRESHOLD_BAND_IO_H
#define DOUBLE_THRESHOLD_BAND_IO_H

#include <mpi.h>
#include <sys/stat.h>

#include "mpi/band_planes.h"

// Chooses the MPI runtime's file components that the bands' files need, before MPI_Init: none
// that makes files or names of its own from a file's name.
void choose_file_components();

// The errno that stands for an MPI error code, for the program's messages (MPI-IO gives no
// errno of its own): the file-system classes as their errno, anything else EIO.
int mpi_errno(int code);

// The errno that stands for an MPI error class, as mpi_errno maps it.
int errno_of_error_class(int error_class);

// Writes count bytes at offset into file, opened by MPI-IO, in calls of int counts. Returns 0,
// or the errno of the first call that failed or wrote nothing.
int write_bytes_at(MPI_File file, long offset, const unsigned char *bytes, long count);

// Which file a name led rank 0 to, so that every rank opens that very file: its device and
// inode. A device number is its host's own, so a rank on another host checks the inode alone.
struct file_identity {
    long device;
    long inode;
};

// The identity of the file of status.
file_identity identity_of(const struct stat &status);

// Whether this rank runs on rank 0's host. Called by every rank of communicator at once.
bool on_root_host(MPI_Comm communicator);

// The errno of the first rank of communicator, by rank order, whose error is not 0; 0 when
// none is. Called by every rank at once.
int first_rank_error(MPI_Comm communicator, int error);

// Reads the raw raster bytes of band's held rows (held_bytes with sample_bytes a sample) from
// the file called name, whose raster starts at offset raster, into bytes. Each rank opens the
// name itself, of any length, and checks that it leads to the file of identity (where given):
// MPI-IO then opens the rank's own descriptor. Called by every rank of communicator at once.
// Returns 0, or the errno of the first rank's failure (EIO for a file that ends before the rows,
// ESTALE where the name led a rank to another file).
int read_band_bytes(MPI_Comm communicator, const char *name, const file_identity *identity,
                    long raster, const band_planes &band, int sample_bytes, unsigned char *bytes);

// The first sample of band's own rows (not the halo) in bytes (as read_band_bytes leaves them)
// that lies above maximum, counted over the whole image from 0; -1 when none is, or maximum is
// not examined (-1) or the largest of the layout.
long first_sample_above(const band_planes &band, const unsigned char *bytes, int sample_bytes,
                        long maximum);

// Writes band's own rows of the result as bytes 0 and 255 into the file called name at offset
// start (the header's length) and syncs it, the name opened and checked as read_band_bytes
// does. Called by every rank of communicator at once. Returns 0, or the errno of the first
// rank's failure.
int write_band_rows(MPI_Comm communicator, const char *name, const file_identity *identity,
                    long start, const band_planes &band);

#endif
