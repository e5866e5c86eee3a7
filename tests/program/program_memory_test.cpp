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
#include "system_fixtures.h"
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
                               "the image of 4000 x 3000 pixels needs about 104.5 MiB of memory; "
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

namespace {

// A width x height raw greymap of noise, of one byte a sample, or of two (maximum 65535).
std::string noise_of(long width, long height, bool words) {
    if (!words) {
        return noise_greymap(width, height);
    }
    const std::string bytes = noise_greymap(2 * width, height);
    const std::string header =
        "P5\n" + std::to_string(2 * width) + " " + std::to_string(height) + "\n255\n";
    return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n65535\n" +
           bytes.substr(header.size());
}

// Runs the program on input, given as in.pgm in dir from a file or a FIFO, with options.
program_run run_on(const std::string &program, const scratch_directory &dir,
                   const std::string &input, bool fifo, const run_options &options) {
    std::remove(dir.file("in.pgm").c_str());
    std::remove(dir.file("out.pgm").c_str());
    std::thread writer;
    if (fifo) {
        writer = feed_fifo(dir.file("in.pgm"), input);
        chmod(dir.file("in.pgm").c_str(), 0644);
    } else {
        write_file(dir.file("in.pgm"), input);
    }
    const program_run run = run_program(program, dir.path, "in.pgm\n40\n100\nout.pgm\n", options);
    if (writer.joinable()) {
        writer.join();
    }
    return run;
}

// A width x height greymap whose candidates (60, with t1 40) run along the rows, a seed (200)
// at the start of every fourth row, the rows between them background (10): its passes are laid
// across where the run has room for that.
std::string rows_greymap(long width, long height) {
    std::string pixels;
    pixels.reserve(static_cast<std::size_t>(width * height));
    for (long y = 0; y < height; y++) {
        const char value = y % 2 != 0 ? '\x0a' : '\x3c';
        pixels += y % 4 == 0 ? '\xc8' : value;
        pixels.append(static_cast<std::size_t>(width - 1), value);
    }
    return greymap(std::to_string(width) + " " + std::to_string(height), pixels);
}

// The images whose runs the memory cgroups of every_cgroup_limit_ends_in_success_or_the_message
// hold: their matrix, and what a run needs at its peak beside it.
enum cgroup_image { SQUARE_FILE, WIDE_FIFO, NARROW_ROWS_FILE };

// Runs an ordinary user's program on the image under memory cgroups of limits from below its
// matrix to above its peak (MiB): every run ends in success with the right result, or in the
// out-of-memory line after the first answer and status 1, never by a signal; both are met.
void every_cgroup_limit_ends_in_success_or_the_message(cgroup_image which) {
    if (geteuid() != 0) {
        SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED",
                             "making memory cgroups and a user needs root");
    }
    const throwaway_user user;
    if (!user.made) {
        SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED", "cannot make a user (Debian: passwd)");
    }
    struct image_case {
        const char *what;
        std::string input;
        bool fifo;
        std::vector<long> limits_mib;
    };
    const image_case cases[] = {
        // 68.8 MiB of matrix; 79.6 MiB at the peak, the output's buffers beside it.
        {"3000 x 3000 from a file",
         noise_greymap(3000, 3000),
         false,
         {24, 56, 68, 72, 76, 80, 84, 88, 96}},
        // 69.4 MiB of matrix; 82.9 MiB at the peak, with 16 MB of the output's buffers.
        {"20000 x 450 from a FIFO", noise_greymap(20000, 450), true, {56, 72, 78, 84, 88, 96}},
        // 91.6 MiB of matrix; 102.1 MiB at the peak, 171 MiB with the planes laid across,
        // which are made only where they fit.
        {"10 x 1000000 from a file",
         rows_greymap(10, 1000000),
         false,
         {64, 96, 100, 104, 128, 160, 192}},
    };
    const image_case &c = cases[which];
    SCOPED_TRACE(c.what);
    const std::string answers = "in.pgm\n40\n100\nout.pgm\n";
    const std::string expected = reference_result(PROGRAM, c.input, answers, "out.pgm");
    ASSERT_GT(expected.size(), c.input.size() / 2);
    const reachable_program program(PROGRAM);
    shared_directory dir;
    ASSERT_EQ(chown(dir.path.c_str(), user.uid, user.gid), 0);
    int successes = 0;
    int refusals = 0;
    for (const long limit : c.limits_mib) {
        SCOPED_TRACE(std::to_string(limit) + " MiB");
        memory_cgroup cgroup(std::to_string(limit << 20));
        if (cgroup.path.empty() || !cgroup.reason.empty()) {
            SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED", cgroup.reason);
        }
        run_options options;
        options.cgroup = cgroup.path;
        options.user = user.uid;
        options.group = user.gid;
        const program_run run = run_on(program.path, dir, c.input, c.fifo, options);
        EXPECT_FALSE(run.killed);
        EXPECT_EQ(run.signal, 0);
        if (run.status == 0) {
            successes++;
            EXPECT_EQ(run.output, successful_run("out.pgm"));
            EXPECT_EQ(read_file(dir.file("out.pgm")), expected);
        } else {
            refusals++;
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.output, failure_after(1, MATRIX_EXHAUSTED));
            EXPECT_FALSE(file_exists(dir.file("out.pgm")));
        }
    }
    EXPECT_GT(successes, 0);
    EXPECT_GT(refusals, 0);
}

}  // namespace

