#include "storage/run_memory.h"

#include <algorithm>

#include "storage/byte_count.h"
#include "storage/heap_tuning.h"

namespace {

// The program itself, before any image: its code and libraries as they are mapped (3.3 MB), its
// stack, static buffers and first heap (0.4 MB). A run refused before its matrix peaked at 3.6
// to 3.7 MB; this is the margin of run_peak, the rest being counted block by block.
constexpr unsigned long PROGRAM_BYTES = 4UL << 20;

// Each thread of the worker pool: the pages of its stack that it writes (8 KB), its stack in
// the kernel (16 KB), and the page table and kernel records beside them. Runs on 12 threads
// peaked about 36 KB a thread above runs on one.
constexpr unsigned long THREAD_BYTES = 64UL << 10;

// The pages held are mapped by page tables of one 8-byte entry a page.
constexpr unsigned long PAGE_TABLE_SHARE = PAGE_BYTES / 8;

}  // namespace

unsigned long run_peak(const run_steps &steps, long threads) {
    const unsigned long held = std::max({steps.reading, steps.working, steps.writing});
    const unsigned long tables = held / PAGE_TABLE_SHARE;
    const unsigned long program = saturated_sum(
        PROGRAM_BYTES,
        saturated_product(static_cast<unsigned long>(std::max(threads, 1L)), THREAD_BYTES));
    return saturated_sum(saturated_sum(held, tables), program);
}
