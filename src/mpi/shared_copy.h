// A copy in place of the result shared among the ranks, as the writing of it is: where the
// commit must copy the result into the old file rather than rename it, every rank copies its
// own rows from the temporary file (rank 0 the header too) at their offsets, and rank 0, whose
// commit asked for the copy, then cuts, syncs and checks the file. So the copy scales as the
// write does, and no rank copies the whole result alone.
#ifndef DOUBLE_THRESHOLD_SHARED_COPY_H
#define DOUBLE_THRESHOLD_SHARED_COPY_H

#include <sys/types.h>

#include "faults/fault.h"

// What a rank copies, and where it finds the two files.
struct shared_copy_plan {
    const char *output_name;  // the output's name, as rank 0 was given it
    const char *temporary;    // the temporary file's path, as rank 0 named it
    long first;               // the first byte of the rank's share, from the file's start
    long end;                 // the end of its share
    bool same_host;           // the rank runs on rank 0's host
};

// Sets *plan for rank's share of a result of header bytes and then rows of width bytes, the
// rows from first to end being the rank's own (rank 0's share starts at the file's start);
// same_host tells whether the rank runs on rank 0's host.
void plan_shared_copy(shared_copy_plan *plan, const char *output_name, const char *temporary,
                      long header, long width, long first, long end, bool rank_0, bool same_host);

// Rank 0, in its commit (as the output's in_place_copier, context a shared_copy_plan): tells
// the other ranks to copy their shares from the file open as from into the file open as to,
// copies its own, and waits for all. The others check that the names lead to the very files of
// rank 0's descriptors (device and inode), and nothing is written before every rank has opened
// both: where the old file's name leads a rank elsewhere the copy fails with the old file
// untouched, and where only the temporary file's does, rank 0 copies the whole result alone.
// Returns no fault, or a fault of kind about name with the errno of the first rank, by rank
// order, whose open or share failed.
fault copy_among_ranks(void *context, int from, int to, off_t size, fault_kind kind,
                       const char *name);

// Rank 0, after its commit: tells the other ranks that the run ends with status, and returns
// once every rank has taken it: a rank stopped or killed before then holds rank 0 here until
// the job is ended, so that rank 0 says no success that the job's status then denies.
void end_shared_copies(int status);

// Every rank but 0, after writing its rows: copies its share each time rank 0's commit asks,
// until rank 0 tells the end, which every rank then takes together. Returns the run's status
// that rank 0 gave.
int serve_shared_copies(const shared_copy_plan &plan);

#endif
