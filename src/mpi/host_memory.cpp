#include "mpi/host_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include "storage/memory_limit.h"

namespace {

// A number for the cgroups this process belongs to (as /proc/self/cgroup lists them), the
// same for processes of the same groups: FNV-1a of the list, as a colour for MPI_Comm_split.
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

bool hosts_hold_bands(MPI_Comm communicator, long need) {
    MPI_Comm host;
    MPI_Comm_split_type(communicator, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host);
    MPI_Comm together;
    MPI_Comm_split(host, cgroups_colour(), 0, &together);
    int ranks = 1;
    MPI_Comm_size(together, &ranks);
    long largest = need;
    MPI_Allreduce(&need, &largest, 1, MPI_LONG, MPI_MAX, together);
    const int fits = bands_fit(ranks, largest, process_memory_limit()) ? 1 : 0;
    int all = 1;
    MPI_Allreduce(&fits, &all, 1, MPI_INT, MPI_MIN, communicator);
    MPI_Comm_free(&together);
    MPI_Comm_free(&host);
    return all == 1;
}
