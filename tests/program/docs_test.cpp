// The README and the manual page against the program's own texts: every message the program
// can print appears in the manual, the reference; the README's example session and its recipes
// are what the program does, so that neither can drift from the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "faults/fault.h"
#include "faults/messages.h"
#include "run_program.h"
#include "skipping.h"
#include "transcript.h"

namespace {

// Runs of blanks and line ends as one blank, so that wrapped text still matches.
std::string squeeze(const std::string &text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (!(blank && !out.empty() && out.back() == ' ')) {
            out += blank ? ' ' : c;
        }
    }
    return out;
}

// The fixed pieces of a printf format (between its conversions), without outer blanks.
std::vector<std::string> fixed_pieces(const std::string &format) {
    std::vector<std::string> pieces;
    std::string piece;
    auto keep = [&] {
        const std::string squeezed = squeeze(piece);
        const auto first = squeezed.find_first_not_of(' ');
        if (first != std::string::npos) {
            const auto last = squeezed.find_last_not_of(' ');
            const std::string trimmed = squeezed.substr(first, last - first + 1);
            if (trimmed.size() >= 3) {
                pieces.push_back(trimmed);
            }
        }
        piece.clear();
    };
    for (std::size_t i = 0; i < format.size(); i++) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            piece += '%';  // %% prints a percent sign
            i++;
        } else if (format[i] == '%') {
            keep();
            i = format.find_first_of("sd", i);  // %s, %ld
        } else {
            piece += format[i];
        }
    }
    keep();
    return pieces;
}

std::string rendered_manual(const std::string &path = MANUAL_PATH) {
    // Wide lines and no hyphenation, overstriking removed: the page as plain text.
    const std::string command =
        "groff -man -Tascii -rLL=2000n -rHY=0 -P-cbou '" + path + "' 2>/dev/null";
    std::FILE *pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, got);
    }
    pclose(pipe);
    return text;
}

// A recipe of the README's section "Pipelines" and the shell it is for: "bash", "dash" (any
// POSIX shell) or "make" (a Makefile's rules).
struct recipe {
    std::string shell;
    std::string text;
};

// The recipes of the README's section "Pipelines": each indented command line with the shell
// that the paragraph before it names, and the rules of its make block.
std::vector<recipe> pipeline_recipes(const std::string &readme) {
    std::vector<recipe> recipes;
    const std::size_t start = readme.find("\n## Pipelines\n");
    const std::size_t end = readme.find("\n## ", start + 1);
    std::string shell;
    bool in_make = false;
    for (std::size_t at = start + 1; at < end;) {
        const std::size_t line_end = readme.find('\n', at);
        const std::string line = readme.substr(at, line_end - at);
        at = line_end + 1;
        if (in_make) {
            in_make = line != "```";
            if (in_make) {
                recipes.back().text += line + "\n";
            }
        } else if (line == "```make") {
            in_make = true;
            recipes.push_back({"make", ""});
        } else if (line.rfind("In bash", 0) == 0) {
            shell = "bash";
        } else if (line.rfind("In any POSIX shell", 0) == 0) {
            shell = "dash";
        } else if (line.rfind("    ", 0) == 0) {
            recipes.push_back({shell, line.substr(4)});
        }
    }
    return recipes;
}

