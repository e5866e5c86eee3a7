/*
 * Checks the limits computed for tables of made-up machines and cgroup files, then for the process
 * that runs the test. Each table row is laid out as a cgroup_tree, whose root and membership paths
 * go to memory_limit together with the row's machine figures. The second test reads the real
 * machine, where no exact result can be known beforehand, so it checks bounds only.
 */
#include "storage/memory_limit.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cgroup_tree.h"
#include "run_program.h"

namespace {

constexpr unsigned long GB = 1UL << 30;

// One row of the table: the inputs of a single memory_limit call and the bytes it must return.
struct limit_case {
    const char *what;
    const char *membership;  // the process's groups, as /proc/self/cgroup; nullptr for none
    // Paths are relative to the tree's root: v2 files lie directly under the group's path, v1
    // files under "memory/" and then that path.
    std::vector<tree_file> files;
    machine_memory machine;
    unsigned long expected;
};

}  // namespace

// The limit is the least of the machine's memory and swap and of what every memory cgroup of the
// process allows, from its own group up to the root, in v2 and v1 files laid out in a scratch
// directory: no machine's own cgroups are looked at.
TEST(MemoryLimit, LeastOfMachineAndCgroupsUpToTheRoot) {
    // Memory comes first, then swap. With 8 GB and 2 GB the outcomes are easy to tell apart: 10 GB
    // means no limit applied, 3 GB a memory limit of 1 GB plus all the swap, 1 GB that limit
    // without swap.
    const machine_memory machine = {8 * GB, 2 * GB};
    const char *const v2 = "0::/a/b\n";
    const char *const v1 = "4:memory:/a/b\n";
    // Memory and swap are bounded separately and then added, so a swap limit of 0 on a parent and
    // 1 GB of memory on its child give 1 + 0 GB. A swap limit with no memory limit changes
    // nothing: 10 GB stays. The v1 memsw value bounds the sum instead: 1.5 GB wins over 1 + 2 GB.
    // In the last row the plain sum would wrap round to 0, hence ULONG_MAX.
    const limit_case cases[] = {
        {"no cgroup files: the machine's memory and swap", v2, {}, machine, 10 * GB},
        {"no membership file", nullptr, {{"a/b/memory.max", "1"}}, machine, 10 * GB},
        {"v2 memory.max, with the machine's swap",
         v2,
         {{"a/b/memory.max", "1073741824\n"}},
         machine,
         3 * GB},
        {"v2 limit on a parent",
         v2,
         {{"a/memory.max", "1073741824\n"}, {"a/b/memory.max", "max\n"}},
         machine,
         3 * GB},
        {"v2 limit on the root group itself",
         "0::/\n",
         {{"memory.max", "1073741824\n"}},
         machine,
         3 * GB},
        {"v2 memory.swap.max below the machine's swap",
         v2,
         {{"a/b/memory.max", "1073741824\n"}, {"a/b/memory.swap.max", "0\n"}},
         machine,
         1 * GB},
        {"v2 memory.swap.max above the machine's swap",
         v2,
         {{"a/b/memory.max", "1073741824\n"}, {"a/b/memory.swap.max", "107374182400\n"}},
         machine,
         3 * GB},
        {"v2 no swap on a parent, memory limited below it",
         v2,
         {{"a/memory.swap.max", "0\n"}, {"a/b/memory.max", "1073741824\n"}},
         machine,
         1 * GB},
        {"v2 swap limited alone: memory is not",
         v2,
         {{"a/memory.swap.max", "0\n"}},
         machine,
         10 * GB},
        {"v2 max everywhere",
         v2,
         {{"a/memory.max", "max\n"}, {"a/b/memory.max", "max\n"}, {"a/b/memory.swap.max", "max\n"}},
         machine,
         10 * GB},
        {"v2 a file without a number sets no limit",
         v2,
         {{"a/b/memory.max", "plenty\n"}},
         machine,
         10 * GB},
        {"v2 files of a sibling are not looked at",
         v2,
         {{"a/c/memory.max", "1\n"}},
         machine,
         10 * GB},
        {"machine smaller than the cgroup's limit",
         v2,
         {{"a/b/memory.max", "4294967296\n"}},
         {1 * GB, 0},
         1 * GB},
        {"v1 memory.limit_in_bytes, with the machine's swap",
         v1,
         {{"memory/a/b/memory.limit_in_bytes", "1073741824\n"}},
         machine,
         3 * GB},
        {"v1 limit on a parent",
         v1,
         {{"memory/a/memory.limit_in_bytes", "1073741824\n"},
          {"memory/a/b/memory.limit_in_bytes", "9223372036854771712\n"}},
         machine,
         3 * GB},
        {"v1 memory.memsw.limit_in_bytes: memory and swap together",
         v1,
         {{"memory/a/b/memory.limit_in_bytes", "1073741824\n"},
          {"memory/a/b/memory.memsw.limit_in_bytes", "1610612736\n"}},
         machine,
         3 * GB / 2},
        {"v1 memory.memsw.limit_in_bytes on a parent",
         v1,
         {{"memory/a/memory.memsw.limit_in_bytes", "1073741824\n"}},
         machine,
         1 * GB},
        {"v1 memory among other controllers; other hierarchies not looked at",
         "3:cpu,cpuacct:/x\n5:blkio,memory,pids:/a/b\n",
         {{"memory/x/memory.limit_in_bytes", "1\n"},
          {"memory/a/b/memory.limit_in_bytes", "1073741824\n"}},
         machine,
         3 * GB},
        {"v1 and v2 together: the least",
         "7:memory:/g\n0::/a/b\n",
         {{"a/b/memory.max", "4294967296\n"}, {"memory/g/memory.limit_in_bytes", "1073741824\n"}},
         machine,
         3 * GB},
        {"sums beyond an unsigned long saturate", v2, {}, {ULONG_MAX - 1, 2}, ULONG_MAX},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The tree must outlive the call below, which borrows pointers into its strings.
        const cgroup_tree tree(c.membership, c.files);
        EXPECT_EQ(memory_limit(&c.machine, tree.root.c_str(), tree.membership.c_str()), c.expected);
    }
}

// The process's own limit is bounded by the machine's memory and swap.
TEST(MemoryLimit, ProcessLimitIsWithinTheMachine) {
    machine_memory machine;
    // An assertion that ends the test, since the checks below mean nothing without the machine's
    // figures.
    ASSERT_TRUE(read_machine_memory(&machine));
    EXPECT_GT(machine.memory, 0u);
    const unsigned long limit = process_memory_limit();
    EXPECT_GT(limit, 0u);
    // Equality is allowed: it is the result where no cgroup sets a lower limit.
    EXPECT_LE(limit, machine.memory + machine.swap);
}
