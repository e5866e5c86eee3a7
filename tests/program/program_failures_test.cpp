// End-to-end: the built program's failures: one line, status 1, the output left alone, and the
// line reaching a person wherever the dialogue goes.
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

#include "faulty_run.h"
#include "greymaps.h"
#include "memory_cgroup.h"
#include "paced_fifo.h"
#include "program_fixtures.h"
#include "run_program.h"
#include "skipping.h"
#include "system_fixtures.h"
#include "transcript.h"

// A failure reaches a person wherever the dialogue goes: the transcript on standard output
// stays as it is, and the failure line goes to standard error as well when standard output is
// another file (or cannot be written); with both streams on one pipe it comes once. A
// successful run writes nothing on standard error, but for a dialogue that nobody could see.
TEST(Program, FailureReachesTheErrorStreamWhereverTheDialogueGoes) {
    // An empty standard_output leaves the run on a pipe whose text comes back in run.output, "-"
    // starts it with the descriptor closed, and other text is a path to open. errors_into_output
    // puts standard error on that same pipe, as 2>&1 does.
    struct stream_case {
        const char *what;
        std::string standard_output;  // as run_options has it
        bool errors_into_output;
    };
    // One directory serves the whole loop, so out.pgm from one case is still there in the next.
    // The checks here look at status and streams, not at whether the image exists. It must be made
    // before the table, which builds the transcript path from it.
    scratch_directory dir;
    write_file(dir.file("in.pgm"), small_greymap());
    const stream_case cases[] = {
        {"a pipe of its own", "", false},
        {"a file", dir.file("transcript"), false},
        {"/dev/null", "/dev/null", false},
        {"/dev/full", "/dev/full", false},
        {"closed", "-", false},
        {"one pipe for both (2>&1)", "", true},
    };
    // The failed run gets this one answer and nothing more. The expected line therefore also shows
    // that the input image is opened before the lower threshold is asked for: a program that asked
    // first would meet the end of its answers and report that instead.
    const std::string failure = "cannot open input image missing.pgm: No such file or directory\n";
    for (const stream_case &c : cases) {
        SCOPED_TRACE(c.what);
        run_options options;
        options.standard_output = c.standard_output;
        options.errors_into_output = c.errors_into_output;
        // Both runs share one set of options, and their order matters for the file case: the
        // transcript is read after both and compared with the successful text alone, so the
        // successful run has to be the later one.
        const program_run failed = run_program(PROGRAM, dir.path, "missing.pgm\n", options);
        const program_run succeeded =
            run_program(PROGRAM, dir.path, "in.pgm\n40\n100\nout.pgm\n", options);
        EXPECT_EQ(failed.status, 1);
        // /dev/null does not count as unwritable: it accepts the bytes, so the successful run
        // there must end with status 0 and a silent error stream. A closed descriptor fails with
        // EBADF and /dev/full with ENOSPC, which is where the two reasons expected below come
        // from.
        const bool unwritable = c.standard_output == "-" || c.standard_output == "/dev/full";
        // Status 1 here does not mean that the image is missing. The line expected next says that
        // out.pgm was written and that the dialogue alone was lost.
        EXPECT_EQ(succeeded.status, unwritable ? 1 : 0);
        // A run whose dialogue nobody saw says so on the error stream; a successful one nothing.
        EXPECT_EQ(succeeded.errors,
                  unwritable ? ERROR_PREFIX +
                                   "output image out.pgm written, but standard output could not be "
                                   "written: " +
                                   (c.standard_output == "-" ? "Bad file descriptor"
                                                             : "No space left on device") +
                                   "\n"
                             : "");
        // With one pipe for both streams the line must appear once, in its transcript form without
        // ERROR_PREFIX. Comparing the whole output catches a second, prefixed copy, which would
        // land in this same pipe.
        if (c.errors_into_output) {
            EXPECT_EQ(failed.output, failure_after(1, failure));
            EXPECT_EQ(failed.errors, "");
            EXPECT_EQ(succeeded.output, successful_run("out.pgm"));
        } else {
            // This holds for a separate pipe too, where the transcript is readable: the error
            // stream gets its own prefixed copy whenever it is not the same file as standard
            // output.
            EXPECT_EQ(failed.errors, ERROR_PREFIX + failure);
        }
        // Only the file case leaves a transcript to read back from disk. An exact match also shows
        // that no text from the failed run, and no error line, is mixed into it.
        if (c.standard_output == dir.file("transcript")) {
            EXPECT_EQ(read_file(dir.file("transcript")), successful_run("out.pgm"));
        }
    }
}

