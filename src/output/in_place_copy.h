// Copying the complete result into the old file in place, for a file that a rename cannot
// replace without loss (other names, a bind mount, an owner the run cannot give).
#ifndef DOUBLE_THRESHOLD_IN_PLACE_COPY_H
#define DOUBLE_THRESHOLD_IN_PLACE_COPY_H

#include <sys/types.h>

#include "faults/fault.h"

// Makes sure that size bytes can be written into the file open as descriptor before a byte of
// it changes: the file-size limit is checked and the blocks are allocated (the file's size and
// bytes unchanged), so that a full disk or a quota shows now. A file system that cannot
// allocate ahead is no fault. Returns no fault, or a fault of kind about name with the errno.
fault reserve_room(int descriptor, off_t size, fault_kind kind, const char *name);

// Copies the first size bytes of from over to, from its start, cuts to there, and syncs it;
// a file that is not regular (positioned false) gets the bytes written one after another.
// Returns no fault, or a fault of kind about name with the errno of the first failure.
fault copy_bytes(int from, int to, off_t size, bool positioned, fault_kind kind, const char *name);

// Copies the bytes from offset first to end of the file open as from to the same offsets of the
// file open as to, as one process's share of a copy in place. Returns 0, or the errno of the
// first failure (EIO where from ends early).
int copy_byte_range(int from, int to, off_t first, off_t end);

// Cuts the file open as descriptor to size bytes, once the result has been copied over its
// start, and syncs it. Returns no fault, or a fault of kind about name with the errno.
fault cut_and_sync(int descriptor, off_t size, fault_kind kind, const char *name);

// Syncs the file open as descriptor, where a file system that cannot sync (EINVAL) is no fault
// of the file. Returns no fault, or a fault of kind about name with the errno.
fault sync_file(int descriptor, fault_kind kind, const char *name);

#endif
