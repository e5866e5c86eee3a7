// Tuning the C library's heap for large blocks: growing it at once, and backing pages at once.
#ifndef DOUBLE_THRESHOLD_HEAP_TUNING_H
#define DOUBLE_THRESHOLD_HEAP_TUNING_H

#include <cstddef>
#include <cstdint>

// The C library's overhead of one small heap block: an 8-byte size word, rounded to 16 bytes.
constexpr std::size_t HEAP_BLOCK_OVERHEAD = 16;

// A page of memory, as pages are backed (back_pages) and handed back (forget_bytes): the 4 KB
// that the kernel maps at the least.
constexpr std::uintptr_t PAGE_BYTES = 4096;

// The most memory that the C library takes for a block of bytes from malloc, calloc or realloc,
// its header included, as far as it is written: below the least threshold from which the
// library maps blocks of their own (128 KB), a block lies in the heap, a size word and the bytes
// in steps of 16, 32 at the least; a larger one may be a mapping of its own, in whole pages.
unsigned long heap_block_footprint(unsigned long bytes);

// How the heap was told to grow for a run of blocks, for end_heap_growth to undo.
struct heap_growth {
    bool padded;            // the heap grows by the whole run at once
    bool threshold_raised;  // blocks of this size come from the heap, not mappings of their own
};

// Tells the heap to grow at once by count blocks of block_bytes each (count >= 0), about to be
// allocated one after another, so that they lie in one stretch; blocks that the C library
// would map on their own even so are left to it. Sets *growth to what was changed.
void begin_heap_growth(heap_growth *growth, long count, std::size_t block_bytes);

// Whether begin_heap_growth lays a run of blocks of block_bytes each in one stretch of the heap,
// each taking its bytes and a header of HEAP_BLOCK_OVERHEAD; else the C library maps each on
// its own.
bool grows_in_one_stretch(std::size_t block_bytes);

// Restores the C library's defaults that begin_heap_growth changed, as *growth says.
void end_heap_growth(const heap_growth *growth);

// The end of the heap as the C library last moved it (asks no system call).
std::uintptr_t heap_end();

// Has the pages from begin to end backed at once, with the kernel's MADV_POPULATE_WRITE where
// it has it: one call instead of a page fault for every 4 KB page as it is first written. Only
// advice; the pages must belong to the process and be writable.
void back_pages(const void *begin, const void *end);

// Hands back to the system the whole pages within each of count blocks of block_bytes bytes
// (blocks[i] the first byte of one), which are about to be freed and whose bytes are no longer
// needed, runs of blocks on each thread of the worker pool, a thousand blocks a system call
// (process_madvise, where the kernel takes MADV_DONTNEED from it): the kernel frees the pages
// of several runs at once, where the free of a heap's stretch frees them on one thread. Only
// the pages inside a block are touched, never the C library's headers between blocks. Only
// advice: where the kernel cannot, the pages are freed as before, with the blocks.
void hand_back_blocks(double *const *blocks, long count, std::size_t block_bytes);

#endif
