#include "mpi/host_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include "mpi/rank_link.h"
#include "storage/memory_limit.h"

namespace {

// A number for the cgroups this process belongs to (as /proc/self/cgroup lists them), the
// same for processes of the same groups: FNV-1a of the list, as the colour of its group.
int cgroups_colour() {
    unsigned hash = 2166136261u;
    const int descriptor = open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0) {
        unsigned char text[4096];
        ssize_t length;
        while ((length = read(descriptor, text, sizeof text)) > 0) {
            for (ssize_t i = 0; i < length; i++) {
                hash = (hash ^ text[i]) * 16777619u;
            }
        }
        close(descriptor);
    }
    return static_cast<int>(hash & 0x7fffffff);
}

}  // namespace

bool bands_fit(long ranks, long need, unsigned long limit) {
    if (ranks <= 0 || limit == ULONG_MAX) {
        return true;
    }
    const unsigned long each = static_cast<unsigned long>(need) + RANK_FIXED_BYTES;
    return each <= limit / static_cast<unsigned long>(ranks);
}

bool hosts_hold_bands(long need) {
    long ranks = 1;
    const long largest = largest_in_host_group(cgroups_colour(), need, &ranks);
    return on_every_rank(bands_fit(ranks, largest, process_memory_limit()));
}