// A failure reaches a person exactly once, however standard output fails: on /dev/full or on
// a pipe whose reader has gone, the line goes to the error stream once; with standard output
// and standard error on one file it is written there once, whether standard output can write
// to it (2>&1) or not (a descriptor of the file opened for reading alone, 1<log 2>>log). So for
// a failed run and for a run whose dialogue could not be written.
TEST(Program, FailureReachesAPersonOnceWhereStandardOutputFails) {
    // The two ONE_FILE layouts differ in one point: both streams name the same file, but in
    // ONE_FILE_READ_ONLY standard output cannot write to it. Finding that the streams share a file
    // is therefore not enough to conclude that the line has already been delivered.
    enum streams { FULL_DEVICE, CLOSED_PIPE, ONE_FILE, ONE_FILE_READ_ONLY };
    struct stream_case {
        const char *what;
        streams layout;
    };
    const stream_case cases[] = {
        {"standard output on /dev/full", FULL_DEVICE},
        {"standard output on a pipe without a reader", CLOSED_PIPE},
        {"both on one file (>log 2>&1)", ONE_FILE},
        {"both on one file, standard output read-only (1<log 2>>log)", ONE_FILE_READ_ONLY},
    };
    // An empty line marks the run that succeeds apart from its dialogue. Its expected text depends
    // on how standard output fails, so it is put together inside the loop from the layout's
    // reason.
    struct run_case {
        const char *what;
        std::string answers;
        std::string line;  // the failure line
    };
    const run_case runs[] = {
        {"a failed run", "missing.pgm\n",
         "cannot open input image missing.pgm: No such file or directory\n"},
        {"a run whose dialogue was not seen", "in.pgm\n40\n100\nout.pgm\n", ""},
    };
    scratch_directory dir;
    // The answers and the log live outside the directory the program runs in, so they cannot be
    // confused with files that it makes or opens by relative name.
    scratch_directory around;
    write_file(dir.file("in.pgm"), small_greymap());
    for (const stream_case &c : cases) {
        for (const run_case &r : runs) {
            SCOPED_TRACE(std::string(c.what) + ", " + r.what);
            const bool unwritable = c.layout != ONE_FILE;
            // The reasons are the texts of ENOSPC, EPIPE and EBADF. "Broken pipe" can be reported
            // only if SIGPIPE does not end the program at the failed write. ONE_FILE also falls
            // through to the last text, but no check uses it: its failed run has a line of its
            // own, and its successful run is compared with the plain transcript.
            const std::string reason = c.layout == FULL_DEVICE   ? "No space left on device"
                                       : c.layout == CLOSED_PIPE ? "Broken pipe"
                                                                 : "Bad file descriptor";
            const std::string line =
                !r.line.empty() ? r.line
                                : "output image out.pgm written, but standard output could not "
                                  "be written: " +
                                      reason + "\n";
            write_file(around.file("answers"), r.answers);
            const std::string log = around.file("log");
            // The log is opened below with neither O_CREAT nor O_TRUNC, so it has to exist and be
            // empty before each run. Text left from the run before would look like a line reported
            // twice.
            write_file(log, "");
            const int input = open(around.file("answers").c_str(), O_RDONLY);
            int output = -1;
            int errors = -1;
            if (c.layout == FULL_DEVICE) {
                output = open("/dev/full", O_WRONLY);
                errors = open(log.c_str(), O_WRONLY);
            } else if (c.layout == CLOSED_PIPE) {
                int ends[2];
                ASSERT_EQ(pipe(ends), 0);
                // The reading end must be gone before the program starts. While the test still
                // held it, the writes would go into the pipe's buffer and succeed, and the case
                // would no longer be one of a failing standard output.
                close(ends[0]);
                output = ends[1];
                errors = open(log.c_str(), O_WRONLY);
            } else if (c.layout == ONE_FILE) {
                output = open(log.c_str(), O_WRONLY);
                // dup makes both descriptors share one open file and so one offset, as 2>&1 does
                // in a shell. With a second open, each stream would start at offset 0 and could
                // write over the other's text.
                errors = dup(output);
            } else {
                // The descriptor is valid but open for reading alone, so a write to it fails with
                // EBADF just as on a closed one. Standard error reaches the same file through its
                // own open file, in append mode as with 2>>.
                output = open(log.c_str(), O_RDONLY);
                errors = open(log.c_str(), O_WRONLY | O_APPEND);
            }
            // A descriptor of -1 would quietly turn the case into another one, such as a closed
            // stream, so a failed open stops the test here.
            ASSERT_TRUE(input >= 0 && output >= 0 && errors >= 0);
            // The empty argument list makes the program hold its dialogue instead of answering
            // --help or refusing an argument. The test's own copies of the descriptors are closed
            // straight after, since the child has its own.
            const pid_t child = start_with_streams({}, dir.path, input, output, errors);
            close(input);
            close(output);
            close(errors);
            // The condition covers both operands of ||, so 0 is expected for one of the eight
            // combinations: the run with good answers on ONE_FILE. A failed run ends with 1
            // wherever its line goes, and so does a good run whose dialogue was lost.
            EXPECT_EQ(exit_status(child), unwritable || !r.line.empty() ? 1 : 0);
            const std::string logged = read_file(log);
            // The whole log is compared, so a missing line and a repeated one both fail. Where
            // standard output cannot write, the log holds the prefixed line and nothing of the
            // dialogue. In the last branch below, the line stands in the transcript without its
            // prefix, and no prefixed copy may follow.
            if (unwritable) {
                EXPECT_EQ(logged, ERROR_PREFIX + line);
            } else if (r.line.empty()) {
                EXPECT_EQ(logged, successful_run("out.pgm"));
            } else {
                EXPECT_EQ(logged, failure_after(1, line));
            }
            // The directory outlives both loops, so the image is cleared for the next run. The
            // result of remove is ignored because the runs with a missing input make no image.
            std::remove(dir.file("out.pgm").c_str());
        }
    }
}

