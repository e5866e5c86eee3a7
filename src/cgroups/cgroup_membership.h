// The cgroups a process belongs to, read from its membership file (as /proc/self/cgroup), and
// the way up from a group to the root: what the memory limit and the CPU count both walk.
#ifndef DOUBLE_THRESHOLD_CGROUP_MEMBERSHIP_H
#define DOUBLE_THRESHOLD_CGROUP_MEMBERSHIP_H

#include <cstddef>
#include <cstdio>

// The longest path of a cgroup's file, or line of the membership file, that is looked at.
constexpr std::size_t CGROUP_PATH = 4096 + 128;

// Calls visit(files, group, v2, context) for the v2 group of the membership file ("0::PATH"),
// whose files lie under root, and for each v1 group whose controller list names controller
// ("N:CONTROLLERS:PATH"), whose files lie under root/controller: a group's directory is files
// + group, and group ("" for the root itself) is the visitor's own copy to cut as it climbs.
// Returns false, visiting none, when the membership file cannot be read.
bool for_each_cgroup(const char *root, const char *membership, const char *controller,
                     void (*visit)(const char *files, char *group, bool v2, void *context),
                     void *context);

// Opens the file name of the cgroup directory files + group for reading; nullptr when it cannot
// be opened or its path is longer than CGROUP_PATH.
std::FILE *open_cgroup_file(const char *files, const char *group, const char *name);

// Cuts group (a path from a cgroup root, "" for the root itself) to the group above it.
// Returns false when it was the root already.
bool climb_cgroup(char *group);

#endif
