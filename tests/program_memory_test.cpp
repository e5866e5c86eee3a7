// End-to-end: the built program's memory: images that cannot be held, pipes that claim more
// than they send, address-space limits and memory cgroups.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "greymaps.h"
#include "memory_cgroup.h"
#include "paced_fifo.h"
#include "program_fixtures.h"
#include "run_program.h"
#include "skipping.h"
#include "transcript.h"

// A FIFO whose header claims more than the machine could ever hold, followed by an endless
// stream: the out-of-memory line at once, not a run that fills the memory.
TEST(Program, EndlessPipeWithAHugeSizeEndsAtOnce) {
    scratch_directory dir;
    std::thread writer = feed_fifo(dir.file("in.pgm"), "P5\n100000000 100000\n255\n", true);
    write_file(dir.file("out.pgm"), "existing");
    run_options options;
    options.time_limit = 20;
    const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n1\n2\nout.pgm\n", options);
    writer.join();
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, failure_after(1, MATRIX_EXHAUSTED));
    EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
}

// A FIFO whose header claims far more than it sends: refused as truncated at once, holding
// little more than the bytes that came, for every layout.
TEST(Program, PipeThatClaimsMoreThanItSendsHoldsOnlyWhatCame) {
    struct claim_case {
        std::string bytes;
        std::string message;
    };
    const claim_case cases[] = {
        {"P5 1000000 510 255\n",
         "input image in.pgm is truncated: it holds 0 of the 510000000 pixel bytes\n"},
        {"P5 100000000 1 255\n" + std::string(3000000, 'x'),
         "input image in.pgm is truncated: it holds 3000000 of the 100000000 pixel bytes\n"},
        {"P5 1000000 510 65535\n" + std::string(5000, 'x'),
         "input image in.pgm is truncated: it holds 5000 of the 1020000000 pixel bytes\n"},
        {"P2 1000000 510 255\n1 2 3\n",
         "input image in.pgm is truncated: it holds 3 of the 510000000 samples\n"},
        {"P2 1000000 510 65535\n" + plain_samples(" ") + plain_samples(" "),
         "input image in.pgm is truncated: it holds 30 of the 510000000 samples\n"},
    };
    for (const claim_case &c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        scratch_directory dir;
        std::thread writer = feed_fifo(dir.file("in.pgm"), c.bytes, false);
        run_options options;
        options.time_limit = 10;
        const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n1\n2\nout.pgm\n", options);
        writer.join();
        EXPECT_FALSE(run.killed);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, failure_after(1, c.message));
        // The bytes that came, and a few MB of buffers and the program itself.
        EXPECT_LT(run.peak_resident_kb, static_cast<long>(c.bytes.size() / 1024) + RUN_OVERHEAD_KB);
    }
}

TEST(Program, PipeThatEndsEarlyHoldsLittleOfItsMatrix) {
    // A matrix for a regular file's image is backed at once; one for a pipe's image only as
    // pixels come, for they may never come: here 512 MB are claimed and 1000 bytes sent.
    scratch_directory dir;
    std::thread writer =
        feed_fifo(dir.file("in.pgm"), "P5\n4000 16000\n255\n" + std::string(1000, 'x'), false);
    const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n1\n2\nout.pgm\n");
    writer.join();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              failure_after(1,
                            "input image in.pgm is truncated: it holds 1000 of the 64000000 "
                            "pixel bytes\n"));
    EXPECT_LT(run.peak_resident_kb, 150 * 1024);
    EXPECT_FALSE(file_exists(dir.file("out.pgm")));
}

#ifndef DT_SANITIZED
// Address-space limits are meaningless under a sanitizer, which reserves its shadow up front.
TEST(Program, ExhaustedMemoryEndsTheRunAndLeavesTheOutputAlone) {
    struct memory_case {
        const char *what;
        long width;
        long height;
        long limit;
        int prompts;
    };
    const memory_case cases[] = {
        {"the image's column table", 40000000, 1, 200L << 20, 1},
        {"a later column of the image", 3000, 3000, 48L << 20, 1},
        // 166 MB of image and 29 MB of work planes (two words of each column hold 65 rows):
        // the run fits from about 195 MB on, the image alone from about 166 MB.
        {"a work plane of the thresholding", 300000, 65, 178L << 20, 4},
    };
    for (const memory_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        write_file(dir.file("in.pgm"),
                   greymap(std::to_string(c.width) + " " + std::to_string(c.height),
                           std::string(c.width * c.height, '\x80')));
        write_file(dir.file("out.pgm"), "existing");
        const program_run run =
            run_program(PROGRAM, dir.path, "in.pgm\n40\n100\nout.pgm\n", c.limit);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, failure_after(c.prompts, MATRIX_EXHAUSTED));
        EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
        // The temporary file made after the last answer is gone again.
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.pgm", "out.pgm"}));
    }
}