// Runs a recipe in directory with the built program first on the PATH, at most 30 s; returns
// its exit status (-1 when it did not exit), with what it printed in directory/log.
int run_recipe(const recipe &r, const std::string &directory) {
    const std::string program = PROGRAM_PATH;
    const std::string bin = program.substr(0, program.rfind('/'));
    write_file(directory + (r.shell == "make" ? "/Makefile" : "/recipe.sh"), r.text + "\n");
    const std::string command = r.shell == "make" ? "make -s" : r.shell + " recipe.sh";
    const int status = std::system(
        ("cd " + directory + " && PATH=" + bin + ":$PATH timeout 30 " + command + " > log 2>&1")
            .c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr std::size_t FAULT_ENTRIES_COUNT = sizeof FAULT_ENTRIES / sizeof FAULT_ENTRIES[0];

// A pattern that a printf format matches as the documentation writes it: each conversion
// stands for a placeholder in capitals (NAME, REASON, N, ...) or the label of an answer.
std::regex format_pattern(const std::string &format) {
    std::string pattern;
    for (std::size_t i = 0; i < format.size(); i++) {
        if (format[i] == '%') {
            i = format.find_first_of("sd", i);
            pattern += std::string("([A-Z]+|") + MSG_LABEL_INPUT + "|" + MSG_LABEL_LOWER + "|" +
                       MSG_LABEL_UPPER + "|" + MSG_LABEL_OUTPUT + ")";
        } else if (format[i] == '\n') {
            continue;  // the listed lines have no line end
        } else if (std::string("\\^$.|?*+()[]{}").find(format[i]) != std::string::npos) {
            pattern += std::string("\\") + format[i];
        } else {
            pattern += format[i];
        }
    }
    return std::regex(pattern);
}

// The README's example session: the lines of its block after the command that starts the run.
std::string readme_session(const std::string &readme) {
    const std::size_t section = readme.find("\n## An example session\n");
    const std::string command = "$ ./build/double-threshold\n";
    const std::size_t start = readme.find(command, section);
    if (section == std::string::npos || start == std::string::npos) {
        return "";
    }
    const std::size_t from = start + command.size();
    return readme.substr(from, readme.find("```", from) - from);
}

// The messages of the manual's diagnostics: the .B and .BI lines after .SH DIAGNOSTICS, their
// quoted and bare arguments joined.
std::vector<std::string> manual_diagnostic_lines(const std::string &manual) {
    std::vector<std::string> lines;
    const std::size_t start = manual.find("\n.SH DIAGNOSTICS\n");
    const std::size_t end = manual.find("\n.SH ", start + 1);
    for (std::size_t at = manual.find("\n.TP\n.B", start); at < end;
         at = manual.find("\n.TP\n.B", at + 1)) {
        const std::size_t from = manual.find(' ', at + 5) + 1;
        const std::string arguments = manual.substr(from, manual.find('\n', from) - from);
        std::string line;
        for (std::size_t i = 0; i < arguments.size(); i++) {
            if (arguments[i] == '"') {
                const std::size_t close = arguments.find('"', i + 1);
                line += arguments.substr(i + 1, close - i - 1);
                i = close;
            } else if (arguments[i] != ' ') {
                const std::size_t stop = arguments.find_first_of(" \"", i);
                line += arguments.substr(i, stop - i);
                i = (stop == std::string::npos ? arguments.size() : stop) - 1;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

// Each pipeline recipe, as the README and the manual give it, runs as written in the shell it
// names, with the built program first on the PATH, on an image far larger than a pipe holds,
// made by netpbm as a greymap and a PNG.
TEST(Documentation, PipelineRecipesRunAsWritten) {
    if (std::system("command -v pngtopnm pnmtopng pamfile pgmramp dash make >/dev/null") != 0) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED",
                             "netpbm, dash or make is not installed (Debian: netpbm, dash, make)");
    }
    const std::vector<recipe> recipes = pipeline_recipes(read_file(README_PATH));
    ASSERT_EQ(recipes.size(), 7u);
    const std::string manual = squeeze(rendered_manual());
    const std::string size_line = "PGM raw, 1000 by 1000  maxval 255\n";
    for (const recipe &r : recipes) {
        SCOPED_TRACE(r.shell + ": " + r.text);
        EXPECT_NE(manual.find(squeeze(r.text)), std::string::npos) << "manual lacks the recipe";
        scratch_directory dir;
        ASSERT_EQ(std::system(("cd " + dir.path + " && pgmramp -ellipse 1000 1000 > in.pgm && " +
                               "pnmtopng in.pgm > in.png")
                                  .c_str()),
                  0);
        const int status = run_recipe(r, dir.path);
        const std::string log = read_file(dir.file("log"));
        EXPECT_EQ(status, 0) << log;
        if (r.text.find("pamfile") != std::string::npos) {
            EXPECT_EQ(log, "stdin:\tImage 0:\t" + size_line);
        } else if (r.text.find("result.png") != std::string::npos) {
            EXPECT_EQ(log, "");
            int pamfile_status = 0;
            EXPECT_EQ(std::system(
                          ("cd " + dir.path + " && pngtopnm result.png | pamfile > info").c_str()),
                      pamfile_status);
            // A 0/255 image is a bitmap to pnmtopng.
            EXPECT_EQ(read_file(dir.file("info")), "stdin:\tPBM raw, 1000 by 1000\n");
        } else {
            const std::string success = "output image result.pgm successfully written\n\n";
            EXPECT_TRUE(r.shell == "make" ? log.empty() : ends_with(log, success)) << log;
            EXPECT_EQ(read_file(dir.file("result.pgm")).substr(0, 4), "P5 \n");
        }
        // A run that fails says so on the error stream, though its dialogue is sent away.
        if (r.shell == "make") {
            write_file(dir.file("in.pgm"), "not an image");
            EXPECT_EQ(run_recipe(r, dir.path), 2);
            EXPECT_NE(read_file(dir.file("log"))
                          .find("double-threshold: input image in.pgm is not a raw greymap"),
                      std::string::npos)
                << read_file(dir.file("log"));
        }
    }
    // A reader that stops after the header makes the run fail, and the failure is seen.
    scratch_directory dir;
    ASSERT_EQ(std::system(("cd " + dir.path + " && pgmramp -ellipse 1000 1000 > in.pgm").c_str()),
              0);
    const recipe early = {"bash",
                          "set -o pipefail; printf '%s\\n' in.pgm 100 200 /dev/fd/4 | "
                          "double-threshold 4>&1 >/dev/null | pamfile"};
    EXPECT_EQ(run_recipe(early, dir.path), 1);
    EXPECT_EQ(read_file(dir.file("log")),
              "stdin:\t" + size_line +
                  "double-threshold: cannot write output image /dev/fd/4: Broken pipe\n");
}

// The manual, the reference, names every message; the README need not.
TEST(Documentation, ManualNamesEveryMessage) {
    if (std::system("command -v groff >/dev/null 2>&1") != 0) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "groff is not installed (Debian: groff-base)");
    }
    const std::string manual = squeeze(rendered_manual());
    ASSERT_FALSE(manual.empty()) << "groff did not render the manual page";
    std::vector<const char *> messages(std::begin(DIALOGUE_MESSAGES), std::end(DIALOGUE_MESSAGES));
    for (const fault_entry &entry : FAULT_ENTRIES) {
        messages.push_back(entry.message);
    }
    for (const char *message : messages) {
        for (const std::string &piece : fixed_pieces(message)) {
            EXPECT_NE(manual.find(piece), std::string::npos) << "manual lacks: " << piece;
        }
    }
}

// The manual of double-threshold-mpi names the texts of its own: its table of texts (its command
// line's) and every fault whose message names it, with no list kept by hand.
TEST(Documentation, MpiManualNamesItsOwnMessages) {
    if (std::system("command -v groff >/dev/null 2>&1") != 0) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "groff is not installed (Debian: groff-base)");
    }
    const std::string manual = squeeze(rendered_manual(MPI_MANUAL_PATH));
    ASSERT_FALSE(manual.empty()) << "groff did not render the manual page";
    // Its table of texts, and the faults whose messages name it.
    std::vector<const char *> messages(std::begin(MPI_MESSAGES), std::end(MPI_MESSAGES));
    for (const fault_entry &entry : FAULT_ENTRIES) {
        if (std::strstr(entry.message, "double-threshold-mpi") != nullptr) {
            messages.push_back(entry.message);
        }
    }
    for (const char *message : messages) {
        for (const std::string &piece : fixed_pieces(message)) {
            EXPECT_NE(manual.find(piece), std::string::npos) << "manual lacks: " << piece;
        }
    }
}

