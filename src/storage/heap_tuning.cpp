#include "storage/heap_tuning.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "parallel/split_range.h"
#include "storage/byte_count.h"

namespace {

// Pages backed by one thread at a time: 2 MB, so that a small block is backed by one thread
// alone, a large one by all of them. The kernel zeroes the pages of a block in parallel as
// fast as apart: 512 MB backed in 74 ms by one thread, 24 by four.
constexpr long BACKED_TOGETHER_PAGES = 512;
// The C library's default for M_TOP_PAD, restored after a run of blocks.
constexpr int DEFAULT_TOP_PAD = 128 * 1024;
// Blocks from this size on are mapped on their own by the C library, not taken from the heap;
// for a run of them the threshold is raised, up to the most the C library takes, so that they
// come from the heap and lie in one stretch, which can be backed at once.
constexpr std::size_t DEFAULT_MMAP_THRESHOLD_BYTES = 128 * 1024;
constexpr std::size_t LARGEST_MMAP_THRESHOLD_BYTES = std::size_t{32} << 20;
// Blocks handed back by one call of process_madvise: the most ranges the kernel takes in one
// (UIO_MAXIOV). One call a block (madvise) would flush the other threads' address translations
// once a block, which kept 16000 columns of 128 KB at 0.3 s on 8 threads as on one.
constexpr long BLOCKS_PER_CALL = 1024;
// Blocks handed back together by one thread at least, so that a small matrix is one call.
constexpr long BLOCKS_TOGETHER = 256;

}  // namespace

unsigned long heap_block_footprint(unsigned long bytes) {
    if (bytes < DEFAULT_MMAP_THRESHOLD_BYTES) {
        return std::max(2 * HEAP_BLOCK_OVERHEAD, bytes + HEAP_BLOCK_OVERHEAD);
    }
    return rounded_up(saturated_sum(bytes, HEAP_BLOCK_OVERHEAD), PAGE_BYTES);
}

// Huge pages are not asked for: on virtual machines that hand freed memory back to their host,
// each huge page is one that the host must back anew, which made a run on a 64M-pixel image
// take twice as long, and often more.
void begin_heap_growth(heap_growth *growth, long count, std::size_t block_bytes) {
    *growth = {false, false};
    if (count <= 0 || !grows_in_one_stretch(block_bytes)) {
        return;  // no blocks, or blocks that the C library maps on their own
    }
    growth->padded = true;
    const std::size_t each = block_bytes + HEAP_BLOCK_OVERHEAD;
    const std::size_t total = static_cast<std::size_t>(count) > SIZE_MAX / each
                                  ? SIZE_MAX
                                  : static_cast<std::size_t>(count) * each;
    // A pad beyond what mallopt takes only means that the heap grows more than once.
    mallopt(M_TOP_PAD, total > INT32_MAX ? INT32_MAX : static_cast<int>(total));
    if (block_bytes >= DEFAULT_MMAP_THRESHOLD_BYTES) {
        growth->threshold_raised =
            mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGEST_MMAP_THRESHOLD_BYTES)) != 0;
    }
}

bool grows_in_one_stretch(std::size_t block_bytes) {
    return block_bytes < LARGEST_MMAP_THRESHOLD_BYTES;
}

void end_heap_growth(const heap_growth *growth) {
    if (growth->padded) {
        mallopt(M_TOP_PAD, DEFAULT_TOP_PAD);
    }
    if (growth->threshold_raised) {
        mallopt(M_MMAP_THRESHOLD, static_cast<int>(DEFAULT_MMAP_THRESHOLD_BYTES));
    }
}

std::uintptr_t heap_end() {
    return reinterpret_cast<std::uintptr_t>(sbrk(0));
}

void back_pages(const void *begin, const void *end) {
#ifdef MADV_POPULATE_WRITE
    const auto from = reinterpret_cast<std::uintptr_t>(begin) & ~(PAGE_BYTES - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(end);
    if (to > from) {
        const long pages = static_cast<long>((to - from + PAGE_BYTES - 1) / PAGE_BYTES);
        split_range(pages, BACKED_TOGETHER_PAGES, [from, to](long first, long last) {
            const std::uintptr_t start = from + static_cast<std::uintptr_t>(first) * PAGE_BYTES;
            const std::uintptr_t stop =
                std::min(to, from + static_cast<std::uintptr_t>(last) * PAGE_BYTES);
            madvise(reinterpret_cast<void *>(start), stop - start, MADV_POPULATE_WRITE);
        });
    }
#else
    (void)begin;
    (void)end;
#endif
}

void hand_back_blocks(double *const *blocks, long count, std::size_t block_bytes) {
#if defined(SYS_process_madvise) && defined(SYS_pidfd_open) && defined(MADV_DONTNEED)
    if (count <= 0 || block_bytes < 2 * PAGE_BYTES) {
        return;  // no block holds a whole page worth a call
    }
    // The process's own descriptor, which process_madvise names it by.
    const int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (self < 0) {
        return;
    }
    split_range(count, BLOCKS_TOGETHER, [blocks, block_bytes, self](long first, long last) {
        struct iovec ranges[BLOCKS_PER_CALL];
        long held = 0;
        for (long i = first; i < last; i++) {
            const auto begin = reinterpret_cast<std::uintptr_t>(blocks[i]);
            const std::uintptr_t from = (begin + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1);
            const std::uintptr_t to = (begin + block_bytes) & ~(PAGE_BYTES - 1);
            if (to > from) {
                ranges[held].iov_base = reinterpret_cast<void *>(from);
                ranges[held].iov_len = to - from;
                held++;
            }
            if (held == BLOCKS_PER_CALL || (i + 1 == last && held > 0)) {
                // Refused by a kernel without MADV_DONTNEED here: the free frees the pages.
                syscall(SYS_process_madvise, self, ranges, held, MADV_DONTNEED, 0);
                held = 0;
            }
        }
    });
    close(self);
#else
    (void)blocks;
    (void)count;
    (void)block_bytes;
#endif
}