// Each case runs in a fresh directory where out.pgm already holds other bytes. The same message is
// then expected in two places, after the open prompt in the transcript and behind ERROR_PREFIX on
// the error stream, while out.pgm must keep its bytes.
TEST(Program, FailuresReportOneLineExitOneAndLeaveTheOutputAlone) {
    const std::string image = small_greymap();
    // One byte more than the 4095 that a name may have. The number on the next line is likewise
    // one over its limit: a 1 and 79 zeros make 80 characters where 79 are allowed.
    const std::string long_name(4096, 'n');
    const std::string long_number = "1" + std::string(79, '0');
    // Empty input_bytes means that in.pgm is not created at all, which is why the empty-file case
    // names empty.pgm instead. prompts tells how far the dialogue got: 1 for a fault in the input
    // image or its name, 2 and 3 for the lower and upper threshold, 4 for the output name.
    struct failure_case {
        const char *what;
        std::string input_bytes;  // written to in.pgm unless empty
        std::string answers;
        int prompts;  // prompts shown before the failure
        std::string message;
    };
    // Some sizes sit right at a limit. 4294967296 squared is 2^64, too large for a 64-bit count,
    // while 1000000000 squared is 10^18, which fits, so that image is refused for holding 20 bytes
    // of it. The two-byte samples 01 2c and 01 2d are 300 and 301 against a maximum of 300, so
    // sample 2 is named. The PAM raster needs 2 samples of 2 bytes and has 3 bytes. Strings with
    // NUL bytes inside need an explicit length or a count, since a plain literal would end at the
    // first NUL.
    const failure_case cases[] = {
        {"missing input", "", "none.pgm\n1\n2\nout.pgm\n", 1,
         "cannot open input image none.pgm: No such file or directory\n"},
        {"input is a directory", "", ".\n1\n2\nout.pgm\n", 1,
         "cannot open input image .: Is a directory\n"},
        {"empty file", "", "empty.pgm\n1\n2\nout.pgm\n", 1,
         "input image empty.pgm is not a raw greymap: the file is empty\n"},
        {"a text file", "Notes\n\nThe thresholds were 40 and 100.\n", "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: it holds text, not a greymap\n"},
        {"header ends in comments", "P5\n# a\n# b\n", "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: the header ends early\n"},
        {"no maximum grey line", "P5\n5 3\n", "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: the header ends early\n"},
        {"no size", "P5\nfive three\n255\n", "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: the size line holds no width and height\n"},
        {"negative size", "P5\n5 -3\n255\n", "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: the width or height is negative\n"},
        {"beyond a long", "P5\n99999999999999999999 1\n255\n", "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: the image is too large\n"},
        {"byte count overflows", "P5\n4294967296 4294967296\n255\n", "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: the image is too large\n"},
        {"short pixel data", greymap("5 3", SMALL_PIXELS.substr(0, 10)), "in.pgm\n1\n2\nout.pgm\n",
         1, "input image in.pgm is truncated: it holds 10 of the 15 pixel bytes\n"},
        {"hostile size", greymap("1000000000 1000000000", std::string(20, 'x')),
         "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is truncated: it holds 20 of the 1000000000000000000 pixel "
         "bytes\n"},
        {"a plain bitmap", "P1\n2 1\n1 0\n", "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: it holds a plain bitmap (P1), not a greymap\n"},
        {"a raw bitmap", "P4\n2 1\n\x80", "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: it holds a raw bitmap (P4), not a greymap\n"},
        {"a plain pixmap", "P3\n1 1\n255\n1 2 3\n", "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: it holds a plain colour pixmap (P3), not a "
         "greymap; ppmtopgm makes one\n"},
        {"a raw pixmap", "P6\n1 1\n255\nabc", "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: it holds a raw colour pixmap (P6), not a "
         "greymap; ppmtopgm makes one\n"},
        {"a colour PAM image",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nabc",
         "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: it holds a PAM image of tuple type RGB, not a "
         "greymap; pamtopnm | ppmtopgm makes one\n"},
        {"a PAM image of a tuple type with control characters",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE \x1b]0;x\x07\\\nENDHDR\nx",
         "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: it holds a PAM image of tuple type "
         "\\x1b]0;x\\x07\\\\, not a greymap\n"},
        {"a PAM image of depth 2", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\nab",
         "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: it holds a PAM image of depth 2, not a "
         "greymap\n"},
        {"a PAM header without a depth", "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\nx",
         "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: the PAM header has no DEPTH line\n"},
        {"a PAM sample above the maximum",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01\x02",
         "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is a broken raw greymap: sample 2 is above the maximum 1\n"},
        {"a short 16-bit PAM raster",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\nENDHDR\nabc",
         "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is truncated: it holds 3 of the 4 pixel bytes\n"},
        {"a colour float map", "PF\n1 1\n-1.0\nabcdefghijkl", "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: it holds a colour float map (PF), not a "
         "greymap\n"},
        {"a grey float map", "Pf\n1 1\n-1.0\nabcd", "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: it holds a grey float map (Pf), not a "
         "greymap\n"},
        {"the maximum 0", "P5\n5 3\n0\n" + SMALL_PIXELS, "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: the maximum grey value is not from 1 to "
         "65535\n"},
        {"the maximum 65536", "P2\n5 3\n65536\n" + plain_samples(" "), "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: the maximum grey value is not from 1 to "
         "65535\n"},
        {"short two-byte samples", "P5\n5 3\n1000\n" + word_samples().substr(0, 29),
         "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is truncated: it holds 29 of the 30 pixel bytes\n"},
        {"too few plain samples", "P2\n5 3\n255\n" + plain_samples(" ").substr(0, 26),
         "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is truncated: it holds 9 of the 15 samples\n"},
        {"a plain sample above the maximum", "P2\n5 3\n100\n" + plain_samples(" "),
         "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is a broken plain greymap: sample 1 is above the maximum 100\n"},
        {"a plain header before bytes", "P2\n5 3\n255\n" + SMALL_PIXELS, "in.pgm\n1\n2\nout.pgm\n",
         1, "input image in.pgm is a broken plain greymap: sample 1 is not a decimal number\n"},
        {"a raw sample above the maximum", "P5\n5 3\n199\n" + SMALL_PIXELS,
         "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is a broken raw greymap: sample 1 is above the maximum 199\n"},
        {"a raw two-byte sample above the maximum",
         std::string("P5\n2 1\n300\n\x01\x2c\x01\x2d", 15), "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is a broken raw greymap: sample 2 is above the maximum 300\n"},
        {"a raw pixmap with a comment after the magic", "P6#c\n1 1\n255\nabc",
         "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: it holds a raw colour pixmap (P6), not a "
         "greymap; ppmtopgm makes one\n"},
        {"a PNG image", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "in.pgm\n1\n2\nout.pgm\n",
         1,
         "input image in.pgm is not a raw greymap: it holds a PNG image, not a greymap; pngtopnm | "
         "ppmtopgm makes one\n"},
        {"lower threshold no number", image, "in.pgm\nforty\n2\nout.pgm\n", 2,
         "lower threshold: no number in the answer\n"},
        {"upper threshold empty", image, "in.pgm\n1\n\nout.pgm\n", 3,
         "upper threshold: no number in the answer\n"},
        {"no answers", image, "", 1, "the dialogue ended before all answers were given\n"},
        {"input ends before the output name", image, "in.pgm\n1\n2\n", 4,
         "the dialogue ended before all answers were given\n"},
        {"input name too long", image, long_name + "\n1\n2\nout.pgm\n", 1,
         "input image: answer longer than 4095 characters\n"},
        {"output name too long", image, "in.pgm\n1\n2\n" + long_name + "\n", 4,
         "output image: answer longer than 4095 characters\n"},
        {"threshold too long", image, "in.pgm\n" + long_number + "\n2\nout.pgm\n", 2,
         "lower threshold: answer longer than 79 characters\n"},
        {"a NUL byte in the input name", image,
         "in.pgm" + std::string(1, '\0') + "evil\n1\n2\nout.pgm\n", 1,
         "input image: answer holds a NUL byte\n"},
        {"a NUL byte in the output name", image,
         "in.pgm\n1\n2\nout.pgm" + std::string(1, '\0') + "evil\n", 4,
         "output image: answer holds a NUL byte\n"},
        {"a NUL byte in a threshold", image, "in.pgm\n1\n2" + std::string(1, '\0') + "\nout.pgm\n",
         3, "upper threshold: answer holds a NUL byte\n"},
        {"the header never ends", std::string(3 << 20, '\0'), "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: the header is longer than 1 MiB\n"},
        {"a header of 1 MiB and one byte", header_of_length((1L << 20) + 1) + SMALL_PIXELS,
         "in.pgm\n1\n2\nout.pgm\n", 1,
         "input image in.pgm is not a raw greymap: the header is longer than 1 MiB\n"},
        {"the header never ends, from a device", "", "/dev/zero\n1\n2\nout.pgm\n", 1,
         "input image /dev/zero is not a raw greymap: the header is longer than 1 MiB\n"},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        // The old bytes show whether a failing run touched the output. A program that opened or
        // truncated it before the input and the answers had proved good would leave something
        // other than "existing".
        write_file(dir.file("out.pgm"), "existing");
        write_file(dir.file("empty.pgm"), "");
        if (!c.input_bytes.empty()) {
            write_file(dir.file("in.pgm"), c.input_bytes);
        }
        // steady_clock does not jump when the system time is set, so the measured span is the real
        // length of the run.
        const auto start = std::chrono::steady_clock::now();
        const program_run run = run_program(PROGRAM, dir.path, c.answers, SMALL_ADDRESS_SPACE);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.status, 1);
        // The message begins a line of its own, after the prompt that stood open.
        EXPECT_EQ(run.output, failure_after(c.prompts, c.message));
        // The run has separate streams here, so the line is expected on both: once in the
        // transcript above and once more, prefixed, on standard error.
        EXPECT_EQ(run.errors, ERROR_PREFIX + c.message);
        EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
        // Inputs such as /dev/zero, which never ends, and a header claiming 10^18 pixels must be
        // given up early. A program that read to the end or worked through the claimed size first
        // would pass far beyond this bound.
        EXPECT_LT(seconds, 10.0) << "hostile input must fail at once";
    }
}

