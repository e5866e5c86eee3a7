/*
 * Makes one cgroup directory with a memory limit and removes it again. The constructor looks for
 * the v2 hierarchy first, then for v1, and hands the file names of the one found to make, which
 * creates the group and writes the limits. Failures do not throw: they leave a text in reason,
 * which a caller has to look at before using path.
 */
#include "memory_cgroup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "run_program.h"

namespace {

// Writes text into the file at path; returns whether all of it was written.
bool put_text(const std::string &path, const std::string &text) {
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fputs(text.c_str(), file) >= 0;
    // The text is buffered, so a value the kernel refuses may show only when fclose flushes it.
    return std::fclose(file) == 0 && written;
}

}  // namespace

memory_cgroup::memory_cgroup(const std::string &limit, const std::string &suffix) {
    if (geteuid() != 0) {
        reason = "making a memory cgroup needs root";
        return;
    }
    const std::string name = "/double-threshold-test-" + std::to_string(getpid()) + suffix;
    if (read_file("/sys/fs/cgroup/cgroup.subtree_control").find("memory") != std::string::npos) {
        make("/sys/fs/cgroup" + name, "memory.max", "memory.swap.max", limit);
        return;
    }
    // v1: the group of the memory hierarchy that /proc/self/cgroup names.
    std::istringstream lines(read_file("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        // The controller list gets commas around it so that only a whole name matches:
        // "4:cpu,memory:/a" gives ",cpu,memory,", while the v2 line "0::/a" gives ",," and is
        // passed over.
        if (first != std::string::npos && second != std::string::npos &&
            ("," + line.substr(first + 1, second - first - 1) + ",").find(",memory,") !=
                std::string::npos) {
            std::string group = line.substr(second + 1);
            if (group == "/") {
                group.clear();
            }
            const std::string base = "/sys/fs/cgroup/memory" + group;
            if (file_exists(base + "/memory.limit_in_bytes")) {
                make(base + name, "memory.limit_in_bytes", "memory.memsw.limit_in_bytes", limit);
                return;
            }
        }
    }
    reason =
        "no cgroup v2 memory controller for children of /sys/fs/cgroup, nor a v1 memory "
        "hierarchy";
}

memory_cgroup::~memory_cgroup() {
    // The group empties a moment after its last process has ended.
    for (int i = 0; i < 100 && !path.empty() && rmdir(path.c_str()) != 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void memory_cgroup::make(const std::string &group, const std::string &memory_file,
                         const std::string &swap_file, const std::string &limit) {
    if (mkdir(group.c_str(), 0755) != 0) {
        reason = "cannot make the cgroup " + group;
        return;
    }
    // Recorded before the limits are written, so that the destructor removes the group even when a
    // limit fails.
    path = group;
    // The memory limit goes first, as v1 refuses a memsw limit below the memory limit in force.
    if (!put_text(group + "/" + memory_file, limit)) {
        reason = "cannot set " + memory_file + " of " + group;
        return;
    }
    // No swap beyond the limit, where the kernel counts it; v1 takes memory and swap together.
    put_text(group + "/" + swap_file, swap_file == "memory.swap.max" ? "0" : limit);
}
