#include "storage/memory_limit.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// a + b, or ULONG_MAX where that cannot be represented.
unsigned long saturated_sum(unsigned long a, unsigned long b) {
    return a > ULONG_MAX - b ? ULONG_MAX : a + b;
}

// a * b, or ULONG_MAX where that cannot be represented.
unsigned long saturated_product(unsigned long a, unsigned long b) {
    return b != 0 && a > ULONG_MAX / b ? ULONG_MAX : a * b;
}

// The number that the file at path holds (a cgroup's limit), or ULONG_MAX when it holds "max",
// no number, or cannot be read.
unsigned long limit_in_file(const char *path) {
    std::FILE *file = std::fopen(path, "r");
    if (file == nullptr) {
        return ULONG_MAX;
    }
    unsigned long value;
    const bool read = std::fscanf(file, "%lu", &value) == 1;
    std::fclose(file);
    return read ? value : ULONG_MAX;
}

// The longest path of a cgroup's file, or line of the membership file, that is looked at.
constexpr std::size_t CGROUP_PATH = 4096 + 128;

// The limit in the file name of the cgroup directory root + group.
unsigned long group_limit(const char *root, const char *group, const char *name) {
    char path[CGROUP_PATH];
    const int length = std::snprintf(path, sizeof path, "%s%s/%s", root, group, name);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path ? limit_in_file(path)
                                                                        : ULONG_MAX;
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
        char *slash = std::strrchr(group, '/');
        if (group[0] == '\0' || slash == nullptr) {
            break;
        }
        *slash = '\0';
    }
    return std::min(saturated_sum(memory, swap_allowed), together);
}

// Whether the comma-separated list of controllers names the memory controller.
bool names_memory(const char *controllers) {
    const std::size_t length = std::strlen("memory");
    for (const char *name = controllers;; name++) {
        const std::size_t size = std::strcspn(name, ",");
        if (size == length && std::strncmp(name, "memory", length) == 0) {
            return true;
        }
        name += size;
        if (*name == '\0') {
            return false;
        }
    }
}

// The most memory, swap included, that the cgroups named in the file membership allow under
// root (ULONG_MAX for none), where the machine has swap bytes of swap.
unsigned long cgroup_limit(const char *root, const char *membership, unsigned long swap) {
    std::FILE *file = std::fopen(membership, "r");
    if (file == nullptr) {
        return ULONG_MAX;
    }
    char v1_root[CGROUP_PATH];
    const int v1_length = std::snprintf(v1_root, sizeof v1_root, "%s/memory", root);
    const bool v1_known = v1_length > 0 && static_cast<std::size_t>(v1_length) < sizeof v1_root;
    unsigned long least = ULONG_MAX;
    char line[CGROUP_PATH];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        // "ID:CONTROLLERS:PATH"; the path may hold colons of its own.
        char *controllers = std::strchr(line, ':');
        char *group = controllers == nullptr ? nullptr : std::strchr(controllers + 1, ':');
        if (group == nullptr) {
            continue;
        }
        *controllers++ = '\0';
        *group++ = '\0';
        if (std::strcmp(group, "/") == 0) {
            group[0] = '\0';
        }
        if (std::strcmp(line, "0") == 0 && controllers[0] == '\0') {
            least = std::min(least, path_allowance(root, group, true, swap));
        } else if (v1_known && names_memory(controllers)) {
            least = std::min(least, path_allowance(v1_root, group, false, swap));
        }
    }
    std::fclose(file);
    return least;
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