// In a container's memory limit, an image whose matrix cannot fit is refused with the
// out-of-memory line and status 1, from a file and from a FIFO, not killed; one that fits runs.
TEST(Program, MemoryCgroupLimitIsCountedBeforeTheMatrix) {
    memory_cgroup cgroup("1073741824");
    if (cgroup.path.empty() || !cgroup.reason.empty()) {
        SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED", cgroup.reason);
    }
    struct limit_case {
        const char *what;
        long side;
        bool fifo;
        std::string output;  // the whole transcript
    };
    const limit_case cases[] = {
        {"12000 x 12000 from a file", 12000, false, failure_after(1, MATRIX_EXHAUSTED)},
        {"12000 x 12000 from a FIFO", 12000, true, failure_after(1, MATRIX_EXHAUSTED)},
        {"4000 x 4000 from a file", 4000, false, successful_run("in.pgm-out")},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        const std::string size = std::to_string(c.side) + " " + std::to_string(c.side);
        std::thread writer;
        if (c.fifo) {
            writer = feed_fifo(dir.file("in.pgm"), greymap(size, ""), true);
        } else {
            write_file(dir.file("in.pgm"), greymap(size, std::string(c.side * c.side, '\x80')));
        }
        run_options options;
        options.time_limit = 60;
        options.cgroup = cgroup.path;
        const program_run run =
            run_program(PROGRAM, dir.path, "in.pgm\n40\n100\nin.pgm-out\n", options);
        if (c.fifo) {
            writer.join();
        }
        EXPECT_FALSE(run.killed);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, c.side == 4000 ? 0 : 1);
        EXPECT_EQ(run.output, c.output);
        // The error stream says what the image needed, and that the cgroup was the bound.
        EXPECT_EQ(run.errors, c.side == 4000 ? ""
                                             : ERROR_PREFIX + MATRIX_EXHAUSTED + ERROR_PREFIX +
                                                   "the image of 12000 x 12000 pixels needs about "
                                                   "1.1 GiB of memory; the memory cgroup of the "
                                                   "run allows 1.0 GiB\n");
    }
}

// Under an address-space limit (prlimit --as) a run whose image cannot be held ends with the
// out-of-memory line as it always was, on standard output, and says on standard error what the
// image needed and the limit it met: from a file and from a FIFO, with standard error apart or
// on the same pipe.
TEST(Program, ExhaustedMemorySaysWhatTheImageNeeded) {
    if (std::system("command -v prlimit > /dev/null") != 0) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "prlimit is not installed (Debian: util-linux)");
    }
    struct limit_case {
        const char *what;
        bool fifo;
        bool errors_into_output;
    };
    const limit_case cases[] = {
        {"from a file", false, false},
        {"from a FIFO", true, false},
        {"both streams on one pipe", false, true},
    };
    const std::string needed = ERROR_PREFIX +
                               "the image of 4000 x 3000 pixels needs about 96.0 MiB of memory; "
                               "the address-space limit (ulimit -v) is 64.0 MiB\n";
    const std::string pixels(4000 * 3000, '\x80');
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        scratch_directory streams;
        std::thread writer;
        if (c.fifo) {
            writer = feed_fifo(dir.file("in.pgm"), greymap("4000 3000", pixels));
        } else {
            write_file(dir.file("in.pgm"), greymap("4000 3000", pixels));
        }
        const std::string command =
            "cd " + dir.path + " && printf '%s\\n' in.pgm 40 100 out.pgm | timeout -s KILL 30 " +
            "prlimit --as=67108864 " + PROGRAM + " > " + streams.file("out") +
            (c.errors_into_output ? " 2>&1" : " 2> " + streams.file("err"));
        const int status = std::system(command.c_str());
        if (c.fifo) {
            writer.join();
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        const std::string output = read_file(streams.file("out"));
        if (c.errors_into_output) {
            EXPECT_EQ(output, failure_after(1, MATRIX_EXHAUSTED) + needed);
        } else {
            EXPECT_EQ(output, failure_after(1, MATRIX_EXHAUSTED));
            EXPECT_EQ(read_file(streams.file("err")), ERROR_PREFIX + MATRIX_EXHAUSTED + needed);
        }
        EXPECT_EQ(dir.names(), std::vector<std::string>{"in.pgm"});
    }
}
#endif
