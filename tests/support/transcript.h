// What the program prints, as literal text: the expected transcripts of the end-to-end tests.
// Written out here rather than taken from the program's own texts, so that a changed wording
// fails the tests that show it.
#ifndef DOUBLE_THRESHOLD_TESTS_TRANSCRIPT_H
#define DOUBLE_THRESHOLD_TESTS_TRANSCRIPT_H

#include <string>

// The start of every run: an empty line and the banner.
inline const std::string START_OF_RUN =
    "\n"
    "*******************************************\n\n"
    "DOUBLE THRESHOLDING                        \n\n"
    "  Marks with 255 every pixel above t1 that \n"
    "  is joined to a pixel above t2 through    \n"
    "  pixels above t1; all others become 0.    \n"
    "\n"
    "  Computed by 3x3 dilations of the seeds,  \n"
    "  cut to the candidates, until stable.     \n"
    "\n"
    "  Anyone may use, copy, change and share   \n"
    "  this program, without any warranty.      \n"
    "\n"
    "*******************************************\n\n";

// The four prompts in their order: a label padded with blanks to 34 characters, no line end.
inline const std::string PROMPTS[4] = {
    "input image:                      ",
    "lower threshold:                  ",
    "upper threshold:                  ",
    "output image:                     ",
};

// The lines that end a run which found the memory exhausted.
inline const std::string MATRIX_EXHAUSTED = "alloc_matrix: not enough storage available\n";
inline const std::string VECTOR_EXHAUSTED = "alloc_vector: not enough storage available\n";

// What comes before a failure line on standard error.
inline const std::string ERROR_PREFIX = "double-threshold: ";

// The line that ends a dialogue cut short.
inline const std::string DIALOGUE_ENDED = "the dialogue ended before all answers were given\n";

// The prompt's label as a terminal shows it: without the blanks after it.
inline std::string label_of(int prompt) {
    const std::string &text = PROMPTS[prompt];
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// The start of the run and the first count prompts, as a run from a pipe shows them.
inline std::string prompts_up_to(int count) {
    std::string text = START_OF_RUN;
    for (int i = 0; i < count; i++) {
        text += PROMPTS[i];
    }
    return text;
}

// The line that says the output was written.
inline std::string success_line(const std::string &output_name) {
    return "output image " + output_name + " successfully written\n\n";
}

// The whole transcript of a run from a pipe that got all four answers and wrote output_name.
inline std::string successful_run(const std::string &output_name) {
    return prompts_up_to(4) + "\n" + success_line(output_name);
}

// The whole transcript of a run from a pipe that failed with line (its line end included)
// after prompt_count prompts: the message begins a line of its own after the open prompt.
inline std::string failure_after(int prompt_count, const std::string &line) {
    return prompts_up_to(prompt_count) + "\n" + line;
}

// The transcript of a run that could not write output_name, for the reason given.
inline std::string failed_write(const std::string &output_name, const std::string &reason) {
    return failure_after(4, "cannot write output image " + output_name + ": " + reason + "\n");
}

// Whether text ends with ending.
inline bool ends_with(const std::string &text, const std::string &ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

#endif
