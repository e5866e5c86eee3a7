// The README and the manual page against the program's own texts: every message the program
// can print appears in both, so that neither can drift from the program.
#include <gtest/gtest.h>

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

}  // namespace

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
