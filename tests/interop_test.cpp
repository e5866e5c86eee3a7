// Other tools' greymaps both ways: inputs made by netpbm and ImageMagick, outputs read by them.
// Skipped where the tools are not installed (.ci/run installs them).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "messages.h"
#include "run_program.h"

namespace {

const std::string PROGRAM = PROGRAM_PATH;

struct shell_result {
    std::string output;
    int status = -1;
};

// Runs a shell command in directory; returns its standard output and exit status.
shell_result shell(const std::string &directory, const std::string &command) {
    shell_result result;
    std::FILE *pipe = popen(("cd '" + directory + "' && " + command).c_str(), "r");
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, got);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool have(const std::string &tool) {
    return shell("/", "command -v " + tool + " > /dev/null").status == 0;
}

// The pixel values of a greymap, as netpbm's plain form lists them.
std::vector<int> plain_values(const std::string &directory, const std::string &file) {
    const shell_result plain = shell(directory, "pnmnoraw " + file);
    std::istringstream in(plain.output);
    std::string magic;
    int width, height, maximum;
    in >> magic >> width >> height >> maximum;
    std::vector<int> values(static_cast<std::size_t>(width) * height);
    for (int &v : values) {
        in >> v;
    }
    return values;
}

#define REQUIRE_TOOLS(...)                               \
    for (const char *tool : {__VA_ARGS__}) {             \
        if (!have(tool)) {                               \
            GTEST_SKIP() << tool << " is not installed"; \
        }                                                \
    }

}  // namespace

// Every input below is a ramp: its candidates form one band that holds the seeds, so the right
// result is 255 exactly where a pixel is above t1 (and 0 everywhere without seeds).
TEST(Interop, ReadsGreymapsMadeByNetpbmAndImageMagick) {
    REQUIRE_TOOLS("pgmramp", "pnmnoraw", "pnmtopnm", "convert");
    struct made_case {
        const char *tool;
        std::string command;  // writes in.pgm
    };
    const made_case cases[] = {
        {"pgmramp", "pgmramp -lr 40 12 > in.pgm"},
        {"pgmramp, ellipse", "pgmramp -ellipse 33 21 > in.pgm"},
        {"netpbm plain and back", "pgmramp -tb 7 30 | pnmnoraw | pnmtopnm > in.pgm"},
        {"ImageMagick", "convert -size 24x18 gradient: -depth 8 pgm:in.pgm"},
        {"ImageMagick with a comment",
         "convert -size 24x18 gradient: -depth 8 -set comment 'made by convert' pgm:in.pgm"},
    };
    for (const made_case &c : cases) {
        for (const int t1 : {100, 40}) {
            const int t2 = t1 == 100 ? 200 : 255;
            SCOPED_TRACE(std::string(c.tool) + " t1 " + std::to_string(t1));
            scratch_directory dir;
            ASSERT_EQ(shell(dir.path, c.command).status, 0);
            const program_run run = run_program(
                PROGRAM, dir.path,
                "in.pgm\n" + std::to_string(t1) + "\n" + std::to_string(t2) + "\nout.pgm\n");
            ASSERT_EQ(run.status, 0) << run.output;
            const std::vector<int> input = plain_values(dir.path, "in.pgm");
            const std::vector<int> output = plain_values(dir.path, "out.pgm");
            ASSERT_EQ(output.size(), input.size());
            bool any_seed = false;
            for (int v : input) {
                any_seed |= v > t2;
            }
            for (std::size_t i = 0; i < input.size(); i++) {
                EXPECT_EQ(output[i], any_seed && input[i] > t1 ? 255 : 0) << "pixel " << i;
            }
        }
    }
}

TEST(Interop, NetpbmAndImageMagickReadEveryOutput) {
    REQUIRE_TOOLS("pgmramp", "pamfile", "identify", "convert");
    scratch_directory dir;
    ASSERT_EQ(shell(dir.path, "pgmramp -lr 40 12 > in.pgm").status, 0);
    const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n100\n200\nout put.pgm\n");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(shell(dir.path, "pamfile 'out put.pgm'").output,
              "out put.pgm:\tPGM raw, 40 by 12  maxval 255\n");
    EXPECT_EQ(shell(dir.path, "identify -format '%m %w %h %z' 'out put.pgm'").output,
              "PGM 40 12 8");
    // The pixels as ImageMagick decodes them, against the ramp's columns above 100.
    const std::string pixels = shell(dir.path, "convert 'out put.pgm' -depth 8 gray:-").output;
    ASSERT_EQ(pixels.size(), 40u * 12u);
    const std::vector<int> ramp = plain_values(dir.path, "in.pgm");
    for (std::size_t i = 0; i < pixels.size(); i++) {
        EXPECT_EQ(static_cast<unsigned char>(pixels[i]), ramp[i] > 100 ? 255 : 0);
    }
}

TEST(Interop, ZeroByZeroOutputIsRefusedByBothToolsForItsSizeAlone) {
    REQUIRE_TOOLS("pamfile", "identify");
    scratch_directory dir;
    write_file(dir.file("in.pgm"), "P5\n0 0\n255\n");
    ASSERT_EQ(run_program(PROGRAM, dir.path, "in.pgm\n1\n2\nout.pgm\n").status, 0);
    // Neither accepts an image without pixels; what they object to is the size.
    const shell_result pamfile = shell(dir.path, "pamfile out.pgm 2>&1");
    EXPECT_NE(pamfile.status, 0);
    EXPECT_NE(pamfile.output.find("zero"), std::string::npos) << pamfile.output;
    const shell_result identify = shell(dir.path, "identify out.pgm 2>&1");
    EXPECT_NE(identify.status, 0);
    EXPECT_NE(identify.output.find("zero image size"), std::string::npos) << identify.output;
}

TEST(Interop, HeadersTheReaderDoesNotTakeGiveAClearError) {
    REQUIRE_TOOLS("pgmramp", "pamtopam");
    scratch_directory dir;
    // netpbm's PAM layout: "P7", then WIDTH, HEIGHT and more lines of their own.
    ASSERT_EQ(shell(dir.path, "pgmramp -lr 40 12 | pamtopam > in.pam").status, 0);
    write_file(dir.file("out.pgm"), "existing");
    const program_run run = run_program(PROGRAM, dir.path, "in.pam\n100\n200\nout.pgm\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, std::string("\n") + MSG_BANNER + MSG_PROMPT_INPUT +
                              "input image in.pam is not a raw greymap: the size line holds no "
                              "width and height\n");
    EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
}
