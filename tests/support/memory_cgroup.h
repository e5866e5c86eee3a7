// A memory cgroup of its own for runs of the program (run_options::cgroup).
#ifndef DOUBLE_THRESHOLD_TESTS_MEMORY_CGROUP_H
#define DOUBLE_THRESHOLD_TESTS_MEMORY_CGROUP_H

#include <string>

// A memory cgroup made as root, with limit bytes of memory and no swap: under the cgroup v2
// root where its memory controller is enabled for children, else in the process's own group
// of a v1 memory hierarchy; named after the process and, where one process makes several, by
// suffix. Removed at the end; where none can be made, reason says why.
struct memory_cgroup {
    std::string path;
    std::string reason;  // empty when the group is ready

    explicit memory_cgroup(const std::string &limit, const std::string &suffix = "");
    memory_cgroup(const memory_cgroup &) = delete;
    memory_cgroup &operator=(const memory_cgroup &) = delete;
    ~memory_cgroup();

   private:
    void make(const std::string &group, const std::string &memory_file,
              const std::string &swap_file, const std::string &limit);
};

#endif