// The other way round: every failure line that the manual's diagnostics list is one the
// program prints, its placeholders standing for the facts.
TEST(Documentation, EveryListedMessageIsTheProgramsOwn) {
    std::vector<std::regex> printed;
    for (const fault_entry &entry : FAULT_ENTRIES) {
        std::string format = entry.message;
        if (is_greymap_reason(entry.facts)) {
            format = MSG_NOT_A_GREYMAP;
            format.replace(format.rfind("%s"), 2, entry.message);
        }
        printed.push_back(format_pattern(format));
    }
    // Not a failure, but said on the error stream beside them.
    printed.push_back(format_pattern(MSG_WAITING_FOR_LOCK));
    // Not a fault of the run, but of the program itself, said on the error stream as they are.
    printed.push_back(format_pattern(MSG_PARTS_REENTERED));
    const std::vector<std::string> listed = manual_diagnostic_lines(read_file(MANUAL_PATH));
    // The manual groups some messages under one entry.
    EXPECT_GE(listed.size(), FAULT_ENTRIES_COUNT / 2);
    for (const std::string &line : listed) {
        const bool known = std::any_of(printed.begin(), printed.end(), [&](const std::regex &p) {
            return std::regex_match(line, p);
        });
        EXPECT_TRUE(known) << "not a message of the program: " << line;
    }
}

// The README's example session is what the program prints for its answers, each answer shown
// after its prompt as a terminal echoes it: the banner, the prompts and the success line as
// they are.
TEST(Documentation, ReadmeSessionIsTheProgramsOwn) {
    const std::string session = readme_session(read_file(README_PATH));
    ASSERT_FALSE(session.empty()) << "the README has no example session";
    const std::string answers[] = {"examples/sample.pgm", "100", "180", "result.pgm"};
    scratch_directory dir;
    ASSERT_EQ(mkdir(dir.file("examples").c_str(), 0755), 0);
    write_file(dir.file("examples/sample.pgm"), read_file(SAMPLE_PATH));
    std::string piped_answers;
    for (const std::string &answer : answers) {
        piped_answers += answer + "\n";
    }
    const program_run run = run_program(PROGRAM_PATH, dir.path, piped_answers);
    ASSERT_EQ(run.status, 0) << run.output;
    // From a pipe the answers are not echoed: put each after its prompt, with its line end.
    std::string shown = run.output;
    std::size_t at = 0;
    for (int i = 0; i < 4; i++) {
        at = shown.find(PROMPTS[i], at);
        ASSERT_NE(at, std::string::npos) << shown;
        at += PROMPTS[i].size();
        shown.insert(at, answers[i] + "\n");
        at += answers[i].size() + 1;
    }
    EXPECT_EQ(session, shown);
}