// A regular file whose size says it holds fewer pixel bytes than it does (it grows once it is
// measured, as files under /proc may say too little) is read through, then read again from
// its raster: when going back fails, after the file opened fine, the run says that the input
// cannot be read, not that it cannot be opened, and leaves the output alone.
TEST(InputFaults, FailureToReadAgainIsNamedAsReading) {
    // rule is the second line given to faulty_run. An empty rule leaves the growth alone in force,
    // and that case shows that growth by itself does no harm, so the other two failures come from
    // their own rule.
    struct reread_case {
        const char *what;
        const char *rule;     // besides the growth at the first look at the position
        const char *message;  // the failure line, or nullptr for success
    };
    const reread_case cases[] = {
        {"nothing fails", "", nullptr},
        {"going back fails", "fseek@in.pgm=EIO",
         "cannot read input image in.pgm: Input/output error\n"},
        {"the position is not known", "ftell@in.pgm#2=EBADF",
         "cannot read input image in.pgm: Bad file descriptor\n"},
    };
    const std::string input = noise_greymap(40, 30);
    const std::string answers = "in.pgm\n100\n180\nout.pgm\n";
    // The expected image comes from the same program run on the complete input with the same
    // answers. The growing file must give the same bytes as one that was whole from the start.
    const std::string expected = reference_result(PROGRAM, input, answers, "out.pgm");
    // The first bytes are in the file when it is measured, the rest come right after.
    const std::size_t measured = input.size() - 500;
    for (const reread_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), input.substr(0, measured));
        write_file(dir.file("rest"), input.substr(measured));
        write_file(dir.file("out.pgm"), "existing");
        // The first rule runs the cat command at the first ftell on in.pgm, which appends the
        // missing bytes just as the program measures the file. The case's own rule follows on a
        // new line: fseek failing with EIO, or the second ftell failing with EBADF, the first
        // being taken by the growth.
        faulty_run faults("ftell@in.pgm#1!cat rest >> in.pgm\n" + std::string(c.rule));
        const program_run ended = faults.run(dir.path, answers);
        // Without this check a run in which the first ftell never came would test an ordinary
        // short file, and its result would say nothing about reading again. It also shows that the
        // program left the input's bytes as they were.
        ASSERT_EQ(read_file(dir.file("in.pgm")), input) << "the input did not grow";
        // The success case has to leave the loop body here, because the lines below build strings
        // from message, which must not be a null pointer.
        if (c.message == nullptr) {
            EXPECT_EQ(ended.status, 0);
            EXPECT_EQ(ended.output, successful_run("out.pgm"));
            EXPECT_EQ(read_file(dir.file("out.pgm")), expected);
            continue;
        }
        EXPECT_EQ(ended.status, 1);
        // One prompt is expected although four answers are waiting: the second reading belongs to
        // loading the input and is over before the lower threshold is asked for.
        EXPECT_EQ(ended.output, failure_after(1, c.message));
        EXPECT_EQ(ended.errors, ERROR_PREFIX + c.message);
        EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
    }
}

