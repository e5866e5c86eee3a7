#include "parallel/cpu_count.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "cgroups/cgroup_membership.h"

namespace {

// A quota of CPU time: quota microseconds in every period; a period of 0 is no quota.
struct cpu_quota {
    long quota;
    long period;
};

// The CPUs a quota allows, rounded up and at least 1; LONG_MAX for no quota.
long quota_in_cpus(const cpu_quota &q) {
    if (q.quota <= 0 || q.period <= 0) {
        return LONG_MAX;
    }
    return std::max(1L, q.quota / q.period + (q.quota % q.period != 0));
}

// Reads up to two numbers from the start of the file root + group + "/" + name; the count
// read, 0 when it cannot be opened or starts with no number.
int read_numbers(const char *root, const char *group, const char *name, long *first, long *second) {
    std::FILE *file = open_cgroup_file(root, group, name);
    if (file == nullptr) {
        return 0;
    }
    const int read = std::fscanf(file, "%ld %ld", first, second);
    std::fclose(file);
    return read < 0 ? 0 : read;
}

// The quota of the group root + group: v2 cpu.max, or v1 cpu.cfs_quota_us over
// cpu.cfs_period_us. No quota where the files say "max" or -1, or cannot be read.
cpu_quota group_quota(const char *root, const char *group, bool v2) {
    cpu_quota q = {0, 0};
    if (v2) {
        long quota = 0;
        long period = 0;
        // "max 100000" reads no number: no quota.
        if (read_numbers(root, group, "cpu.max", &quota, &period) == 2) {
            q = {quota, period};
        }
        return q;
    }
    long quota = 0;
    long period = 0;
    long unused = 0;
    if (read_numbers(root, group, "cpu.cfs_quota_us", &quota, &unused) >= 1 &&
        read_numbers(root, group, "cpu.cfs_period_us", &period, &unused) >= 1) {
        q = {quota, period};
    }
    return q;
}

// The least of what the quotas of group (a path from root, "" for the root itself; cut here)
// and every group above it allow, in CPUs.
long path_cpus(const char *root, char *group, bool v2) {
    long least = LONG_MAX;
    for (;;) {
        least = std::min(least, quota_in_cpus(group_quota(root, group, v2)));
        if (!climb_cgroup(group)) {
            return least;
        }
    }
}

// Takes the quota of one group of the membership into the least CPUs yet (for_each_cgroup's
// visitor).
void take_quota(const char *files, char *group, bool v2, void *context) {
    long *least = static_cast<long *>(context);
    *least = std::min(*least, path_cpus(files, group, v2));
}

}  // namespace

long affinity_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        // A mask larger than cpu_set_t (more than 1024 CPUs): all that are online.
        return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    }
    return std::max(1, CPU_COUNT(&set));
}

long quota_cpus(const char *root, const char *membership) {
    long least = LONG_MAX;
    for_each_cgroup(root, membership, "cpu", take_quota, &least);
    return least;
}

long usable_cpus(const char *root, const char *membership) {
    return std::min(affinity_cpus(), quota_cpus(root, membership));
}

long process_cpus() {
    return usable_cpus("/sys/fs/cgroup", "/proc/self/cgroup");
}
