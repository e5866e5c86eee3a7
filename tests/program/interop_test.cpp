// Other tools' greymaps both ways: inputs made by netpbm and ImageMagick, outputs read by them.
// Skipped where the tools are not installed (.ci/run installs them).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "skipping.h"
#include "transcript.h"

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

#define REQUIRE_TOOLS(...)                                                                      \
    for (const char *tool : {__VA_ARGS__}) {                                                    \
        if (!have(tool)) {                                                                      \
            SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", std::string(tool) + " is not installed"); \
        }                                                                                       \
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

// A CR in a name would end its comment line early for netpbm and ImageMagick, which then take
// the rest of the name for the size: both names hold one, and every tool still reads the image.
TEST(Interop, NamesWithACarriageReturnStillGiveAGreymapEveryToolReads) {
    REQUIRE_TOOLS("pgmramp", "pnmfile", "pamfile", "identify", "convert");
    scratch_directory dir;
    ASSERT_EQ(shell(dir.path, "pgmramp -lr 40 12 > ramp.pgm").status, 0);
    write_file(dir.file("in\r7 7.pgm"), read_file(dir.file("ramp.pgm")));
    const program_run run =
        run_program(PROGRAM, dir.path, "in\r7 7.pgm\n100\n200\nout\r9 9\r255\n");
    ASSERT_EQ(run.status, 0) << run.output;
    // The tools are given a copy under a plain name: the shell need not quote a CR.
    const std::string result = read_file(dir.file("out\r9 9\r255"));
    write_file(dir.file("out.pgm"), result);
    EXPECT_NE(result.find("# input image:  in\\r7 7.pgm\n"), std::string::npos) << result;
    EXPECT_NE(result.find("# output image: out\\r9 9\\r255\n40 12 \n"), std::string::npos)
        << result;
    EXPECT_EQ(shell(dir.path, "pnmfile out.pgm").output,
              "out.pgm:\tPGM raw, 40 by 12  maxval 255\n");
    EXPECT_EQ(shell(dir.path, "pamfile out.pgm").output,
              "out.pgm:\tPGM raw, 40 by 12  maxval 255\n");
    EXPECT_EQ(shell(dir.path, "identify -format '%m %w %h %z' out.pgm").output, "PGM 40 12 8");
    const std::string pixels = shell(dir.path, "convert out.pgm -depth 8 gray:-").output;
    ASSERT_EQ(pixels.size(), 40u * 12u);
    const std::vector<int> ramp = plain_values(dir.path, "ramp.pgm");
    for (std::size_t i = 0; i < pixels.size(); i++) {
        EXPECT_EQ(static_cast<unsigned char>(pixels[i]), ramp[i] > 100 ? 255 : 0) << i;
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

namespace {

// Expects the file that command writes as in.img to be refused with the reason given, on the
// line after the first prompt, and an existing output to stay as it was.
void expect_refused_by_name(const std::string &command, const std::string &reason) {
    SCOPED_TRACE(command);
    scratch_directory dir;
    ASSERT_EQ(shell(dir.path, command).status, 0);
    write_file(dir.file("out.pgm"), "existing");
    const program_run run = run_program(PROGRAM, dir.path, "in.img\n100\n200\nout.pgm\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              failure_after(1, "input image in.img is not a raw greymap: " + reason + "\n"));
    EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
}

}  // namespace

// Files of other netpbm formats are refused, naming what they hold; where the refusal names a
// conversion, the greymap it makes of the file is read.
TEST(Interop, OtherNetpbmFormatsAreRefusedByName) {
    REQUIRE_TOOLS("pgmramp", "pamtopam", "ppmmake", "pbmmake", "pnmtoplainpnm", "pamstack",
                  "pamtopnm", "ppmtopgm");
    struct refusal_case {
        std::string command;  // writes in.img
        std::string reason;
        std::string convert;  // the conversion the reason names, from in.img to in.pgm
    };
    const std::string ramp = "pgmramp -lr 4 3 > grey.pgm && ppmmake rgb:20/80/c0 4 3 > colour.ppm";
    const std::string pam_advice = ", not a greymap; pamtopnm | ppmtopgm makes one";
    const refusal_case cases[] = {
        {"ppmmake red 4 3 | pamtopam > in.img",
         "it holds a PAM image of tuple type RGB" + pam_advice,
         "pamtopnm in.img | ppmtopgm > in.pgm"},
        {ramp + " && pamstack -tupletype RGB_ALPHA colour.ppm grey.pgm > in.img",
         "it holds a PAM image of tuple type RGB_ALPHA" + pam_advice,
         "pamtopnm in.img | ppmtopgm > in.pgm"},
        {ramp + " && pamstack -tupletype GRAYSCALE_ALPHA grey.pgm grey.pgm > in.img",
         "it holds a PAM image of tuple type GRAYSCALE_ALPHA" + pam_advice,
         "pamtopnm in.img | ppmtopgm > in.pgm"},
        {"pbmmake -gray 4 3 > bits.pbm && pamstack -tupletype BLACKANDWHITE_ALPHA bits.pbm "
         "bits.pbm > in.img",
         "it holds a PAM image of tuple type BLACKANDWHITE_ALPHA" + pam_advice,
         "pamtopnm in.img | ppmtopgm > in.pgm"},
        {ramp + " && pamstack grey.pgm grey.pgm grey.pgm > in.img",
         "it holds a PAM image of depth 3, not a greymap", ""},
        {ramp + " && pamstack -tupletype 'HEIGHT MAP' grey.pgm > in.img",
         "it holds a PAM image of tuple type HEIGHT MAP, not a greymap", ""},
        {"ppmmake red 4 3 > in.img",
         "it holds a raw colour pixmap (P6), not a greymap; ppmtopgm makes one",
         "ppmtopgm in.img > in.pgm"},
        {"ppmmake red 4 3 | pnmtoplainpnm > in.img",
         "it holds a plain colour pixmap (P3), not a greymap; ppmtopgm makes one",
         "ppmtopgm in.img > in.pgm"},
        {"pbmmake -gray 4 3 > in.img", "it holds a raw bitmap (P4), not a greymap", ""},
        {"pbmmake -gray 4 3 | pnmtoplainpnm > in.img",
         "it holds a plain bitmap (P1), not a greymap", ""},
    };
    for (const refusal_case &c : cases) {
        expect_refused_by_name(c.command, c.reason);
        if (c.convert.empty()) {
            continue;
        }
        SCOPED_TRACE(c.convert);
        scratch_directory dir;
        ASSERT_EQ(shell(dir.path, c.command + " && " + c.convert).status, 0);
        const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n1\n2\nout.pgm\n");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(plain_values(dir.path, "out.pgm").size(), 4u * 3u);
    }
}

// PAM greymaps as netpbm writes them are read as the same images as the P5 files that netpbm
// converts them to: the results of both, each read under one name, are the same bytes.
TEST(Interop, ReadsPamGreymapsMadeByNetpbmAsTheirP5Equivalents) {
    REQUIRE_TOOLS("pgmramp", "pbmmake", "pamtopam", "pamtopnm", "pamdepth", "pamchannel",
                  "pamfile");
    struct pam_case {
        const char *what;
        std::string make;     // writes in.pam
        std::string convert;  // writes in.pgm, the P5 of the same image
        const char *tuple_type;
        const char *t1;
        const char *t2;
    };
    const std::string to_p5 = "pamtopnm in.pam > in.pgm";
    const pam_case cases[] = {
        {"pamtopam", "pgmramp -lr 40 12 | pamtopam > in.pam", to_p5, "GRAYSCALE", "100", "200"},
        {"pamtopam, ellipse", "pgmramp -ellipse 33 21 | pamtopam > in.pam", to_p5, "GRAYSCALE",
         "90", "220"},
        {"16-bit", "pgmramp -lr 40 12 | pamdepth 65535 | pamtopam > in.pam", to_p5, "GRAYSCALE",
         "25000", "52000"},
        {"the maximum 1000", "pgmramp -tb 30 40 | pamdepth 1000 | pamtopam > in.pam", to_p5,
         "GRAYSCALE", "400", "800"},
        {"BLACKANDWHITE", "pbmmake -gray 9 7 | pamtopam > in.pam",
         "pamtopnm in.pam | pamdepth 1 > in.pgm", "BLACKANDWHITE", "0", "0.5"},
        {"no tuple type", "pgmramp -lr 40 12 | pamchannel 0 > in.pam",
         "pamtopnm -assume in.pam > in.pgm", "", "100", "200"},
        {"a comment", "pgmramp -lr 40 12 | pamtopam | sed '1a# made by hand' > in.pam", to_p5,
         "GRAYSCALE", "100", "200"},
    };
    for (const pam_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory pam_dir;
        scratch_directory pgm_dir;
        ASSERT_EQ(shell(pam_dir.path, c.make + " && " + c.convert).status, 0);
        const std::string described = shell(pam_dir.path, "pamfile in.pam").output;
        EXPECT_NE(described.find("PAM"), std::string::npos) << described;
        EXPECT_NE(described.find("Tuple type: " + std::string(c.tuple_type) + "\n"),
                  std::string::npos)
            << described;
        EXPECT_EQ(read_file(pam_dir.file("in.pgm")).substr(0, 2), "P5");
        write_file(pgm_dir.file("in.img"), read_file(pam_dir.file("in.pgm")));
        write_file(pam_dir.file("in.img"), read_file(pam_dir.file("in.pam")));
        const std::string answers = std::string("in.img\n") + c.t1 + "\n" + c.t2 + "\nout.pgm\n";
        const program_run from_pam = run_program(PROGRAM, pam_dir.path, answers);
        const program_run from_pgm = run_program(PROGRAM, pgm_dir.path, answers);
        ASSERT_EQ(from_pam.status, 0) << from_pam.output;
        ASSERT_EQ(from_pgm.status, 0) << from_pgm.output;
        const std::string result = read_file(pam_dir.file("out.pgm"));
        EXPECT_EQ(result, read_file(pgm_dir.file("out.pgm")));
        // Both values in the result: the thresholds cut through the image.
        const std::vector<int> values = plain_values(pam_dir.path, "out.pgm");
        EXPECT_NE(std::count(values.begin(), values.end(), 255), 0);
        EXPECT_NE(std::count(values.begin(), values.end(), 0), 0);
    }
}

namespace {

// Pillow and numpy come with Debian's python3 (python3-pil, python3-numpy).
const std::string PYTHON = "/usr/bin/python3";

// The samples of a plain greymap's text, as another tool printed them: width, height and
// maximum first, comments skipped.
std::vector<long> samples_of_text(const std::string &text) {
    std::istringstream in(text);
    std::string magic;
    in >> magic;
    std::vector<long> numbers;
    std::string word;
    while (in >> word) {
        if (word[0] == '#') {
            std::getline(in, word);
            continue;
        }
        numbers.push_back(std::stol(word));
    }
    return numbers;
}

// A 40 x 30 ramp made by a tool as in.pgm, and how its samples are learnt as the tool reads
// them.
struct made_ramp {
    const char *what;
    std::string make;       // writes in.pgm (and may print its samples)
    std::string reference;  // prints the samples as the tool reads them; empty: make does
};

// Makes the ramp in directory and expects the program's result on it, with t1 and t2 at 40 %
// and 80 % of its maximum, to be 255 exactly where a sample, as the tool reads it, is above
// t1; sets *maximum to the ramp's maximum (-1 where it was not read).
void expect_ramp_read_as_its_tool_does(const std::string &directory, const made_ramp &ramp,
                                       long *maximum) {
    *maximum = -1;
    const shell_result made = shell(directory, ramp.make);
    ASSERT_EQ(made.status, 0) << ramp.make;
    const std::vector<long> reference = samples_of_text(
        ramp.reference.empty() ? made.output : shell(directory, ramp.reference).output);
    ASSERT_EQ(reference.size(), 3u + 40 * 30) << ramp.reference;
    ASSERT_EQ(reference[0], 40);
    ASSERT_EQ(reference[1], 30);
    *maximum = reference[2];
    const long t1 = *maximum * 4 / 10;
    const long t2 = *maximum * 8 / 10;
    const program_run run =
        run_program(PROGRAM, directory,
                    "in.pgm\n" + std::to_string(t1) + "\n" + std::to_string(t2) + "\nout.pgm\n");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<int> output = plain_values(directory, "out.pgm");
    ASSERT_EQ(output.size(), 40u * 30u);
    int wrong = 0;
    for (std::size_t i = 0; i < output.size(); i++) {
        wrong += output[i] != (reference[3 + i] > t1 ? 255 : 0);
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace

// Greymaps as netpbm, ImageMagick, Pillow and numpy write them, 8-bit, 16-bit and plain, each
// checked against the samples that the tool itself reads from the file. All are ramps, so the
// right result is 255 exactly where a sample is above t1 (t1 and t2 are 40 % and 80 % of the
// maximum).
TEST(Interop, ReadsGreymapsOfEveryLayoutAsTheirToolsDo) {
    REQUIRE_TOOLS("pgmramp", "pnmnoraw", "pnmtoplainpnm", "convert");
    if (shell("/", PYTHON + " -c 'import PIL, numpy'").status != 0) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "python3 with Pillow and numpy is not installed");
    }
    const std::string magick_says = "convert in.pgm -compress none pgm:-";
    const std::string pillow_says =
        PYTHON +
        " -c \"from PIL import Image; im = Image.open('in.pgm'); "
        "print('P2', *im.size, 65535 if im.mode != 'L' else 255, *im.getdata())\"";
    const std::string numpy_ramp =
        PYTHON +
        " -c \"import numpy as np; import sys; "
        "a = (np.arange(30 * 40).reshape(30, 40) * MAX // 1199).astype(TYPE); "
        "open('in.pgm', 'wb').write(HEADER + a.tobytes()); "
        "print('P2 40 30', MAX, *a.ravel())\"";
    auto numpy = [&](const std::string &header, long maximum, const std::string &type) {
        std::string command = numpy_ramp;
        for (const auto &[key, value] : {std::pair<std::string, std::string>{"HEADER", header},
                                         {"MAX", std::to_string(maximum)},
                                         {"TYPE", type}}) {
            for (std::size_t at; (at = command.find(key)) != std::string::npos;) {
                command.replace(at, key.size(), value);
            }
        }
        return command;
    };
    const std::string by_hand =
        "printf 'HEADER' > in.pgm && pgmramp -lr 40 30 | tail -c 1200 >> in.pgm";
    auto hand = [&](const std::string &header) {
        return by_hand.substr(0, 8) + header + by_hand.substr(14);
    };
    const made_ramp cases[] = {
        {"pgmramp -maxval 65535", "pgmramp -maxval 65535 -lr 40 30 > in.pgm", "pnmnoraw in.pgm"},
        {"pgmramp -maxval 1000", "pgmramp -maxval 1000 -tb 40 30 > in.pgm", "pnmnoraw in.pgm"},
        {"pnmtoplainpnm", "pgmramp -lr 40 30 | pnmtoplainpnm > in.pgm", "pnmnoraw in.pgm"},
        {"pnmtoplainpnm, 16-bit", "pgmramp -maxval 65535 -tb 40 30 | pnmtoplainpnm > in.pgm",
         "pnmnoraw in.pgm"},
        {"convert -depth 16", "convert -size 40x30 gradient: -depth 16 pgm:in.pgm", magick_says},
        {"convert gradient:", "convert -size 40x30 gradient: pgm:in.pgm", magick_says},
        {"convert -compress none",
         "convert -size 40x30 gradient: -depth 8 -compress none pgm:in.pgm", magick_says},
        {"convert -compress none, 16-bit",
         "convert -size 40x30 gradient: -compress none pgm:in.pgm", magick_says},
        {"Pillow, 8-bit",
         PYTHON + " -c \"from PIL import Image; "
                  "Image.linear_gradient('L').resize((40, 30)).save('in.pgm')\"",
         pillow_says},
        {"Pillow, 16-bit",
         PYTHON + " -c \"from PIL import Image; Image.linear_gradient('L').resize((40, 30))"
                  ".convert('I').point(lambda v: v * 257).save('in.pgm')\"",
         pillow_says},
        {"numpy, one-line header", numpy("b'P5 40 30 255\\\\n'", 255, "'u1'"), ""},
        {"numpy, one-line header, 16-bit", numpy("b'P5 40 30 65535\\\\n'", 65535, "'>u2'"), ""},
        {"comments after the size and the maximum",
         hand("P5\\n40 30 # the size\\n# made by hand\\n255\\n"), "pnmnoraw in.pgm"},
        {"width and height on lines of their own", hand("P5\\n40\\n30\\n255\\n"),
         "pnmnoraw in.pgm"},
    };
    for (const made_ramp &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        long maximum;
        expect_ramp_read_as_its_tool_does(dir.path, c, &maximum);
    }
}

// Images of other formats as ImageMagick and Pillow write them are refused, naming the format
// and the command that makes a greymap of it; that command, run on the file, makes a greymap
// that the program reads, as the tools decode the image. So are the manual page's conversions.
TEST(Interop, OtherImageFormatsAreRefusedByNameAndReadOnceConverted) {
    REQUIRE_TOOLS("convert", "pngtopnm", "jpegtopnm", "giftopnm", "tifftopnm", "bmptopnm",
                  "ppmtopgm", "pnmnoraw");
    if (shell("/", PYTHON + " -c 'import PIL'").status != 0) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "python3 with Pillow is not installed");
    }
    // A colour gradient, so that the conversions must make grey of colour.
    const std::string pillow =
        PYTHON +
        " -c \"from PIL import Image; "
        "g = Image.linear_gradient('L').resize((24, 18)); "
        "Image.merge('RGB', (g, g, g.point(lambda v: 255 - v))).save('in.img', '";
    const std::string magick = "convert -size 24x18 gradient:yellow-blue ";
    struct format_case {
        std::string command;  // writes in.img
        std::string format;
        std::string convert;  // the command that the message names, a pipe from in.img
    };
    const std::string netpbm_png = "pngtopnm | ppmtopgm";
    const std::string netpbm_jpeg = "jpegtopnm | ppmtopgm";
    const std::string netpbm_gif = "giftopnm | ppmtopgm";
    const std::string netpbm_tiff = "tifftopnm | ppmtopgm";
    const std::string netpbm_bmp = "bmptopnm | ppmtopgm";
    const std::string magick_webp = "ImageMagick's convert webp:- pgm:-";
    const format_case cases[] = {
        {magick + "png:in.img", "PNG", netpbm_png},
        {"convert -size 24x18 gradient: png:in.img", "PNG", netpbm_png},
        {magick + "jpg:in.img", "JPEG", netpbm_jpeg},
        {"convert -size 24x18 gradient: jpg:in.img", "JPEG", netpbm_jpeg},
        {magick + "gif:in.img", "GIF", netpbm_gif},
        {magick + "-define tiff:endian=lsb tif:in.img", "TIFF", netpbm_tiff},
        {magick + "-define tiff:endian=msb tif:in.img", "TIFF", netpbm_tiff},
        {magick + "bmp:in.img", "BMP", netpbm_bmp},
        {magick + "bmp3:in.img", "BMP", netpbm_bmp},
        {magick + "webp:in.img", "WebP", magick_webp},
        {pillow + "PNG')\"", "PNG", netpbm_png},
        {pillow + "JPEG')\"", "JPEG", netpbm_jpeg},
        {pillow + "GIF')\"", "GIF", netpbm_gif},
        {pillow + "TIFF')\"", "TIFF", netpbm_tiff},
        {pillow + "BMP')\"", "BMP", netpbm_bmp},
        {pillow + "WEBP')\"", "WebP", magick_webp},
    };
    for (const format_case &c : cases) {
        expect_refused_by_name(c.command, "it holds a " + c.format + " image, not a greymap; " +
                                              c.convert + " makes one");
        SCOPED_TRACE(c.command + ", then " + c.convert);
        scratch_directory dir;
        const std::string convert =
            c.convert.rfind("ImageMagick's ", 0) == 0 ? c.convert.substr(14) : c.convert;
        ASSERT_EQ(shell(dir.path, c.command + " && < in.img " + convert + " > in.pgm").status, 0);
        const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n100\n200\nout.pgm\n");
        EXPECT_EQ(run.status, 0) << run.output;
        const std::vector<int> input = plain_values(dir.path, "in.pgm");
        const std::vector<int> output = plain_values(dir.path, "out.pgm");
        ASSERT_EQ(input.size(), 24u * 18u);
        ASSERT_EQ(output.size(), input.size());
        // Every gradient here holds one band above 100 that holds pixels above 200.
        int wrong = 0;
        for (std::size_t i = 0; i < input.size(); i++) {
            wrong += output[i] != (input[i] > 100 ? 255 : 0);
        }
        EXPECT_EQ(wrong, 0);
    }
    // Files that hold no image: nothing, or text that a tool printed.
    expect_refused_by_name(": > in.img", "the file is empty");
    expect_refused_by_name("pgmramp -lr 4 3 | pamfile > in.img", "it holds text, not a greymap");
    expect_refused_by_name("convert -size 4x3 gradient: txt:in.img",
                           "it holds text, not a greymap");
    // The manual page's conversions.
    for (const std::string convert :
         {"pngtopnm in.png | ppmtopgm > in.pgm", "convert in.png -colorspace Gray in.pgm"}) {
        SCOPED_TRACE(convert);
        scratch_directory dir;
        ASSERT_EQ(
            shell(dir.path, "convert -size 24x18 gradient: -type TrueColor in.png && " + convert)
                .status,
            0);
        const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n100\n200\nout.pgm\n");
        EXPECT_EQ(run.status, 0) << run.output;
        const std::vector<int> input = plain_values(dir.path, "in.pgm");
        const std::vector<int> output = plain_values(dir.path, "out.pgm");
        ASSERT_EQ(input.size(), 24u * 18u);
        ASSERT_EQ(output.size(), input.size());
        for (std::size_t i = 0; i < input.size(); i++) {
            EXPECT_EQ(output[i], input[i] > 100 ? 255 : 0) << "pixel " << i;
        }
    }
}

// A raw sample above the header's maximum is refused, as netpbm's own readers refuse it.
TEST(Interop, RawSampleAboveTheMaximumIsRefusedAsByNetpbm) {
    REQUIRE_TOOLS("pgmtopgm");
    scratch_directory dir;
    write_file(dir.file("in.pgm"), "P5\n3 1\n100\n\x10\xc8\x10");
    const shell_result netpbm = shell(dir.path, "pgmtopgm < in.pgm > /dev/null 2>&1");
    EXPECT_NE(netpbm.status, 0);
    const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n1\n2\nout.pgm\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, failure_after(1,
                                        "input image in.pgm is a broken raw greymap: sample 2 is "
                                        "above the maximum 100\n"));
}

// A header that only a line-by-line reading takes (words after the size), with a maximum above
// 255: netpbm refuses the file for its header, but its samples are two bytes each, as in every
// P5 of that maximum, and are read so, never a byte a pixel. The samples come from netpbm
// (pamdepth) and Pillow (mode I;16B), which report them as they read them.
TEST(Interop, LineByLineHeaderWithAWideMaximumIsReadTwoBytesASample) {
    REQUIRE_TOOLS("pgmramp", "pamdepth", "pnmnoraw", "pamfile");
    if (shell("/", PYTHON + " -c 'import PIL'").status != 0) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "python3 with Pillow is not installed");
    }
    const made_ramp cases[] = {
        {"netpbm, pamdepth 65535",
         "pgmramp -lr 40 30 | pamdepth 65535 > net.pgm && "
         "{ printf 'P5\\n40 30 made by netpbm\\n65535\\n'; tail -c 2400 net.pgm; } > in.pgm",
         "pnmnoraw net.pgm"},
        {"netpbm, pamdepth 1000",
         "pgmramp -tb 40 30 | pamdepth 1000 > net.pgm && "
         "{ printf 'P5\\n# made by netpbm\\n40 30 x\\n1000\\n'; tail -c 2400 net.pgm; } > in.pgm",
         "pnmnoraw net.pgm"},
        {"Pillow, I;16B",
         PYTHON + " -c \"from PIL import Image; "
                  "im = Image.linear_gradient('L').resize((40, 30)).convert('I')"
                  ".point(lambda v: v * 257); "
                  "im = Image.frombytes('I;16B', im.size, b''.join(v.to_bytes(2, 'big') "
                  "for v in im.getdata())); "
                  "open('in.pgm', 'wb').write(b'P5\\\\n40 30 made by Pillow\\\\n65535\\\\n' + "
                  "im.tobytes()); "
                  "print('P2', *im.size, 65535, *im.getdata())\"",
         ""},
    };
    for (const made_ramp &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        long maximum;
        expect_ramp_read_as_its_tool_does(dir.path, c, &maximum);
        EXPECT_GT(maximum, 255);
        EXPECT_NE(shell(dir.path, "pamfile in.pgm > /dev/null 2>&1").status, 0)
            << "netpbm takes the header";
    }
    // The samples of such a header stay within its maximum, as in a P5.
    scratch_directory dir;
    write_file(dir.file("in.pgm"), std::string("P5\n2 1 x\n1000\n\x03\xe8\x03\xe9", 18));
    const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n1\n2\nout.pgm\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, failure_after(1,
                                        "input image in.pgm is a broken raw greymap: sample 2 is "
                                        "above the maximum 1000\n"));
}
