#include "storage/memory_limit.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "cgroups/cgroup_membership.h"
#include "storage/byte_count.h"

namespace {

// The limit in the file name of the cgroup directory root + group, or ULONG_MAX when it holds
// "max", no number, or cannot be read.
unsigned long group_limit(const char *root, const char *group, const char *name) {
    std::FILE *file = open_cgroup_file(root, group, name);
    if (file == nullptr) {
        return ULONG_MAX;
    }
    unsigned long value;
    const bool read = std::fscanf(file, "%lu", &value) == 1;
    std::fclose(file);
    return read ? value : ULONG_MAX;
}

// The least of what the cgroups from group (a path from root, "" for the root itself; cut
// here) up to the root allow, memory and swap together, where the machine has swap bytes of
// swap. In v2, memory and swap are bounded apart, each by the least along the path; in v1,
// memory alone and memory with swap are, and memory alone leaves all the swap.
unsigned long path_allowance(const char *root, char *group, bool v2, unsigned long swap) {
    unsigned long memory = ULONG_MAX;
    unsigned long swap_allowed = swap;
    unsigned long together = ULONG_MAX;
    for (;;) {
        if (v2) {
            memory = std::min(memory, group_limit(root, group, "memory.max"));
            swap_allowed = std::min(swap_allowed, group_limit(root, group, "memory.swap.max"));
        } else {
            memory = std::min(memory, group_limit(root, group, "memory.limit_in_bytes"));
            together = std::min(together, group_limit(root, group, "memory.memsw.limit_in_bytes"));
        }
        if (!climb_cgroup(group)) {
            break;
        }
    }
    return std::min(saturated_sum(memory, swap_allowed), together);
}

// What the visits of cgroup_limit gather: the machine's swap, and the least allowance yet.
struct allowance_walk {
    unsigned long swap;
    unsigned long least;
};

// Takes the allowance of one group of the membership (for_each_cgroup's visitor).
void take_allowance(const char *files, char *group, bool v2, void *context) {
    allowance_walk *walk = static_cast<allowance_walk *>(context);
    walk->least = std::min(walk->least, path_allowance(files, group, v2, walk->swap));
}

// The most memory, swap included, that the cgroups named in the file membership allow under
// root (ULONG_MAX for none), where the machine has swap bytes of swap.
unsigned long cgroup_limit(const char *root, const char *membership, unsigned long swap) {
    allowance_walk walk = {swap, ULONG_MAX};
    for_each_cgroup(root, membership, "memory", take_allowance, &walk);
    return walk.least;
}

}  // namespace

bool read_machine_memory(machine_memory *machine) {
    struct sysinfo info;
    if (sysinfo(&info) != 0 || info.mem_unit == 0) {
        return false;
    }
    machine->memory = saturated_product(info.totalram, info.mem_unit);
    machine->swap = saturated_product(info.totalswap, info.mem_unit);
    return true;
}

unsigned long memory_limit(const machine_memory *machine, const char *root,
                           const char *membership) {
    return std::min(saturated_sum(machine->memory, machine->swap),
                    cgroup_limit(root, membership, machine->swap));
}

unsigned long process_memory_limit() {
    machine_memory machine;
    if (!read_machine_memory(&machine)) {
        return ULONG_MAX;
    }
    return memory_limit(&machine, "/sys/fs/cgroup", "/proc/self/cgroup");
}

memory_bound process_memory_bound() {
    memory_bound least = {ULONG_MAX, BOUND_NONE};
    machine_memory machine;
    if (read_machine_memory(&machine)) {
        least = {saturated_sum(machine.memory, machine.swap), BOUND_MACHINE};
        const unsigned long group =
            cgroup_limit("/sys/fs/cgroup", "/proc/self/cgroup", machine.swap);
        if (group <= least.bytes && group != ULONG_MAX) {
            least = {group, BOUND_CGROUP};
        }
    }
    struct rlimit space;
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY &&
        space.rlim_cur <= least.bytes) {
        least = {static_cast<unsigned long>(space.rlim_cur), BOUND_ADDRESS_SPACE};
    }
    return least;
}
