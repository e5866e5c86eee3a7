// Every text the program prints, in one place. Texts with % are printf formats.
#ifndef DOUBLE_THRESHOLD_MESSAGES_H
#define DOUBLE_THRESHOLD_MESSAGES_H

// The banner, printed after an empty line at the start of every run.
constexpr const char *MSG_BANNER =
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

// The four prompts: a label padded with blanks to 34 characters, no line end.
constexpr const char *MSG_PROMPT_INPUT = "input image:                      ";
constexpr const char *MSG_PROMPT_LOWER = "lower threshold:                  ";
constexpr const char *MSG_PROMPT_UPPER = "upper threshold:                  ";
constexpr const char *MSG_PROMPT_OUTPUT = "output image:                     ";

// Success: the output name.
constexpr const char *MSG_SUCCESS = "output image %s successfully written\n\n";

// Exhausted memory; the process ends with status 1.
constexpr const char *MSG_ALLOC_MATRIX_FAILED = "alloc_matrix: not enough storage available\n";
constexpr const char *MSG_ALLOC_VECTOR_FAILED = "alloc_vector: not enough storage available\n";

// Failures of the run; each ends it with status 1. Formats take the arguments named.
// Input name, the system's text for the error.
constexpr const char *MSG_CANNOT_OPEN_INPUT = "cannot open input image %s: %s\n";
// Input name, one of the MSG_HEADER_* reasons.
constexpr const char *MSG_NOT_A_GREYMAP = "input image %s is not a raw greymap: %s\n";
constexpr const char *MSG_HEADER_ENDS_EARLY = "the header ends early";
constexpr const char *MSG_HEADER_NO_SIZE = "the size line holds no width and height";
constexpr const char *MSG_HEADER_NEGATIVE = "the width or height is negative";
constexpr const char *MSG_HEADER_TOO_LARGE = "the image is too large";
// Input name, the pixel bytes present, the pixel bytes needed.
constexpr const char *MSG_TRUNCATED =
    "input image %s is truncated: it holds %ld of the %ld pixel bytes\n";
constexpr const char *MSG_NO_LOWER = "lower threshold: no number in the answer\n";
constexpr const char *MSG_NO_UPPER = "upper threshold: no number in the answer\n";
constexpr const char *MSG_DIALOGUE_ENDED = "the dialogue ended before all answers were given\n";
constexpr const char *MSG_ANSWER_TOO_LONG = "answer longer than 79 characters\n";
// Output name, the system's text for the error.
constexpr const char *MSG_CANNOT_WRITE_OUTPUT = "cannot write output image %s: %s\n";

// Every message above but the banner, for checking the documentation against.
constexpr const char *ALL_MESSAGES[] = {
    MSG_PROMPT_INPUT,
    MSG_PROMPT_LOWER,
    MSG_PROMPT_UPPER,
    MSG_PROMPT_OUTPUT,
    MSG_SUCCESS,
    MSG_ALLOC_MATRIX_FAILED,
    MSG_ALLOC_VECTOR_FAILED,
    MSG_CANNOT_OPEN_INPUT,
    MSG_NOT_A_GREYMAP,
    MSG_HEADER_ENDS_EARLY,
    MSG_HEADER_NO_SIZE,
    MSG_HEADER_NEGATIVE,
    MSG_HEADER_TOO_LARGE,
    MSG_TRUNCATED,
    MSG_NO_LOWER,
    MSG_NO_UPPER,
    MSG_DIALOGUE_ENDED,
    MSG_ANSWER_TOO_LONG,
    MSG_CANNOT_WRITE_OUTPUT,
};

#endif
