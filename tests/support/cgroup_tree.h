// A cgroup file system and a process's membership laid out in a scratch directory, so that
// what reads cgroups is tested on trees of every shape without the machine's own.
#ifndef DOUBLE_THRESHOLD_TESTS_CGROUP_TREE_H
#define DOUBLE_THRESHOLD_TESTS_CGROUP_TREE_H

#include <string>
#include <vector>

#include "run_program.h"

// A file of a cgroup tree: its path under the tree's root and what it holds.
struct tree_file {
    const char *path;
    const char *text;
};

struct cgroup_tree {
    scratch_directory dir;
    std::string root;        // where the tree's files are, as /sys/fs/cgroup
    std::string membership;  // the process's groups, as /proc/self/cgroup
    // Lays out files under root and membership_text as the membership file (none for nullptr).
    cgroup_tree(const char *membership_text, const std::vector<tree_file> &files);
};

#endif
