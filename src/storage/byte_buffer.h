// Buffers of bytes for reading and writing files, with the out-of-memory report of vectors.
#ifndef DOUBLE_THRESHOLD_BYTE_BUFFER_H
#define DOUBLE_THRESHOLD_BYTE_BUFFER_H

// Sets *bytes to a new, uninitialised block of n bytes (n >= 0). Never returns on failure:
// prints "alloc_vector: not enough storage available" and exits with status 1.
void alloc_bytes(unsigned char **bytes, long n);

// Sets *bytes to a new, uninitialised block of n bytes (n >= 0) and returns true; on failure
// sets it to nullptr and returns false, for a caller that ends the run itself (the ranks of
// double-threshold-mpi share the failure first).
bool try_alloc_bytes(unsigned char **bytes, long n);

// Grows or shrinks the block *bytes (from alloc_bytes, or nullptr) to n bytes, keeping its
// first bytes. Never returns on failure, like alloc_bytes.
void realloc_bytes(unsigned char **bytes, long n);

// The most memory that a block of n bytes (n >= 0) from alloc_bytes or realloc_bytes takes, as
// heap_block_footprint counts it.
unsigned long bytes_footprint(long n);

// Hands the whole pages that bytes[from, to) spans back to the system, from a block of at
// least to bytes made by alloc_bytes or realloc_bytes whose bytes there are no longer needed:
// they read as zero afterwards (or keep their values), and the block stays allocated.
void forget_bytes(unsigned char *bytes, long from, long to);

// Releases a block from alloc_bytes or realloc_bytes (nullptr does nothing).
void disalloc_bytes(unsigned char *bytes);

#endif
