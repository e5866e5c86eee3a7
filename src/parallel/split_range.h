// A range of items (columns of an image, pages of memory) split among the threads of the worker
// pool in disjoint ranges whose borders lie on multiples of what a step works on.
#ifndef DOUBLE_THRESHOLD_SPLIT_RANGE_H
#define DOUBLE_THRESHOLD_SPLIT_RANGE_H

#include <algorithm>

#include "parallel/worker_pool.h"

// The parts that n items (n >= 0) are split into, in units of align items (align >= 1): one for
// each thread of thread_count(), no more than there are units, none for no items.
inline long range_parts(long n, long align) {
    const long units = n / align + (n % align != 0);
    return std::min(units, thread_count());
}

// Sets [*begin, *end) to part (from 0) of parts of n items split in units of align items: as
// many units as the others, or one more, so that every border but the last end lies on a
// multiple of align, and together they are [0, n), each item once.
inline void part_bounds(long n, long align, long parts, long part, long *begin, long *end) {
    const long units = n / align + (n % align != 0);
    *begin = std::min(n, units * part / parts * align);
    *end = std::min(n, units * (part + 1) / parts * align);
}

// Calls work(begin, end) for the parts of n items split in units of align items (part_bounds),
// each on a thread of the pool; returns when all are done. work must not allocate, and the
// items of one part must not be read or written by another.
template <typename Work>
void split_range(long n, long align, const Work &work) {
    const long parts = range_parts(n, align);
    if (parts <= 1) {
        if (n > 0) {
            work(0L, n);
        }
        return;
    }
    struct split {
        const Work *work;
        long n;
        long align;
        long parts;
    } context = {&work, n, align, parts};
    run_parts(
        parts,
        [](long part, void *given) {
            const split *s = static_cast<const split *>(given);
            long begin;
            long end;
            part_bounds(s->n, s->align, s->parts, part, &begin, &end);
            if (begin < end) {
                (*s->work)(begin, end);
            }
        },
        &context);
}

#endif
