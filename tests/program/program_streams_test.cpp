// End-to-end: the built program's result written into what the output name opens to: pipes,
// sockets, FIFOs and the program's own streams.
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

// The program with its answers from a file and descriptor 4 the writing end of a pipe or of a
// socket pair; returns what arrived at the other end, and sets *status.
std::string run_into_descriptor_4(const std::string &directory, const std::string &answers,
                                  bool socket, int *status) {
    int ends[2];
    if (socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0 : pipe(ends) != 0) {
        return "";
    }
    write_file(directory + "/answers", answers);
    const pid_t child = start_program(PROGRAM, directory, directory + "/answers", ends[1], 20);
    close(ends[1]);
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = read(ends[0], buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    const int wait_status = wait_for_child(child);
    *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return bytes;
}

// Output names that open to a pipe, a socket, a FIFO or the program's own streams get the
// bytes written into what the open returns, whatever path leads there.
TEST(Program, ResultsGoIntoPipesSocketsAndFifosAsOpened) {
    const std::string answers_start = "in.pgm\n40\n100\n";
    for (const bool socket : {false, true}) {
        for (const std::string name : {"/dev/fd/4", "/proc/self/fd/4"}) {
            SCOPED_TRACE(name + (socket ? " as a socket" : " as a pipe"));
            scratch_directory dir;
            write_file(dir.file("in.pgm"), small_greymap());
            int status = -1;
            const std::string bytes =
                run_into_descriptor_4(dir.path, answers_start + name + "\n", socket, &status);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(bytes,
                      result_header("in.pgm", " 40.00", "100.00", name, "5 3") + SMALL_RESULT);
            EXPECT_EQ(dir.names(), (std::vector<std::string>{"answers", "in.pgm"}));
        }
    }
    {
        SCOPED_TRACE("a FIFO");
        scratch_directory dir;
        write_file(dir.file("in.pgm"), small_greymap());
        ASSERT_EQ(mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
        std::string bytes;
        std::thread reader([&] {
            const int fifo = open(dir.file("out.fifo").c_str(), O_RDONLY);
            char buffer[4096];
            ssize_t got;
            while (fifo >= 0 && (got = read(fifo, buffer, sizeof buffer)) > 0) {
                bytes.append(buffer, static_cast<std::size_t>(got));
            }
            close(fifo);
        });
        const program_run run = run_program(PROGRAM, dir.path, answers_start + "out.fifo\n");
        reader.join();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(bytes,
                  result_header("in.pgm", " 40.00", "100.00", "out.fifo", "5 3") + SMALL_RESULT);
    }
    {
        // Standard output carries the dialogue, then the image, then the success line.
        SCOPED_TRACE("/dev/stdout, /dev/stderr");
        scratch_directory dir;
        write_file(dir.file("in.pgm"), small_greymap());
        const program_run to_output =
            run_program(PROGRAM, dir.path, answers_start + "/dev/stdout\n");
        EXPECT_EQ(to_output.status, 0);
        const std::string image =
            result_header("in.pgm", " 40.00", "100.00", "/dev/stdout", "5 3") + SMALL_RESULT;
        const std::string transcript = successful_run("/dev/stdout");
        const std::size_t split =
            transcript.size() -
            std::string("output image /dev/stdout successfully written\n\n").size();
        EXPECT_EQ(to_output.output, transcript.substr(0, split) + image + transcript.substr(split));
        const program_run to_errors =
            run_program(PROGRAM, dir.path, answers_start + "/dev/stderr\n");
        EXPECT_EQ(to_errors.status, 0);
        EXPECT_EQ(to_errors.errors,
                  result_header("in.pgm", " 40.00", "100.00", "/dev/stderr", "5 3") + SMALL_RESULT);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"in.pgm"});
    }
}

// The image, sent down a pipe with the dialogue kept off it, is what netpbm reads.
TEST(Program, ResultDownAPipeIsReadByNetpbm) {
    if (std::system("command -v pamfile >/dev/null") != 0) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "netpbm is not installed (Debian: netpbm)");
    }
    scratch_directory dir;
    write_file(dir.file("in.pgm"), small_greymap());
    std::FILE *pipe = popen(("cd " + dir.path + " && printf '%s\\n' in.pgm 40 100 /dev/fd/4 | " +
                             "timeout 20 " + PROGRAM + " 4>&1 >/dev/null | pamfile")
                                .c_str(),
                            "r");
    char line[256] = "";
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_TRUE(got);
    EXPECT_EQ(std::string(line), "stdin:\tPGM raw, 5 by 3  maxval 255\n");
}

// With the error stream closed (2>&-), no file of the run takes its descriptor: the line that
// says the run waits for another program's lock on the output goes nowhere, and the old file,
// which the other program holds, is left as it was.
TEST(Program, ClosedErrorStreamIsNoFileOfTheRun) {
    scratch_directory dir;
    scratch_directory marks;
    write_file(dir.file("in.pgm"), small_greymap());
    write_file(dir.file("out.pgm"), "existing");
    const int held = open(dir.file("out.pgm").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(lockf(held, F_TLOCK, 0), 0);
    run_options options;
    options.arguments = {"-c", "exec \"$0\" 2>&-", PROGRAM};
    options.environment_given = true;
    options.environment = {"PATH=/usr/bin:/bin", "LD_PRELOAD=" + std::string(CALL_FAULTS_PATH),
                           "DT_CALL_FAULTS=fcntl_setlkw#1!touch " + marks.file("waiting"),
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    program_run ended;
    std::thread run(
        [&] { ended = run_program("/bin/sh", dir.path, "in.pgm\n40\n100\nout.pgm\n", options); });
    for (int i = 0; i < 1000 && !file_exists(marks.file("waiting")); i++) {
        pause_ms(10);
    }
    EXPECT_TRUE(file_exists(marks.file("waiting"))) << "the run never waited for the lock";
    ASSERT_EQ(lockf(held, F_ULOCK, 0), 0);
    run.join();
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_EQ(ended.output, successful_run("out.pgm"));
    char bytes[64];
    const ssize_t got = pread(held, bytes, sizeof bytes, 0);
    EXPECT_EQ(std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0), "existing");
    close(held);
}
