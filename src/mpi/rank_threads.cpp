/*
 * Divides a host's CPUs among its ranks: each rank gathers the affinity masks of its host, counts
 * those overlapping its own, and sizes its thread count by that share.
 */
#include "mpi/rank_threads.h"

#include <sched.h>

#include <algorithm>

#include "mpi/rank_link.h"
#include "parallel/cpu_count.h"
#include "parallel/worker_pool.h"

namespace {

// The most ranks of one host whose masks are compared; the ranks beyond them count as sharing.
constexpr int MOST_HOST_RANKS = 1024;

}  // namespace

// Only direct overlap counts, this rank's own mask included: with masks 0011, 0110 and 1100 the
// first rank gets 2, the middle one 3.
long ranks_sharing_cpus(const unsigned char *mask, const unsigned char *masks, long count,
                        long mask_bytes) {
    long sharing = 0;
    for (long r = 0; r < count; r++) {
        const unsigned char *theirs = masks + r * mask_bytes;
        bool shared = false;
        for (long b = 0; b < mask_bytes && !shared; b++) {
            shared = (mask[b] & theirs[b]) != 0;
        }
        sharing += shared;
    }
    // An empty mask overlaps nothing, not even itself; the floor of 1 keeps the caller's division
    // valid.
    return std::max(1L, sharing);
}

void share_cpus_among_ranks() {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) {
        // No early return here: the gathering below is collective, so a rank that skipped it would
        // leave the others waiting.
        CPU_ZERO(&mine);
    }
    static cpu_set_t masks[MOST_HOST_RANKS];
    const long ranks = gather_on_host(&mine, sizeof mine, masks, MOST_HOST_RANKS);
    const long sharing =
        ranks <= MOST_HOST_RANKS
            ? ranks_sharing_cpus(reinterpret_cast<const unsigned char *>(&mine),
                                 reinterpret_cast<const unsigned char *>(masks), ranks, sizeof mine)
            : ranks;
    // The division rounds down, so 3 CPUs among 4 ranks give 0, raised to 1 thread.
    set_thread_count(std::max(1L, std::min(process_cpus(), MOST_USEFUL_THREADS) / sharing));
}
