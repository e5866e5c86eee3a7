// The worker pool, the split of a range among its threads, and the count of CPUs a process may
// use, on cgroup trees laid out in a scratch directory.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "cgroup_tree.h"
#include "parallel/cpu_count.h"
#include "parallel/split_range.h"
#include "parallel/worker_pool.h"
#include "run_program.h"

namespace {

struct quota_case {
    const char *what;
    const char *membership;  // the process's groups, as /proc/self/cgroup; nullptr for none
    std::vector<tree_file> files;
    long expected;
};

// The thread count of the pool set for a scope, and the process's own again after it.
struct threads_for_scope {
    explicit threads_for_scope(long threads) {
        set_thread_count(threads);
    }
    ~threads_for_scope() {
        set_thread_count(0);
    }
};

}  // namespace

// The CPUs a quota allows are the least quota over its period along the path of each group up
// to the root, rounded up, in v2 and v1 files laid out in a scratch directory.
TEST(CpuCount, QuotaIsTheLeastAlongThePathOfEveryGroup) {
    const char *const v2 = "0::/a/b\n";
    const char *const v1 = "2:cpu,cpuacct:/a/b\n";
    const quota_case cases[] = {
        {"no cgroup files: no quota", v2, {}, LONG_MAX},
        {"no membership file", nullptr, {{"a/b/cpu.max", "100000 100000\n"}}, LONG_MAX},
        {"v2 four CPUs", v2, {{"a/b/cpu.max", "400000 100000\n"}}, 4},
        {"v2 a part of a CPU is a whole one", v2, {{"a/b/cpu.max", "150000 100000\n"}}, 2},
        {"v2 less than one CPU is one", v2, {{"a/b/cpu.max", "10000 100000\n"}}, 1},
        {"v2 max sets none", v2, {{"a/b/cpu.max", "max 100000\n"}}, LONG_MAX},
        {"v2 quota on a parent",
         v2,
         {{"a/cpu.max", "200000 100000\n"}, {"a/b/cpu.max", "max 100000\n"}},
         2},
        {"v2 the least along the path",
         v2,
         {{"a/cpu.max", "300000 50000\n"}, {"a/b/cpu.max", "800000 100000\n"}, {"cpu.max", "max"}},
         6},
        {"v2 quota on the root group itself", "0::/\n", {{"cpu.max", "300000 100000\n"}}, 3},
        // A group's path may hold colons: only the first two of the line divide it.
        {"v2 a path holding colons", "0::/a:b/c:\n", {{"a:b/c:/cpu.max", "200000 100000\n"}}, 2},
        {"v1 a path holding colons",
         "2:cpu,cpuacct:/x:y\n",
         {{"cpu/x:y/cpu.cfs_quota_us", "300000\n"}, {"cpu/x:y/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v2 a sibling's quota is not looked at",
         v2,
         {{"a/c/cpu.max", "100000 100000\n"}},
         LONG_MAX},
        {"v2 a file without numbers sets none", v2, {{"a/b/cpu.max", "plenty\n"}}, LONG_MAX},
        {"v1 quota over period",
         v1,
         {{"cpu/a/b/cpu.cfs_quota_us", "250000\n"}, {"cpu/a/b/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v1 -1 sets none",
         v1,
         {{"cpu/a/b/cpu.cfs_quota_us", "-1\n"}, {"cpu/a/b/cpu.cfs_period_us", "100000\n"}},
         LONG_MAX},
        {"v1 quota on a parent",
         v1,
         {{"cpu/a/cpu.cfs_quota_us", "100000\n"},
          {"cpu/a/cpu.cfs_period_us", "100000\n"},
          {"cpu/a/b/cpu.cfs_quota_us", "-1\n"},
          {"cpu/a/b/cpu.cfs_period_us", "100000\n"}},
         1},
        {"v1 a quota without its period sets none",
         v1,
         {{"cpu/a/b/cpu.cfs_quota_us", "100000\n"}},
         LONG_MAX},
        {"v1 cpuacct and cpuset alone are not the cpu controller",
         "3:cpuacct:/a/b\n4:cpuset:/a/b\n",
         {{"cpu/a/b/cpu.cfs_quota_us", "100000\n"}, {"cpu/a/b/cpu.cfs_period_us", "100000\n"}},
         LONG_MAX},
        {"v1 and v2 together: the least",
         "2:cpu:/g\n0::/a/b\n",
         {{"a/b/cpu.max", "500000 100000\n"},
          {"cpu/g/cpu.cfs_quota_us", "200000\n"},
          {"cpu/g/cpu.cfs_period_us", "100000\n"}},
         2},
    };
    for (const quota_case &c : cases) {
        SCOPED_TRACE(c.what);
        const cgroup_tree tree(c.membership, c.files);
        EXPECT_EQ(quota_cpus(tree.root.c_str(), tree.membership.c_str()), c.expected);
    }
}

// The affinity mask is obeyed, as taskset sets it: a thread narrowed to fewer CPUs counts them.
TEST(CpuCount, AffinityMaskIsCounted) {
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    EXPECT_EQ(affinity_cpus(), CPU_COUNT(&own));
    EXPECT_LE(process_cpus(), affinity_cpus());
    for (long wanted = 1; wanted <= 3 && wanted <= CPU_COUNT(&own); wanted++) {
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        long taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < wanted; cpu++) {
            if (CPU_ISSET(cpu, &own)) {
                CPU_SET(cpu, &narrow);
                taken++;
            }
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
        EXPECT_EQ(affinity_cpus(), wanted);
        EXPECT_EQ(process_cpus(), wanted);
        ASSERT_EQ(sched_setaffinity(0, sizeof own, &own), 0);
    }
}

// Every part of a step runs once, whatever the thread count and the number of parts.
TEST(WorkerPool, EveryPartRunsOnce) {
    for (long threads = 1; threads <= 5; threads++) {
        threads_for_scope scope(threads);
        for (long parts = 1; parts <= 9; parts++) {
            std::vector<std::atomic<long>> runs(static_cast<std::size_t>(parts));
            run_parts(
                parts,
                [](long part, void *context) {
                    (*static_cast<std::vector<std::atomic<long>> *>(context))[part]++;
                },
                &runs);
            for (long part = 0; part < parts; part++) {
                EXPECT_EQ(runs[part].load(), 1) << threads << " threads, part " << part;
            }
        }
        EXPECT_LE(running_workers(), 64);
    }
}

// The workers started for a step share that very step: the first step of a process (each test
// runs in a process of its own) is done on more than one thread (each part waits long enough for a
// worker to wake and take the next).
TEST(WorkerPool, WorkersStartedForAStepTakePartInIt) {
    threads_for_scope scope(4);
    struct parts_seen {
        pthread_t threads[8];
    } seen;
    run_parts(
        8,
        [](long part, void *context) {
            static_cast<parts_seen *>(context)->threads[part] = pthread_self();
            usleep(20000);
        },
        &seen);
    int others = 0;
    for (const pthread_t thread : seen.threads) {
        others += pthread_equal(thread, pthread_self()) ? 0 : 1;
    }
    EXPECT_GT(others, 0) << "every part ran on the calling thread";
}

// Workers block every signal, so that a signal reaches the thread that runs the steps.
TEST(WorkerPool, WorkersBlockEverySignal) {
    threads_for_scope scope(4);
    struct seen {
        pthread_t caller;
        std::atomic<long> workers_blocking;
        std::atomic<long> workers_not_blocking;
    } s = {pthread_self(), {0}, {0}};
    // Enough slow parts that the workers take some.
    for (int round = 0; round < 20 && s.workers_blocking == 0; round++) {
        run_parts(
            8,
            [](long, void *context) {
                seen *state = static_cast<seen *>(context);
                usleep(2000);
                if (pthread_equal(pthread_self(), state->caller)) {
                    return;
                }
                sigset_t mask;
                pthread_sigmask(SIG_BLOCK, nullptr, &mask);
                bool all = true;
                for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM,
                                                SIGPIPE, SIGCHLD, SIGRTMIN, SIGRTMAX}) {
                    all = all && sigismember(&mask, signal_number) == 1;
                }
                (all ? state->workers_blocking : state->workers_not_blocking)++;
            },
            &s);
    }
    EXPECT_GT(s.workers_blocking.load(), 0);
    EXPECT_EQ(s.workers_not_blocking.load(), 0);
}

// The parts of a split cover the range once, each item in one part, every border but the end on
// a multiple of the alignment, never more parts than threads: also with more threads than
// items, and with ranges that are no multiple of the alignment.
TEST(SplitRange, PartsCoverTheRangeOnceOnAlignedBorders) {
    for (const long threads : {1L, 2L, 3L, 4L, 7L, 300L}) {
        threads_for_scope scope(threads);
        for (const long align : {1L, 8L, 64L, 512L}) {
            for (long n = 0; n <= 200; n += n < 20 ? 1 : 13) {
                SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(n) +
                             " items in units of " + std::to_string(align));
                std::vector<std::atomic<long>> covered(static_cast<std::size_t>(n));
                std::atomic<long> parts{0};
                std::atomic<long> misaligned{0};
                split_range(n, align, [&](long begin, long end) {
                    parts++;
                    misaligned += begin % align != 0 || (end % align != 0 && end != n);
                    for (long i = begin; i < end; i++) {
                        covered[i]++;
                    }
                });
                long wrong = 0;
                for (long i = 0; i < n; i++) {
                    wrong += covered[i] != 1;
                }
                EXPECT_EQ(wrong, 0);
                EXPECT_EQ(misaligned.load(), 0);
                EXPECT_LE(parts.load(), threads);
                EXPECT_EQ(parts.load(), std::min(threads, (n + align - 1) / align));
            }
        }
    }
}

#ifndef DT_SANITIZED
// Address-space limits are meaningless under a sanitizer, which reserves its shadow up front.
// Where workers cannot be started (here: no address space left for their stacks), the steps
// are done all the same, by those that run and the calling thread. In a child, which starts
// with no workers (the C library may give it the stacks of the parent's, which do not count
// against the limit: so many are asked for that some must fail).
TEST(WorkerPool, WorkersThatCannotStartLeaveTheWorkToTheOthers) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const long threads = 64;
        set_thread_count(threads);
        std::vector<std::atomic<long>> covered(1000);
        // The address space in use now, and a little more: too little for a worker's stack.
        long pages = 0;
        std::FILE *statm = std::fopen("/proc/self/statm", "r");
        const bool known = statm != nullptr && std::fscanf(statm, "%ld", &pages) == 1;
        if (statm != nullptr) {
            std::fclose(statm);
        }
        const rlim_t bytes = static_cast<rlim_t>(pages) * 4096 + (64 << 10);
        const struct rlimit limit = {bytes, bytes};
        if (!known || running_workers() != 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(2);
        }
        split_range(1000, 8, [&](long begin, long end) {
            for (long i = begin; i < end; i++) {
                covered[i]++;
            }
        });
        long wrong = 0;
        for (const std::atomic<long> &c : covered) {
            wrong += c != 1;
        }
        _exit(wrong == 0 && running_workers() < threads - 1 ? 0 : 1);
    }
    const int status = wait_for_child(child, 30);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

