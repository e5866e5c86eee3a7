// The README and the manual page against the program's own texts: every message the program
// can print appears in both, so that neither can drift from the program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "faults/messages.h"
#include "run_program.h"
#include "skipping.h"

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
        if (format[i] == '%') {
            keep();
            i = format.find_first_of("sd", i);  // %s, %ld
        } else {
            piece += format[i];
        }
    }
    keep();
    return pieces;
}

std::string rendered_manual() {
    // Wide lines and no hyphenation, overstriking removed: the page as plain text.
    std::FILE *pipe =
        popen("groff -man -Tascii -rLL=2000n -rHY=0 -P-cbou " MANUAL_PATH " 2>/dev/null", "r");
    std::string text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, got);
    }
    pclose(pipe);
    return text;
}

// The indented command lines of the README's section "Pipelines".
std::vector<std::string> pipeline_recipes(const std::string &readme) {
    std::vector<std::string> recipes;
    const std::size_t start = readme.find("\n## Pipelines\n");
    const std::size_t end = readme.find("\n## ", start + 1);
    std::size_t at = start;
    while (start != std::string::npos && (at = readme.find("\n    ", at)) < end) {
        const std::size_t line_end = readme.find('\n', at + 1);
        recipes.push_back(readme.substr(at + 5, line_end - at - 5));
        at = line_end;
    }
    return recipes;
}

}  // namespace

// Each pipeline recipe, as the README and the manual give it, runs as written in bash, with
// the built program first on the PATH, a PNG made by netpbm as its input.
TEST(Documentation, PipelineRecipesRunAsWritten) {
    if (std::system("command -v pngtopnm pnmtopng pamfile pgmramp >/dev/null") != 0) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "netpbm is not installed (Debian: netpbm)");
    }
    const std::vector<std::string> recipes = pipeline_recipes(read_file(README_PATH));
    ASSERT_EQ(recipes.size(), 3u);
    const std::string manual = squeeze(rendered_manual());
    const std::string program = PROGRAM_PATH;
    const std::string bin = program.substr(0, program.rfind('/'));
    for (const std::string &recipe : recipes) {
        SCOPED_TRACE(recipe);
        EXPECT_NE(manual.find(squeeze(recipe)), std::string::npos) << "manual lacks the recipe";
        scratch_directory dir;
        write_file(dir.file("recipe.sh"), recipe + "\n");
        const int status = std::system(
            ("cd " + dir.path + " && pgmramp -ellipse 64 48 > in.pgm && pnmtopng " +
             "in.pgm > in.png && PATH=" + bin + ":$PATH timeout 20 bash recipe.sh " + "> log 2>&1")
                .c_str());
        const std::string log = read_file(dir.file("log"));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
        if (recipe.find("pamfile") != std::string::npos) {
            EXPECT_EQ(log, "stdin:\tPGM raw, 64 by 48  maxval 255\n");
        } else if (recipe.find("result.png") != std::string::npos) {
            EXPECT_EQ(log, "");
            EXPECT_EQ(read_file(dir.file("result.png")).substr(0, 4), "\x89PNG");
        } else {
            const std::string success = "output image result.pgm successfully written\n\n";
            EXPECT_EQ(log.substr(log.size() - std::min(log.size(), success.size())), success);
            EXPECT_EQ(read_file(dir.file("result.pgm")).substr(0, 4), "P5 \n");
        }
    }
}

TEST(Documentation, ReadmeAndManualNameEveryMessage) {
    if (std::system("command -v groff >/dev/null 2>&1") != 0) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "groff is not installed (Debian: groff-base)");
    }
    const std::string readme = squeeze(read_file(README_PATH));
    const std::string manual = squeeze(rendered_manual());
    ASSERT_FALSE(manual.empty()) << "groff did not render the manual page";
    for (const char *message : ALL_MESSAGES) {
        for (const std::string &piece : fixed_pieces(message)) {
            EXPECT_NE(readme.find(piece), std::string::npos) << "README lacks: " << piece;
            EXPECT_NE(manual.find(piece), std::string::npos) << "manual lacks: " << piece;
        }
    }
}
