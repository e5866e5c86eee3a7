// End-to-end: whole runs of the built program, answers on standard input, files in a scratch
// directory: the transcript, the header it writes, and the inputs it reads alike.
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

TEST(Program, WholeRunWritesTranscriptAndResult) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), small_greymap());
    const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n40\n100\nout.pgm\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, successful_run("out.pgm"));
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(read_file(dir.file("out.pgm")),
              result_header("in.pgm", " 40.00", "100.00", "out.pgm", "5 3") + SMALL_RESULT);
}

TEST(Program, BannerHasItsLayout) {
    scratch_directory dir;
    const program_run run = run_program(PROGRAM, dir.path, "");
    const std::vector<std::string> lines = lines_of(run.output);
    const std::string stars(43, '*');
    ASSERT_GE(lines.size(), 18u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], stars);
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "DOUBLE THRESHOLDING                        ");
    EXPECT_EQ(lines[4], "");
    // Notice lines in groups of three, two and two, each followed by an empty line.
    for (int i : {5, 6, 7, 9, 10, 12, 13}) {
        EXPECT_EQ(lines[i].size(), 43u) << lines[i];
        EXPECT_EQ(lines[i].substr(0, 2), "  ");
        EXPECT_NE(lines[i][2], ' ');
    }
    for (int i : {8, 11, 14, 16}) {
        EXPECT_EQ(lines[i], "");
    }
    EXPECT_EQ(lines[15], stars);
    EXPECT_EQ(lines[17], PROMPTS[0]);
    EXPECT_EQ(lines[18] + "\n", DIALOGUE_ENDED);
    EXPECT_EQ(run.output, failure_after(1, DIALOGUE_ENDED));
    for (const std::string &prompt : PROMPTS) {
        EXPECT_EQ(prompt.size(), 34u) << prompt;
    }
}

TEST(Program, HeaderRecordsThresholdsAndNamesAsGiven) {
    struct record_case {
        std::string t1_answer;
        std::string t2_answer;
        std::string t1_text;
        std::string t2_text;
        std::string result;
    };
    const record_case cases[] = {
        {"40", "100", " 40.00", "100.00", SMALL_RESULT},
        {"7.5", "7.5", "  7.50", "  7.50", std::string(15, '\xff')},
        {"40 apples", "  100 pears", " 40.00", "100.00", SMALL_RESULT},
        {"100", "40", "100.00", " 40.00", std::string(1, '\xff') + std::string(14, '\0')},
        {"nan", "inf", "   nan", "   inf", std::string(15, '\0')},
    };
    for (const record_case &c : cases) {
        SCOPED_TRACE(c.t1_answer + " / " + c.t2_answer);
        scratch_directory dir;
        write_file(dir.file("my in.pgm"), small_greymap());
        const program_run run = run_program(
            PROGRAM, dir.path, "my in.pgm\n" + c.t1_answer + "\n" + c.t2_answer + "\nmy out\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, successful_run("my out"));
        EXPECT_EQ(read_file(dir.file("my out")),
                  result_header("my in.pgm", c.t1_text, c.t2_text, "my out", "5 3") + c.result);
    }
}

TEST(Program, InputVariantsGiveTheSameResult) {
    struct input_case {
        const char *what;
        std::string bytes;
    };
    const input_case cases[] = {
        {"comment lines",
         greymap("5 3", SMALL_PIXELS, "P5", "# one\n#two\n# " + std::string(200, 'x') + " 9 9\n")},
        {"bytes beyond the pixels", greymap("5 3", SMALL_PIXELS + "more bytes\n")},
        {"a size line with words after it", greymap("5 3 pixels", SMALL_PIXELS)},
        {"another magic line", greymap("5 3", SMALL_PIXELS, "P9")},
        {"a comment after the size line", "P5\n5 3\n# made by hand\n255\n" + SMALL_PIXELS},
        {"the whole header on one line", "P5 5 3 255\n" + SMALL_PIXELS},
        {"width and height on lines of their own", "P5\n5\n3\n255\n" + SMALL_PIXELS},
        {"DOS line ends in the header", "P5\r\n5 3\r\n255\r\n" + SMALL_PIXELS},
        {"the maximum 200", "P5\n5 3\n200\n" + SMALL_PIXELS},
        {"two bytes a sample", "P5\n5 3\n1000\n" + word_samples()},
        {"plain samples", "P2\n5 3\n255\n" + plain_samples("\n")},
        {"plain samples, the maximum 65535", "P2\n# plain\n5 3\n65535\n" + plain_samples(" ")},
        {"header comments ended by a bare CR", "P5\n# c\r5 3\r# d\r255\r" + SMALL_PIXELS},
        {"a comment among plain samples ended by a bare CR",
         "P2\n5 3\n255\n200 # c\r" + plain_samples(" ").substr(4)},
        {"a header of exactly 1 MiB", header_of_length(1L << 20) + SMALL_PIXELS},
    };
    for (const input_case &c : cases) {
        // From a regular file, and from a FIFO, whose samples are gathered before the matrix.
        for (const bool fifo : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (fifo ? ", from a FIFO" : ""));
            scratch_directory dir;
            std::thread writer;
            if (fifo) {
                writer = feed_fifo(dir.file("in.pgm"), c.bytes, false);
            } else {
                write_file(dir.file("in.pgm"), c.bytes);
            }
            const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n40\n100\nout.pgm\n");
            if (fifo) {
                writer.join();
            }
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.output, successful_run("out.pgm"));
            EXPECT_EQ(read_file(dir.file("out.pgm")),
                      result_header("in.pgm", " 40.00", "100.00", "out.pgm", "5 3") + SMALL_RESULT);
        }
    }
}