// run_parts holds one step at a time: a part that shares out a step of its own ends the run
// with the program's message, in every build, whether the step runs on the calling thread
// alone or is shared among workers, instead of running on as if nothing were wrong or waiting
// for workers that are busy with the outer step.
TEST(WorkerPoolDeathTest, RunPartsEnteredAgainEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (long threads : {1L, 4L}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        threads_for_scope scope(threads);
        EXPECT_DEATH(run_parts(
                         4,
                         [](long, void *) {
                             run_parts(
                                 2, [](long, void *) {}, nullptr);
                         },
                         nullptr),
                     "internal error: a step was shared among the threads inside another");
    }
    // A step after another, on the same thread, is no step within one.
    threads_for_scope scope(4);
    std::atomic<long> runs{0};
    for (int step = 0; step < 3; step++) {
        run_parts(
            4, [](long, void *context) { (*static_cast<std::atomic<long> *>(context))++; }, &runs);
    }
    EXPECT_EQ(runs.load(), 12);
}

// The CPUs a process may use are bounded by the quota of its cgroup as well as by its affinity
// mask: a quota of two CPUs gives two, one that allows more than the mask leaves the mask's.
TEST(CpuCount, QuotaBoundsTheCpusUsed) {
    const long mask = affinity_cpus();
    struct usable_case {
        const char *what;
        const char *quota;  // cpu.max of the process's group
        long expected;
    };
    const usable_case cases[] = {
        {"two CPUs", "200000 100000\n", std::min(2L, mask)},
        {"one CPU and a half", "150000 100000\n", std::min(2L, mask)},
        {"more than the mask", "100000000 100000\n", mask},
        {"no quota", "max 100000\n", mask},
    };
    for (const usable_case &c : cases) {
        SCOPED_TRACE(c.what);
        const cgroup_tree tree("0::/run\n", {{"run/cpu.max", c.quota}});
        EXPECT_EQ(usable_cpus(tree.root.c_str(), tree.membership.c_str()), c.expected);
    }
}

