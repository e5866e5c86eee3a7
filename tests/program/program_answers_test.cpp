// End-to-end: the answers and the command line of the built program: answers as stored in
// files, at their longest, from a pipe, and the arguments it takes or refuses.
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

// Runs the program with arguments in directory, standard input from the regular file
// input_path (its open file shared with the test, so that its offset shows what the program
// read), standard error on the file errors_path, beside directory, so that directory holds
// only what the program makes. Standard output is a pipe whose text is kept, or, when
// output_device is given, that device opened for writing (/dev/full).
argument_run run_with_arguments(const std::vector<std::string> &arguments,
                                const std::string &directory, const std::string &input_path,
                                const std::string &errors_path,
                                const std::string &output_device = "") {
    argument_run run;
    const int input = open(input_path.c_str(), O_RDONLY);
    const int errors = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int output[2] = {-1, -1};
    const bool set_up = output_device.empty()
                            ? pipe(output) == 0
                            : (output[1] = open(output_device.c_str(), O_WRONLY)) >= 0;
    if (input < 0 || errors < 0 || !set_up) {
        ADD_FAILURE() << "cannot set up the run";
        return run;
    }
    const pid_t child = start_with_streams(arguments, directory, input, output[1], errors);
    close(output[1]);
    if (output[0] >= 0) {
        run.output = read_all(output[0]);
        close(output[0]);
    }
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
// answers or writes anything: no banner, nothing read from standard input, no file made. The
// usage or the version that standard output cannot take ends with status 1.
TEST(Program, CommandLineGivesUsageOrVersionAndRefusesAllElse) {
    struct argument_case {
        const char *what;
        std::vector<std::string> arguments;
        int status;
        std::string output;  // "" for none; "usage" for the usage
        std::string errors;
        std::string device = "";  // standard output opened to it, if given, not a pipe
    };
    const std::string see_help = "; see double-threshold --help\n";
    const argument_case cases[] = {
        {"--help", {"--help"}, 0, "usage", ""},
        {"--version", {"--version"}, 0, "double-threshold 1.0.0\n", ""},
        // What cannot be written is no answer: a full device fails the run, with no word.
        {"--help into a full device", {"--help"}, 1, "", "", "/dev/full"},
        {"--version into a full device", {"--version"}, 1, "", "", "/dev/full"},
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
        const argument_run run = run_with_arguments(c.arguments, dir.path, around.file("answers"),
                                                    around.file("err"), c.device);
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
