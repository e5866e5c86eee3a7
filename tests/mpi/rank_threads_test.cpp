// The threads of each rank of double-threshold-mpi: the CPUs a rank may use, shared with the
// ranks of its host that may use the same ones.
#include "mpi/rank_threads.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "greymaps.h"
#include "run_program.h"
#include "skipping.h"

namespace {

// A CPU mask of the CPUs given, as sched_getaffinity fills it.
cpu_set_t mask_of(const std::vector<int> &cpus) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (const int cpu : cpus) {
        CPU_SET(cpu, &mask);
    }
    return mask;
}

struct sharing_case {
    const char *what;
    std::vector<int> mine;
    std::vector<std::vector<int>> host;  // every rank's mask on the host, the own among them
    long sharing;
};

TEST(RankThreads, CountTheRanksThatShareACpu) {
    const sharing_case cases[] = {
        {"alone on its host", {0, 1, 2, 3}, {{0, 1, 2, 3}}, 1},
        {"unbound ranks share all", {0, 1, 2, 3}, {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}}, 3},
        {"bound to a core each", {1}, {{0}, {1}, {2}, {3}}, 1},
        {"bound to a socket each", {0, 1}, {{0, 1}, {0, 1}, {2, 3}, {2, 3}}, 2},
        {"overlapping by one CPU", {1, 2}, {{0, 1}, {1, 2}, {3, 4}}, 2},
        {"a mask not among them", {7}, {{0}, {1}}, 1},
        {"high CPUs", {0, 200}, {{200}, {0, 200}, {100}}, 2},
    };
    for (const sharing_case &c : cases) {
        const cpu_set_t mine = mask_of(c.mine);
        std::vector<cpu_set_t> host;
        for (const std::vector<int> &cpus : c.host) {
            host.push_back(mask_of(cpus));
        }
        EXPECT_EQ(ranks_sharing_cpus(reinterpret_cast<const unsigned char *>(&mine),
                                     reinterpret_cast<const unsigned char *>(host.data()),
                                     static_cast<long>(host.size()), sizeof mine),
                  c.sharing)
            << c.what;
    }
}

// The worker threads each rank of a run at ranks ranks, all on the CPUs 0 to 3 and bound to
// none of their own, holds when it opens the temporary file after the rounds: one line a rank,
// "RANK WORKERS", in rank order.
std::string workers_of_ranks(long ranks) {
    scratch_directory marks;
    scratch_directory scratch;
    write_file(scratch.file("in.pgm"), noise_greymap(600, 400));
    const std::string rule =
        "open@.double-threshold-#1!echo \"$OMPI_COMM_WORLD_RANK $(grep -c '^dt-worker$' "
        "/proc/$DT_PID/task/*/comm | grep -vc ':0$')\" > " +
        marks.file("rank") + ".$OMPI_COMM_WORLD_RANK";
    run_options options;
    options.time_limit = 30;
    options.arguments = {"-c", "0-3", MPIEXEC_PATH, "--oversubscribe", "--bind-to", "none"};
    if (geteuid() == 0) {
        options.arguments.push_back("--allow-run-as-root");
    }
#ifdef DT_SANITIZED
    // OpenMPI keeps memory of its own to the end, and the preloaded library comes before the
    // sanitizers' runtime.
    options.arguments.insert(options.arguments.end(),
                             {"-x", "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"});
#endif
    options.arguments.insert(
        options.arguments.end(),
        {"-x", std::string("LD_PRELOAD=") + CALL_FAULTS_PATH, "-x", "DT_CALL_FAULTS=" + rule, "-n",
         std::to_string(ranks), MPI_PROGRAM_PATH});
    const program_run run =
        run_program("/usr/bin/taskset", scratch.path, "in.pgm\n40\n100\nout.pgm\n", options);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    std::string lines;
    for (long r = 0; r < ranks; r++) {
        lines += read_file(marks.file("rank") + "." + std::to_string(r));
    }
    return lines;
}

// Every rank runs the program's threads on the CPUs it may use, shared with the ranks beside it
// on the same CPUs: one rank on 4 CPUs has 3 workers, each of 2 ranks 1, each of 4 none.
TEST(RankThreads, ShareTheCpusOfTheRanksOnAHost) {
    if (access("/usr/bin/taskset", X_OK) != 0) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "taskset is not installed (Debian: util-linux)");
    }
    if (sysconf(_SC_NPROCESSORS_ONLN) < 4) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED",
                             "fewer than 4 CPUs online: no 4 to share among the ranks");
    }
    EXPECT_EQ(workers_of_ranks(1), "0 3\n");
    EXPECT_EQ(workers_of_ranks(2), "0 1\n1 1\n");
    EXPECT_EQ(workers_of_ranks(4), "0 0\n1 0\n2 0\n3 0\n");
}

}  // namespace