// Under a memory cgroup, a run is refused at once, with the out-of-memory line, where its limit
// lies below what the run holds at its peak, not only below its matrix: the planes, the buffers
// of reading and writing, the program and its threads. A limit between the two is never met by
// the kernel's OOM killer.
TEST(Program, EveryCgroupLimitOfASquareImageEndsInSuccessOrTheMemoryMessage) {
    every_cgroup_limit_ends_in_success_or_the_message(SQUARE_FILE);
}

TEST(Program, EveryCgroupLimitOfAWideImageFromAFifoEndsInSuccessOrTheMemoryMessage) {
    every_cgroup_limit_ends_in_success_or_the_message(WIDE_FIFO);
}

// Planes laid across that would not fit leave the passes on the planes by columns, with the same
// result.
TEST(Program, EveryCgroupLimitOfANarrowImageWithRowsEndsInSuccessOrTheMemoryMessage) {
    every_cgroup_limit_ends_in_success_or_the_message(NARROW_ROWS_FILE);
}

// What the program says a run needs, where its image cannot be held, is at least what the run
// holds at its peak, and little more: square, wide and tall images, of one byte a sample and of
// two, from a file and from a FIFO, each run whole once, and once under an address-space limit
// that its matrix cannot fit, where the program names what the run would need.
TEST(Program, NamedNeedIsAtLeastThePeakOfTheRunAndLittleMore) {
    struct shape_case {
        long width;
        long height;
        bool words;
        bool fifo;
    };
    const shape_case cases[] = {
        {3000, 3000, false, false},  {3000, 3000, true, true},   {20000, 450, false, true},
        {20000, 450, true, false},   {450, 20000, false, false}, {1000000, 10, false, true},
        {10, 1000000, false, false}, {10, 1000000, false, true},
    };
    for (const shape_case &c : cases) {
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        SCOPED_TRACE(size + (c.words ? ", two bytes a sample" : "") +
                     (c.fifo ? ", from a FIFO" : ""));
        const std::string input = noise_of(c.width, c.height, c.words);
        scratch_directory dir;
        run_options options;
        options.time_limit = 30;
        const program_run whole = run_on(PROGRAM, dir, input, c.fifo, options);
        ASSERT_EQ(whole.status, 0) << whole.output << whole.errors;
        options.address_space_limit = 48L << 20;
        const program_run limited = run_on(PROGRAM, dir, input, c.fifo, options);
        EXPECT_EQ(limited.status, 1);
        const std::string needs = "the image of " + size + " pixels needs about ";
        const std::size_t at = limited.errors.find(needs);
        ASSERT_NE(at, std::string::npos) << limited.errors;
        const std::string amount = limited.errors.substr(at + needs.size());
        ASSERT_NE(amount.find(" MiB of memory"), std::string::npos) << amount;
        // Named to a tenth of a MiB.
        const double need_kb = std::stod(amount) * 1024;
        EXPECT_GE(need_kb + 0.05 * 1024, static_cast<double>(whole.peak_resident_kb));
        EXPECT_LE(need_kb, 1.12 * static_cast<double>(whole.peak_resident_kb));
    }
}
#endif
