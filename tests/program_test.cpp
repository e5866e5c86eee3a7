// End-to-end: the built program, answers on standard input, files in a scratch directory.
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
#include "run_program.h"
#include "skipping.h"
#include "transcript.h"

namespace {

const std::string PROGRAM = PROGRAM_PATH;

// The address space a run may use where hostile input must not cost memory. A sanitized
// program reserves its shadow memory up front, so there no limit is set.
#ifdef DT_SANITIZED
const long SMALL_ADDRESS_SPACE = 0;
#else
const long SMALL_ADDRESS_SPACE = 64L << 20;
#endif

// The memory a run holds beyond its data (the program, the C library's and the reader's
// buffers), in KB: more under a sanitizer.
#ifdef DT_SANITIZED
const long RUN_OVERHEAD_KB = 48 * 1024;
#else
const long RUN_OVERHEAD_KB = 16 * 1024;
#endif

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

// A failure reaches a person wherever the dialogue goes: the transcript on standard output
// stays as it is, and the failure line goes to standard error as well when standard output is
// another file (or cannot be written); with both streams on one pipe it comes once. A
// successful run writes nothing on standard error, but for a dialogue that nobody could see.
TEST(Program, FailureReachesTheErrorStreamWhereverTheDialogueGoes) {
    struct stream_case {
        const char *what;
        std::string standard_output;  // as run_options has it
        bool errors_into_output;
    };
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
    const std::string failure = "cannot open input image missing.pgm: No such file or directory\n";
    for (const stream_case &c : cases) {
        SCOPED_TRACE(c.what);
        run_options options;
        options.standard_output = c.standard_output;
        options.errors_into_output = c.errors_into_output;
        const program_run failed = run_program(PROGRAM, dir.path, "missing.pgm\n", options);
        const program_run succeeded =
            run_program(PROGRAM, dir.path, "in.pgm\n40\n100\nout.pgm\n", options);
        EXPECT_EQ(failed.status, 1);
        const bool unwritable = c.standard_output == "-" || c.standard_output == "/dev/full";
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
        if (c.errors_into_output) {
            EXPECT_EQ(failed.output, failure_after(1, failure));
            EXPECT_EQ(failed.errors, "");
            EXPECT_EQ(succeeded.output, successful_run("out.pgm"));
        } else {
            EXPECT_EQ(failed.errors, ERROR_PREFIX + failure);
        }
        if (c.standard_output == dir.file("transcript")) {
            EXPECT_EQ(read_file(dir.file("transcript")), successful_run("out.pgm"));
        }
    }
}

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

// SMALL_PIXELS as the samples of other layouts: decimal text, or two bytes each.
std::string plain_samples(const std::string &separator) {
    std::string text;
    for (unsigned char c : SMALL_PIXELS) {
        text += std::to_string(c) + separator;
    }
    return text;
}

std::string word_samples() {
    std::string words;
    for (unsigned char c : SMALL_PIXELS) {
        words += '\0';
        words += static_cast<char>(c);
    }
    return words;
}

// A header for the 5 x 3 image, made exactly length bytes long by a comment.
std::string header_of_length(long length) {
    const std::string end = "\n5 3\n255\n";
    return "P5\n#" + std::string(length - 4 - end.size(), 'x') + end;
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

// Answers as people store them: with DOS line ends, a byte-order mark, long paths, and no line
// end after the last.
TEST(Program, AnswersAsStoredInFiles) {
    scratch_directory dir;
    std::string deep = "d";
    while (deep.size() < 3000) {
        deep += "/" + std::string(200, 'd');
    }
    ASSERT_EQ(system(("mkdir -p " + dir.file(deep)).c_str()), 0);
    const std::string long_input = dir.file(deep + "/in.pgm");
    ASSERT_GT(long_input.size(), 3000u);
    write_file(long_input, small_greymap());
    write_file(dir.file("in.pgm"), small_greymap());
    struct answers_case {
        const char *what;
        std::string answers;
        std::string input;
        std::string output;
        std::string shown = "";  // the output name as the success line shows it, if not as given
    };
    const answers_case cases[] = {
        {"DOS line ends", "in.pgm\r\n40\r\n100\r\nout.pgm\r\n", "in.pgm", "out.pgm"},
        {"control bytes in the output name, escaped in the success line alone",
         "in.pgm\n40\n100\nout\t\x01.pgm\n", "in.pgm", "out\t\x01.pgm", "out\\t\\x01.pgm"},
        {"a byte-order mark", "\xEF\xBB\xBFin.pgm\n40\n100\nout.pgm\n", "in.pgm", "out.pgm"},
        {"no line end after the last", "in.pgm\n40\n100\nout.pgm", "in.pgm", "out.pgm"},
        {"names longer than 79 bytes",
         long_input + "\n40\n100\n" + dir.file(deep + "/out.pgm") + "\n", long_input,
         dir.file(deep + "/out.pgm")},
    };
    for (const answers_case &c : cases) {
        SCOPED_TRACE(c.what);
        const program_run run = run_program(PROGRAM, dir.path, c.answers);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, successful_run(c.shown.empty() ? c.output : c.shown));
        const std::string out = c.output[0] == '/' ? c.output : dir.file(c.output);
        EXPECT_EQ(read_file(out),
                  result_header(c.input, " 40.00", "100.00", c.output, "5 3") + SMALL_RESULT);
        std::remove(out.c_str());
    }
}

// The longest answers, a threshold of 79 characters and a name of 4095 bytes, are taken; one
// byte more is refused, with either line end.
TEST(Program, AnswersAtTheLongestAreTakenAndOneByteMoreIsRefused) {
    scratch_directory dir;
    write_file(dir.file("in5.pgm"), small_greymap());
    std::string longest_name;
    for (int i = 0; i < 2044; i++) {
        longest_name += "./";
    }
    longest_name += "in5.pgm";
    ASSERT_EQ(longest_name.size(), 4095u);
    const std::string longer_name = "./" + longest_name.substr(0, 4086) + "/in5.pgm";
    ASSERT_EQ(longer_name.size(), 4096u);
    const std::string longest_number = std::string(77, '0') + "40";
    const std::string longer_number = "0" + longest_number;
    struct length_case {
        const char *what;
        std::string input;
        std::string t1;
        std::string ending;  // of the transcript
    };
    const length_case cases[] = {
        {"the longest name and number", longest_name, longest_number,
         "\noutput image out.pgm successfully written\n\n"},
        {"a name one byte longer", longer_name, longest_number,
         "input image:                      \ninput image: answer longer than 4095 characters\n"},
        {"a number one character longer", longest_name, longer_number,
         "lower threshold:                  \nlower threshold: answer longer than 79 "
         "characters\n"},
    };
    for (const length_case &c : cases) {
        for (const std::string line_end : {"\n", "\r\n"}) {
            SCOPED_TRACE(std::string(c.what) + (line_end.size() == 2 ? ", CR LF" : ", LF"));
            std::remove(dir.file("out.pgm").c_str());
            const program_run run = run_program(
                PROGRAM, dir.path,
                c.input + line_end + c.t1 + line_end + "100" + line_end + "out.pgm" + line_end);
            const bool taken = c.ending[0] == '\n';
            EXPECT_EQ(run.status, taken ? 0 : 1);
            ASSERT_GE(run.output.size(), c.ending.size());
            EXPECT_EQ(run.output.substr(run.output.size() - c.ending.size()), c.ending);
            EXPECT_EQ(file_exists(dir.file("out.pgm")), taken);
            if (taken) {
                EXPECT_EQ(read_file(dir.file("out.pgm")),
                          result_header(longest_name, " 40.00", "100.00", "out.pgm", "5 3") +
                              SMALL_RESULT);
            }
        }
    }
}

namespace {

// What a run with arguments left: its streams and status, and how far it read standard input.
struct argument_run {
    std::string output;
    std::string errors;
    int status = -1;
    off_t input_read = -1;  // the offset of standard input after the run: 0 when nothing was read
};

// Reads descriptor to its end.
std::string read_all(int descriptor) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(descriptor, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// Starts the program with arguments in directory, its standard streams on the descriptors
// given; ended by SIGALRM after 30 seconds, so that a hang ends the reads of its output.
pid_t start_with_streams(const std::vector<std::string> &arguments, const std::string &directory,
                         int input, int output, int errors) {
    std::vector<char *> argv = {const_cast<char *>(PROGRAM.c_str())};
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(input, 0);
        dup2(output, 1);
        dup2(errors, 2);
        if (chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        reset_child();
        alarm(30);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// The exit status of child, waited for at most 30 seconds; -1 when it did not exit.
int exit_status(pid_t child) {
    const int status = wait_for_child(child, 30);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the program with arguments in directory, standard input from the regular file
// input_path (its open file shared with the test, so that its offset shows what the program
// read), standard error on the file errors_path, beside directory, so that directory holds
// only what the program makes.
argument_run run_with_arguments(const std::vector<std::string> &arguments,
                                const std::string &directory, const std::string &input_path,
                                const std::string &errors_path) {
    argument_run run;
    const int input = open(input_path.c_str(), O_RDONLY);
    const int errors = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int output[2];
    if (input < 0 || errors < 0 || pipe(output) != 0) {
        ADD_FAILURE() << "cannot set up the run";
        return run;
    }
    const pid_t child = start_with_streams(arguments, directory, input, output[1], errors);
    close(output[1]);
    run.output = read_all(output[0]);
    close(output[0]);
    run.status = exit_status(child);
    run.input_read = lseek(input, 0, SEEK_CUR);
    close(input);
    close(errors);
    run.errors = read_file(errors_path);
    return run;
}

}  // namespace

// The command line asks only for the usage or the version; anything else is refused with one
// line on standard error that points to --help and status 2, before the program reads its
// answers or writes anything: no banner, nothing read from standard input, no file made.
TEST(Program, CommandLineGivesUsageOrVersionAndRefusesAllElse) {
    struct argument_case {
        const char *what;
        std::vector<std::string> arguments;
        int status;
        std::string output;  // "" for none; "usage" for the usage
        std::string errors;
    };
    const std::string see_help = "; see double-threshold --help\n";
    const argument_case cases[] = {
        {"--help", {"--help"}, 0, "usage", ""},
        {"--version", {"--version"}, 0, "double-threshold 1.0.0\n", ""},
        {"unknown option",
         {"--verbose"},
         2,
         "",
         ERROR_PREFIX + "unknown argument '--verbose'" + see_help},
        {"a short option", {"-h"}, 2, "", ERROR_PREFIX + "unknown argument '-h'" + see_help},
        {"a plain word", {"in.pgm"}, 2, "", ERROR_PREFIX + "unknown argument 'in.pgm'" + see_help},
        {"the answers as arguments",
         {"in.pgm", "100", "180", "out.pgm"},
         2,
         "",
         ERROR_PREFIX + "unknown argument 'in.pgm'" + see_help},
        {"a word beside --help",
         {"--help", "out.pgm"},
         2,
         "",
         ERROR_PREFIX + "unknown argument 'out.pgm'" + see_help},
        {"--help twice",
         {"--help", "--help"},
         2,
         "",
         ERROR_PREFIX + "takes one argument at most, not 2" + see_help},
        {"--help and --version",
         {"--version", "--help"},
         2,
         "",
         ERROR_PREFIX + "takes one argument at most, not 2" + see_help},
        {"an empty argument", {""}, 2, "", ERROR_PREFIX + "unknown argument ''" + see_help},
        {"control bytes",
         {"a\nb\x1b[2J"},
         2,
         "",
         ERROR_PREFIX + "unknown argument 'a\\nb\\x1b[2J'" + see_help},
    };
    scratch_directory around;
    // Answers that would make a whole run, if they were read.
    write_file(around.file("answers"), "in.pgm\n40\n100\nout.pgm\n");
    for (const argument_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        const argument_run run =
            run_with_arguments(c.arguments, dir.path, around.file("answers"), around.file("err"));
        EXPECT_EQ(run.status, c.status);
        if (c.output == "usage") {
            // The four answers in their order, how to give them from a script, the manual.
            const std::vector<std::string> named = {
                "input image:",
                "lower threshold:",
                "upper threshold:",
                "output image:",
                "printf '%s\\n' in.pgm 100 180 out.pgm | double-threshold\n",
                "--version",
                "man double-threshold",
                "doc/double-threshold.1",
            };
            std::size_t at = 0;
            for (const std::string &piece : named) {
                const std::size_t found = run.output.find(piece, at);
                EXPECT_NE(found, std::string::npos) << "usage lacks, in its place: " << piece;
                at = found == std::string::npos ? at : found;
            }
            EXPECT_EQ(run.output.rfind("usage: double-threshold [--help | --version]\n", 0), 0u)
                << run.output;
            EXPECT_EQ(run.output.find("DOUBLE THRESHOLDING"), std::string::npos);
        } else {
            EXPECT_EQ(run.output, c.output);
        }
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(run.input_read, 0) << "standard input was read";
        EXPECT_TRUE(dir.names().empty());
    }
}

// A failure reaches a person exactly once, however standard output fails: on /dev/full or on
// a pipe whose reader has gone, the line goes to the error stream once; with standard output
// and standard error on one file it is written there once, whether standard output can write
// to it (2>&1) or not (a descriptor of the file opened for reading alone, 1<log 2>>log). So for
// a failed run and for a run whose dialogue could not be written.
TEST(Program, FailureReachesAPersonOnceWhereStandardOutputFails) {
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
    scratch_directory around;
    write_file(dir.file("in.pgm"), small_greymap());
    for (const stream_case &c : cases) {
        for (const run_case &r : runs) {
            SCOPED_TRACE(std::string(c.what) + ", " + r.what);
            const bool unwritable = c.layout != ONE_FILE;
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
                close(ends[0]);
                output = ends[1];
                errors = open(log.c_str(), O_WRONLY);
            } else if (c.layout == ONE_FILE) {
                output = open(log.c_str(), O_WRONLY);
                errors = dup(output);
            } else {
                output = open(log.c_str(), O_RDONLY);
                errors = open(log.c_str(), O_WRONLY | O_APPEND);
            }
            ASSERT_TRUE(input >= 0 && output >= 0 && errors >= 0);
            const pid_t child = start_with_streams({}, dir.path, input, output, errors);
            close(input);
            close(output);
            close(errors);
            EXPECT_EQ(exit_status(child), unwritable || !r.line.empty() ? 1 : 0);
            const std::string logged = read_file(log);
            if (unwritable) {
                EXPECT_EQ(logged, ERROR_PREFIX + line);
            } else if (r.line.empty()) {
                EXPECT_EQ(logged, successful_run("out.pgm"));
            } else {
                EXPECT_EQ(logged, failure_after(1, line));
            }
            std::remove(dir.file("out.pgm").c_str());
        }
    }
}

// From a pipe a name is bytes as given: a leading '~' names a directory called "~", not home.
TEST(Program, NamesFromAPipeAreNotExpanded) {
    scratch_directory dir;
    scratch_directory home;
    ASSERT_EQ(mkdir(dir.file("~").c_str(), 0700), 0);
    write_file(dir.file("~/in.pgm"), small_greymap());
    write_file(home.file("in.pgm"), greymap("1 1", "x"));
    run_options options;
    options.environment_given = true;
    options.environment = {"HOME=" + home.path};
    const program_run run =
        run_program(PROGRAM, dir.path, "~/in.pgm\n40\n100\n~/out.pgm\n", options);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(read_file(dir.file("~/out.pgm")),
              result_header("~/in.pgm", " 40.00", "100.00", "~/out.pgm", "5 3") + SMALL_RESULT);
    EXPECT_EQ(home.names(), std::vector<std::string>{"in.pgm"});
}

// Answers that end early from a pipe: the prompt stands open, so a line end comes first.
TEST(Program, FailureAfterAnOpenPromptBeginsItsOwnLine) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), small_greymap());
    const std::string ended = "the dialogue ended before all answers were given\n";
    const struct {
        std::string answers;
        std::string ending;
    } cases[] = {
        {"", "*******************************************\n\ninput image:                      \n"},
        {"in.pgm\n", "input image:                      lower threshold:                  \n"},
        {"in.pgm\n1\n", "lower threshold:                  upper threshold:                  \n"},
        {"in.pgm\n1\n2\n",
         "upper threshold:                  output image:                     \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answers);
        const program_run run = run_program(PROGRAM, dir.path, c.answers);
        EXPECT_EQ(run.status, 1);
        const std::string expected = c.ending + ended;
        ASSERT_GE(run.output.size(), expected.size());
        EXPECT_EQ(run.output.substr(run.output.size() - expected.size()), expected);
    }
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

TEST(Program, FailuresReportOneLineExitOneAndLeaveTheOutputAlone) {
    const std::string image = small_greymap();
    const std::string long_name(4096, 'n');
    const std::string long_number = "1" + std::string(79, '0');
    struct failure_case {
        const char *what;
        std::string input_bytes;  // written to in.pgm unless empty
        std::string answers;
        int prompts;  // prompts shown before the failure
        std::string message;
    };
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
        write_file(dir.file("out.pgm"), "existing");
        write_file(dir.file("empty.pgm"), "");
        if (!c.input_bytes.empty()) {
            write_file(dir.file("in.pgm"), c.input_bytes);
        }
        const auto start = std::chrono::steady_clock::now();
        const program_run run = run_program(PROGRAM, dir.path, c.answers, SMALL_ADDRESS_SPACE);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.status, 1);
        // The message begins a line of its own, after the prompt that stood open.
        EXPECT_EQ(run.output, failure_after(c.prompts, c.message));
        EXPECT_EQ(run.errors, ERROR_PREFIX + c.message);
        EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
        EXPECT_LT(seconds, 10.0) << "hostile input must fail at once";
    }
}

TEST(Program, OutputThatCannotBeWrittenIsReportedNotSuccess) {
    struct write_case {
        std::string name;
        std::string message;
    };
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
#endif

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
#ifdef DT_SANITIZED
    GTEST_SKIP() << "a sanitized program reserves more address space than any limit leaves";
#endif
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