// The input and the thresholds are good in each case, so the run gets through its four prompts and
// fails at the output alone. The transcript must end in the reason and not in the success line.
TEST(Program, OutputThatCannotBeWrittenIsReportedNotSuccess) {
    struct write_case {
        std::string name;
        std::string message;
    };
    // The names fail at different points. /dev/full can be opened and refuses the bytes only when
    // they are written, so that error has to be noticed after the opening. An empty name is
    // accepted as an answer and fails as a path, which leaves the gap before the colon in its
    // message. in.pgm/out.pgm uses a regular file as a directory.
    const write_case cases[] = {
        {"no/such/dir/out.pgm",
         "cannot write output image no/such/dir/out.pgm: No such file or directory\n"},
        {"/dev/full", "cannot write output image /dev/full: No space left on device\n"},
        {".", "cannot write output image .: Is a directory\n"},
        {"", "cannot write output image : No such file or directory\n"},
        {"in.pgm/out.pgm", "cannot write output image in.pgm/out.pgm: Not a directory\n"},
    };
    for (const write_case &c : cases) {
        SCOPED_TRACE(c.name);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), small_greymap());
        const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n40\n100\n" + c.name + "\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, failure_after(4, c.message));
        // Nothing is left behind: no temporary file, no empty output.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"in.pgm"});
    }
}
