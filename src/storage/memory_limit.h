// The most memory a process could ever hold: the machine's memory and swap, and the limits of
// its memory cgroups (v1 and v2) on every group up to the root.
#ifndef DOUBLE_THRESHOLD_MEMORY_LIMIT_H
#define DOUBLE_THRESHOLD_MEMORY_LIMIT_H

// What a machine holds, in bytes.
struct machine_memory {
    unsigned long memory;
    unsigned long swap;
};

// Sets *machine to this machine's memory and swap (sysinfo); returns false when they are not
// known, leaving *machine as it was.
bool read_machine_memory(machine_memory *machine);

// The most memory, swap included, that a process could hold on *machine, ULONG_MAX for no
// bound: its memory and swap, or less where the process's cgroups allow less. The process's
// groups are read from the file membership (as /proc/self/cgroup), the cgroup file system from
// root (as /sys/fs/cgroup): a v2 group ("0::PATH") under root, a v1 memory group
// ("N:...memory...:PATH") under root/memory. Each group and every group above it is looked at:
// v2 memory.max and memory.swap.max, v1 memory.limit_in_bytes and memory.memsw.limit_in_bytes
// (memory and swap together). A missing file, or "max", sets no limit.
unsigned long memory_limit(const machine_memory *machine, const char *root, const char *membership);

// memory_limit for this process on this machine; ULONG_MAX when the machine's memory is not
// known.
unsigned long process_memory_limit();

// What bounds the memory of a process.
enum memory_bound_kind {
    BOUND_NONE,           // nothing known
    BOUND_MACHINE,        // the machine's memory and swap
    BOUND_CGROUP,         // a memory cgroup of the process, or one above it
    BOUND_ADDRESS_SPACE,  // its address-space limit (RLIMIT_AS, ulimit -v)
};

// The least bound on a process's memory, in bytes.
struct memory_bound {
    unsigned long bytes;  // ULONG_MAX for BOUND_NONE
    memory_bound_kind kind;
};

// The least of the bounds on this process's memory: its address-space limit (soft RLIMIT_AS),
// the limits of its memory cgroups and the machine's memory and swap, as memory_limit reads
// them, with which of them it is; on a tie the more particular one (the address space, then
// the cgroup).
memory_bound process_memory_bound();

#endif
