#include "storage/run_memory.h"

#include <algorithm>

#include "storage/byte_count.h"
#include "storage/heap_tuning.h"
#include "storage/memory_limit.h"
#include "storage/out_of_memory.h"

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

// The run noted by note_run.
struct noted_run {
    bool noted;
    run_steps steps;
    long threads;
};
noted_run run = {false, {0, 0, 0}, 1};

}  // namespace

unsigned long run_peak(const run_steps &steps, long threads) {
    const unsigned long held = std::max({steps.reading, steps.working, steps.writing});
    const unsigned long tables = held / PAGE_TABLE_SHARE;
    const unsigned long program = saturated_sum(
        PROGRAM_BYTES,
        saturated_product(static_cast<unsigned long>(std::max(threads, 1L)), THREAD_BYTES));
    return saturated_sum(saturated_sum(held, tables), program);
}

void note_run(long width, long height, const run_steps &steps, long threads) {
    run = {true, steps, threads};
    note_run_image(width, height, run_peak(steps, threads));
}

// A run that cannot fit may still be granted its memory, which is overcommitted, but it would be
// killed as it fills its pages, without a word, instead of ending with the message.
void check_run_room() {
    if (run.noted && run_peak(run.steps, run.threads) > process_memory_limit()) {
        out_of_memory(FAULT_MATRIX_MEMORY);
    }
}

bool run_has_room_for(unsigned long extra) {
    if (!run.noted) {
        return true;
    }
    run_steps more = run.steps;
    more.working = saturated_sum(more.working, extra);
    return run_peak(more, run.threads) <= process_memory_limit();
}