// Rows exactly as long as the pieces that pixels move in (1048576 samples), eight of them in a
// piece, read and written whole; from a file and from a FIFO.
TEST(Program, RowsExactlyOneChunkWideAreReadAndWrittenWhole) {
    const long width = 1L << 20;
    const long height = 8;
    std::string pixels(width * height, '\0');
    std::string result(width * height, '\0');
    for (long i = 0; i < width * height; i++) {
        // Bands of 200 (seeds) and 60 (candidates) joined to them, and lone candidates apart.
        const long x = i % width % 1000;
        const bool lone = x > 501 && x < 998 && i % 7 == 0;
        pixels[i] = static_cast<char>(x < 10 ? 200 : x < 500 || lone ? 60 : 0);
        result[i] = static_cast<char>(x < 500 ? 255 : 0);
    }
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "from a FIFO" : "from a file");
        scratch_directory dir;
        const std::string bytes = greymap(std::to_string(width) + " 8", pixels);
        std::thread writer;
        if (fifo) {
            writer = feed_fifo(dir.file("in.pgm"), bytes, false);
        } else {
            write_file(dir.file("in.pgm"), bytes);
        }
        const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n40\n100\nout.pgm\n");
        if (fifo) {
            writer.join();
        }
        EXPECT_EQ(run.status, 0) << run.output;
        const std::string written = read_file(dir.file("out.pgm"));
        const std::string expected_header =
            result_header("in.pgm", " 40.00", "100.00", "out.pgm", "1048576 8");
        ASSERT_EQ(written.size(), expected_header.size() + result.size());
        EXPECT_EQ(written.substr(0, expected_header.size()), expected_header);
        EXPECT_TRUE(written.compare(expected_header.size(), std::string::npos, result) == 0);
    }
}

// Thresholds compare with the samples as stored, also above 255: nothing is scaled.
TEST(Program, SixteenBitSamplesCompareUnscaled) {
    scratch_directory dir;
    // 3 x 1: 40000 (a seed), 30000 (a candidate joined to it), 300 (below t1).
    write_file(dir.file("in.pgm"), std::string("P5\n3 1\n65535\n\x9c\x40\x75\x30\x01\x2c", 19));
    const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n20000\n35000\nout.pgm\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir.file("out.pgm")),
              result_header("in.pgm", "20000.00", "35000.00", "out.pgm", "3 1") + "\xff\xff" +
                  std::string(1, '\0'));
}

// A regular file whose size says 0 (as under /proc) is read for what it holds: here the
// program's own environment, which holds a greymap.
TEST(Program, FileWhoseSizeSaysNothingIsReadForWhatItHolds) {
    scratch_directory dir;
    run_options options;
    options.environment_given = true;
    options.environment = {small_greymap()};
    const program_run run =
        run_program(PROGRAM, dir.path, "/proc/self/environ\n40\n100\nout.pgm\n", options);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(
        read_file(dir.file("out.pgm")),
        result_header("/proc/self/environ", " 40.00", "100.00", "out.pgm", "5 3") + SMALL_RESULT);
    // And one that really holds too few bytes is refused as truncated.
    options.environment = {greymap("5 3", SMALL_PIXELS.substr(0, 9))};
    const program_run short_run =
        run_program(PROGRAM, dir.path, "/proc/self/environ\n40\n100\nout2.pgm\n", options);
    EXPECT_EQ(short_run.status, 1);
    EXPECT_EQ(short_run.output,
              failure_after(1,
                            "input image /proc/self/environ is truncated: it holds 10 of "
                            "the 15 pixel bytes\n"));
}

TEST(Program, ReadsInputFromAPipe) {
    scratch_directory dir;
    std::thread writer = feed_fifo(dir.file("in.pgm"), small_greymap(), false);
    const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n40\n100\nout.pgm\n");
    writer.join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir.file("out.pgm")),
              result_header("in.pgm", " 40.00", "100.00", "out.pgm", "5 3") + SMALL_RESULT);
}

TEST(Program, ImagesWithoutPixelsGiveTheHeaderAlone) {
    // The second holds nothing to compute: no memory may be spent on its long side.
    for (const std::string size : {"0 0", "0 2147483647", "2147483647 0"}) {
        scratch_directory dir;
        write_file(dir.file("in.pgm"), greymap(size, ""));
        const program_run run =
            run_program(PROGRAM, dir.path, "in.pgm\n1\n2\nout.pgm\n", SMALL_ADDRESS_SPACE);
        EXPECT_EQ(run.status, 0) << size;
        EXPECT_EQ(run.output, successful_run("out.pgm"));
        EXPECT_EQ(read_file(dir.file("out.pgm")),
                  result_header("in.pgm", "  1.00", "  2.00", "out.pgm", size));
    }
}

// A run that takes long, its input sent slowly through a FIFO, prints no progress when standard
// output is not a terminal: its transcript is byte for byte that of a quick run.
TEST(Program, LongRunPrintsNoProgressWhereOutputIsNoTerminal) {
    scratch_directory dir;
    const long width = 6000;
    const long height = 4000;
    paced_fifo fifo(dir.file("in.pgm"), true,
                    greymap(std::to_string(width) + " " + std::to_string(height),
                            std::string(static_cast<std::size_t>(width * height), '\x64')));
    std::thread letting_go([&fifo] {
        pause_ms(1500);
        fifo.let_go();
    });
    const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n40\n100\nout.pgm\n");
    letting_go.join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, successful_run("out.pgm"));
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(read_file(dir.file("out.pgm")).size(),
              result_header("in.pgm", " 40.00", "100.00", "out.pgm", "6000 4000").size() +
                  width * height);
}
