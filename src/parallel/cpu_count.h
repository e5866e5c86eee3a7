// How many CPUs a process may use: those its affinity mask lets it run on (so that taskset is
// obeyed), and no more than the CPU quota of its cgroups (v1 and v2) on every group up to the
// root allows.
#ifndef DOUBLE_THRESHOLD_CPU_COUNT_H
#define DOUBLE_THRESHOLD_CPU_COUNT_H

// The CPUs in the calling thread's affinity mask (sched_getaffinity), at least 1.
long affinity_cpus();

// The CPUs that the CPU quotas of the cgroups named in the file membership (as
// /proc/self/cgroup) allow under the cgroup file system root (as /sys/fs/cgroup), rounded up,
// at least 1; LONG_MAX where none sets a quota. A v2 group ("0::PATH") and every group above it
// is looked at under root (cpu.max, "QUOTA PERIOD" or "max PERIOD"), a v1 group of the cpu
// controller ("N:...cpu...:PATH") under root/cpu (cpu.cfs_quota_us, -1 for none, over
// cpu.cfs_period_us). The least quota over its period counts; a missing or unreadable file sets
// none.
long quota_cpus(const char *root, const char *membership);

// The CPUs a thread of this affinity mask may use in the cgroups named in membership under
// root: the least of affinity_cpus and quota_cpus(root, membership).
long usable_cpus(const char *root, const char *membership);

// The CPUs this process may use: usable_cpus of its own cgroups (/proc/self/cgroup under
// /sys/fs/cgroup).
long process_cpus();

#endif