namespace {

// The workers of this process: its threads that bear the workers' name.
long worker_count() {
    long workers = 0;
    if (DIR *directory = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(directory)) {
            if (entry->d_name[0] != '.') {
                const std::string comm =
                    read_file(std::string("/proc/self/task/") + entry->d_name + "/comm");
                workers += comm == std::string(WORKER_NAME) + "\n";
            }
        }
        closedir(directory);
    }
    return workers;
}

}  // namespace

// A step starts one worker fewer than its threads, the calling thread being one of them, and
// never more than its parts need: counted as the threads of a new process (/proc/self/task),
// where no earlier step has started any.
TEST(WorkerPool, WorkersStartedAreOneFewerThanTheThreads) {
    struct count_case {
        long threads;
        long parts;
        long tasks;  // the process's threads after the step
    };
    const count_case cases[] = {
        {1, 8, 1}, {2, 8, 2}, {3, 8, 3}, {5, 8, 5}, {8, 8, 8}, {4, 2, 2}, {4, 1, 1},
    };
    for (const count_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.parts) + " parts");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            set_thread_count(c.threads);
            run_parts(
                c.parts, [](long, void *) {}, nullptr);
            // The workers start before the step is shared out, and run until the process ends;
            // the calling thread is one of the threads.
            const long tasks = worker_count() + 1;
            _exit(static_cast<int>(std::min(tasks, 100L)));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.tasks);
    }
}

// The piece of work numbered 0 in every step is the calling thread's, whatever the workers do,
// so that a step may give it what must stay on that thread (the writing of the output, whose
// signals it takes).
TEST(WorkerPool, WorkNumberedZeroIsAlwaysTheCallers) {
    for (const long threads : {1L, 2L, 8L}) {
        threads_for_scope scope(threads);
        struct step_seen {
            pthread_t first;
            std::atomic<long> others;
        } seen;
        long elsewhere = 0;
        for (int step = 0; step < 300; step++) {
            seen.others = 0;
            run_parts(
                2 * threads,
                [](long part, void *context) {
                    step_seen *s = static_cast<step_seen *>(context);
                    if (part == 0) {
                        s->first = pthread_self();
                    } else {
                        s->others++;
                    }
                },
                &seen);
            elsewhere += pthread_equal(seen.first, pthread_self()) ? 0 : 1;
            EXPECT_EQ(seen.others.load(), 2 * threads - 1);
        }
        EXPECT_EQ(elsewhere, 0) << threads << " threads: the work numbered 0 ran on a worker";
    }
}
