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

// The command line. What --help prints on standard output, as it stands (not a format).
constexpr const char *MSG_USAGE =
    "usage: double-threshold [--help | --version]\n"
    "\n"
    "Asks four questions on standard output and reads each answer as one line\n"
    "from standard input, in this order:\n"
    "  input image:      the greymap to read (P5, P2 or a greymap P7)\n"
    "  lower threshold:  t1, a number\n"
    "  upper threshold:  t2, a number\n"
    "  output image:     the name of the greymap to write\n"
    "and writes 255 where a pixel above t1 is joined to a pixel above t2 through\n"
    "pixels above t1, and 0 elsewhere.\n"
    "\n"
    "From a script, give the answers one per line on standard input:\n"
    "  printf '%s\\n' in.pgm 100 180 out.pgm | double-threshold\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "The manual: man double-threshold (doc/double-threshold.1 in the sources).\n";
// The command line of double-threshold-mpi: what --help prints (as it stands, not a format),
// the --version format, and its refusals, as those of the program above and below.
constexpr const char *MSG_MPI_USAGE =
    "usage: mpirun [-n N] double-threshold-mpi [--help | --version]\n"
    "\n"
    "double-threshold in bands of rows over the ranks of an MPI job. Rank 0 asks\n"
    "the program's four questions and reads each answer as one line from standard\n"
    "input: input image, lower threshold, upper threshold, output image.\n"
    "\n"
    "From a script, give the answers one per line on standard input:\n"
    "  printf '%s\\n' in.pgm 100 180 out.pgm | mpirun -n 4 double-threshold-mpi\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "The manual: man double-threshold-mpi (doc/double-threshold-mpi.1 in the sources).\n";
// The texts of double-threshold-mpi's own, as X(name, text), which its manual is checked
// against: its --version format and its refusals of arguments. Its failures of its own are
// faults (fault_table.h) whose messages name double-threshold-mpi.
#define DT_MPI_TEXTS(X)                                                                     \
    X(MSG_MPI_VERSION, "double-threshold-mpi %s\n")                                         \
    X(MSG_MPI_UNKNOWN_ARGUMENT, "unknown argument '%s'; see double-threshold-mpi --help\n") \
    X(MSG_MPI_TOO_MANY_ARGUMENTS,                                                           \
      "takes one argument at most, not %ld; see double-threshold-mpi --help\n")

#define DT_MPI_TEXT_CONSTANT(name, text) constexpr const char *name = text;
DT_MPI_TEXTS(DT_MPI_TEXT_CONSTANT)
#undef DT_MPI_TEXT_CONSTANT
// The texts of the dialogue and the notices, each once, as X(name, text): each is a constant of
// its own, and DIALOGUE_MESSAGES, the list of them that the documentation is checked against,
// comes from the same table. Formats take the arguments named.
#define DT_DIALOGUE_TEXTS(X)                                                                   \
    /* What --version prints on standard output: the version. */                               \
    X(MSG_VERSION, "double-threshold %s\n")                                                    \
    /* On standard error after MSG_ERROR_PREFIX, with status 2 and nothing read or written: an \
       argument that the program does not take (its control bytes escaped, cut after 64        \
       characters), or how many arguments were given where only one is taken. */               \
    X(MSG_UNKNOWN_ARGUMENT, "unknown argument '%s'; see double-threshold --help\n")            \
    X(MSG_TOO_MANY_ARGUMENTS,                                                                  \
      "takes one argument at most, not %ld; see double-threshold --help\n")                    \
    /* The four prompts: a label padded with blanks to 34 characters, no line end. */          \
    X(MSG_PROMPT_INPUT, "input image:                      ")                                  \
    X(MSG_PROMPT_LOWER, "lower threshold:                  ")                                  \
    X(MSG_PROMPT_UPPER, "upper threshold:                  ")                                  \
    X(MSG_PROMPT_OUTPUT, "output image:                     ")                                 \
    /* Success: the output name. */                                                            \
    X(MSG_SUCCESS, "output image %s successfully written\n\n")                                 \
    /* Below a Tab listing of file names cut short: how many names it leaves out. */           \
    X(MSG_NAMES_LEFT_OUT, "and %ld more not listed\n")                                         \
    /* The progress line at a terminal, while a step lasts longer than half a second: how much \
       of the input is read, in percent; how many passes are done; how much of the output is   \
       written, in percent. Erased before anything else is printed. */                         \
    X(MSG_PROGRESS_READING, "reading the input image: %ld%%")                                  \
    X(MSG_PROGRESS_PASSES, "thresholding, passes done: %ld")                                   \
    X(MSG_PROGRESS_WRITING, "writing the output image: %ld%%")                                 \
    /* The same, shorter, where the line above would not fit the terminal's width; narrower    \
       still, the figure alone: the percent of reading or writing, the count of passes. */     \
    X(MSG_PROGRESS_READING_SHORT, "reading: %ld%%")                                            \
    X(MSG_PROGRESS_PASSES_SHORT, "passes: %ld")                                                \
    X(MSG_PROGRESS_WRITING_SHORT, "writing: %ld%%")                                            \
    X(MSG_PROGRESS_PERCENT, "%ld%%")                                                           \
    X(MSG_PROGRESS_COUNT, "%ld")                                                               \
    /* After the line of exhausted memory, once the size of the image is known, one line on    \
       standard error after MSG_ERROR_PREFIX: what the image needs in all (width, height, the  \
       amount), then the bound that the run met, where one is known (the amount), then a line  \
       end. */                                                                                 \
    X(MSG_MEMORY_NEED, "the image of %ld x %ld pixels needs about %s of memory")               \
    X(MSG_MEMORY_BOUND_ADDRESS_SPACE, "; the address-space limit (ulimit -v) is %s")           \
    X(MSG_MEMORY_BOUND_CGROUP, "; the memory cgroup of the run allows %s")                     \
    X(MSG_MEMORY_BOUND_MACHINE, "; the machine has %s of memory and swap")                     \
    /* An input that is not a greymap: its name, one of the MSG_HEADER_* reasons below (with   \
       the fact that it names, if any). */                                                     \
    X(MSG_NOT_A_GREYMAP, "input image %s is not a raw greymap: %s\n")                          \
    /* Output name: the commit waits for the lock another program holds on the file, on the    \
       error stream. */                                                                        \
    X(MSG_WAITING_FOR_LOCK, "waiting for another program's lock on %s\n")                      \
    /* On standard error after MSG_ERROR_PREFIX, then the process aborts: a step shared among  \
       the threads was begun while another was being done (a part that shares out a step of    \
       its own, or two threads at once), which the worker pool cannot do. A fault of the       \
       program itself. */                                                                      \
    X(MSG_PARTS_REENTERED,                                                                     \
      "internal error: a step was shared among the threads inside another; please report it\n")

#define DT_TEXT_CONSTANT(name, text) constexpr const char *name = text;
DT_DIALOGUE_TEXTS(DT_TEXT_CONSTANT)
#undef DT_TEXT_CONSTANT

// Exhausted memory; the process ends with status 1.
constexpr const char *MSG_ALLOC_MATRIX_FAILED = "alloc_matrix: not enough storage available\n";
constexpr const char *MSG_ALLOC_VECTOR_FAILED = "alloc_vector: not enough storage available\n";
// An amount of memory: bytes below 1 KiB; else the number and its binary unit (KiB to EiB).
constexpr const char *MSG_AMOUNT_BYTES = "%.0f bytes";
constexpr const char *MSG_AMOUNT = "%.1f %s";

// The four answers as failure lines name them.
constexpr const char *MSG_LABEL_INPUT = "input image";
constexpr const char *MSG_LABEL_LOWER = "lower threshold";
constexpr const char *MSG_LABEL_UPPER = "upper threshold";
constexpr const char *MSG_LABEL_OUTPUT = "output image";

// Before a failure line on standard error.
constexpr const char *MSG_ERROR_PREFIX = "double-threshold: ";
// The same for double-threshold-mpi, so that each program's lines carry its own name.
constexpr const char *MSG_MPI_ERROR_PREFIX = "double-threshold-mpi: ";

// Failures of the run; each ends it with status 1. Formats take the arguments named.
// Input name, the system's text for the error.
constexpr const char *MSG_CANNOT_OPEN_INPUT = "cannot open input image %s: %s\n";
// Input name, the system's text for the error: the input opened, but going back to the start
// of its raster, after reading a file that seemed too short, failed.
constexpr const char *MSG_CANNOT_READ_INPUT = "cannot read input image %s: %s\n";
// Input name, one of the MSG_HEADER_* reasons (with the fact that it names, if any).
constexpr const char *MSG_HEADER_ENDS_EARLY = "the header ends early";
constexpr const char *MSG_HEADER_NO_SIZE = "the size line holds no width and height";
constexpr const char *MSG_HEADER_NEGATIVE = "the width or height is negative";
constexpr const char *MSG_HEADER_TOO_LARGE = "the image is too large";
constexpr const char *MSG_HEADER_TOO_LONG = "the header is longer than 1 MiB";
constexpr const char *MSG_HEADER_MAXIMUM = "the maximum grey value is not from 1 to 65535";
// Files of the other netpbm formats, named by what they hold.
constexpr const char *MSG_HEADER_PLAIN_BITMAP = "it holds a plain bitmap (P1), not a greymap";
constexpr const char *MSG_HEADER_RAW_BITMAP = "it holds a raw bitmap (P4), not a greymap";
constexpr const char *MSG_HEADER_PLAIN_PIXMAP =
    "it holds a plain colour pixmap (P3), not a greymap; ppmtopgm makes one";
constexpr const char *MSG_HEADER_RAW_PIXMAP =
    "it holds a raw colour pixmap (P6), not a greymap; ppmtopgm makes one";
constexpr const char *MSG_HEADER_COLOUR_FLOAT = "it holds a colour float map (PF), not a greymap";
constexpr const char *MSG_HEADER_GREY_FLOAT = "it holds a grey float map (Pf), not a greymap";
// PAM images (P7) that are not greymaps: the tuple type as the file gives it, or the depth.
constexpr const char *MSG_HEADER_PAM_TUPLE_TYPE =
    "it holds a PAM image of tuple type %s, not a greymap";
constexpr const char *MSG_HEADER_PAM_VISUAL =
    "it holds a PAM image of tuple type %s, not a greymap; pamtopnm | ppmtopgm makes one";
constexpr const char *MSG_HEADER_PAM_DEPTH = "it holds a PAM image of depth %ld, not a greymap";
// Broken PAM headers: the keyword of the line, the type of an unknown line, or the maximum.
constexpr const char *MSG_HEADER_PAM_NO_LINE = "the PAM header has no %s line";
constexpr const char *MSG_HEADER_PAM_NOT_POSITIVE =
    "the PAM header's %s is not a whole number above 0";
constexpr const char *MSG_HEADER_PAM_UNKNOWN_LINE = "the PAM header has a line of unknown type %s";
constexpr const char *MSG_HEADER_PAM_NO_TUPLE_TYPE =
    "the PAM header has a TUPLTYPE line without a tuple type";
constexpr const char *MSG_HEADER_PAM_LONG_TUPLE_TYPE =
    "the PAM header's tuple type is longer than 255 characters";
constexpr const char *MSG_HEADER_PAM_BLACKANDWHITE =
    "the maximum grey value of a BLACKANDWHITE PAM image is 1, not %ld";
// Files of other common image formats, named by their first bytes, with the netpbm tools
// that make a greymap of them (ppmtopgm after the reader, as the image may be in colour).
constexpr const char *MSG_HEADER_PNG =
    "it holds a PNG image, not a greymap; pngtopnm | ppmtopgm makes one";
constexpr const char *MSG_HEADER_JPEG =
    "it holds a JPEG image, not a greymap; jpegtopnm | ppmtopgm makes one";
constexpr const char *MSG_HEADER_GIF =
    "it holds a GIF image, not a greymap; giftopnm | ppmtopgm makes one";
constexpr const char *MSG_HEADER_TIFF =
    "it holds a TIFF image, not a greymap; tifftopnm | ppmtopgm makes one";
constexpr const char *MSG_HEADER_BMP =
    "it holds a BMP image, not a greymap; bmptopnm | ppmtopgm makes one";
// netpbm has no reader of WebP; ImageMagick's is named by the format, as it reads a pipe.
constexpr const char *MSG_HEADER_WEBP =
    "it holds a WebP image, not a greymap; ImageMagick's convert webp:- pgm:- makes one";
// Files that hold no image: nothing at all, or text (printable bytes without a known magic)
// that reads as no header.
constexpr const char *MSG_HEADER_EMPTY = "the file is empty";
constexpr const char *MSG_HEADER_TEXT = "it holds text, not a greymap";
// Input name, the pixel bytes present, the pixel bytes needed.
constexpr const char *MSG_TRUNCATED =
    "input image %s is truncated: it holds %ld of the %ld pixel bytes\n";
// Input name, the number of the sample (from 1), the maximum.
constexpr const char *MSG_RAW_ABOVE_MAXIMUM =
    "input image %s is a broken raw greymap: sample %ld is above the maximum %ld\n";
// Input name, the samples present, the samples needed.
constexpr const char *MSG_PLAIN_TRUNCATED =
    "input image %s is truncated: it holds %ld of the %ld samples\n";
// Input name, the number of the sample (from 1), and for the first the maximum.
constexpr const char *MSG_PLAIN_ABOVE_MAXIMUM =
    "input image %s is a broken plain greymap: sample %ld is above the maximum %ld\n";
constexpr const char *MSG_PLAIN_NOT_A_NUMBER =
    "input image %s is a broken plain greymap: sample %ld is not a decimal number\n";
// The answer's label.
constexpr const char *MSG_NO_NUMBER = "%s: no number in the answer\n";
constexpr const char *MSG_DIALOGUE_ENDED = "the dialogue ended before all answers were given\n";
// The answer's label, the longest answer it takes.
constexpr const char *MSG_ANSWER_TOO_LONG = "%s: answer longer than %ld characters\n";
// The answer's label.
constexpr const char *MSG_ANSWER_HOLDS_NUL = "%s: answer holds a NUL byte\n";
// Output name, the system's text for the error.
constexpr const char *MSG_CANNOT_WRITE_OUTPUT = "cannot write output image %s: %s\n";
// Output name, the system's text for the error, the file of the run that is left.
constexpr const char *MSG_CANNOT_WRITE_LEFT =
    "cannot write output image %s: %s; %s is left behind\n";
// Output name, the system's text for the error, the temporary file that holds the result.
constexpr const char *MSG_RESULT_KEPT =
    "cannot write output image %s in place: %s; the whole result is kept in %s\n";
// Output name, the system's text for the error.
constexpr const char *MSG_RESULT_LOST =
    "cannot write output image %s in place: %s; the result could not be kept\n";
// Output name: double-threshold-mpi, whose ranks write the result at their rows' offsets, was
// given an output that is not a regular file (a pipe, a terminal, a device).
constexpr const char *MSG_OUTPUT_NOT_REGULAR =
    "cannot write output image %s: double-threshold-mpi writes only regular files\n";
// Input name, output name: double-threshold-mpi was given the name of one of its own descriptors
// (/dev/fd/N, /dev/stdin, /proc/self/fd/N), which is another file in every rank.
constexpr const char *MSG_INPUT_NOT_SHARED =
    "cannot open input image %s: double-threshold-mpi's ranks cannot share a descriptor's name; "
    "name a file or a named FIFO\n";
constexpr const char *MSG_OUTPUT_NOT_SHARED =
    "cannot write output image %s: double-threshold-mpi's ranks cannot share a descriptor's "
    "name; name a file\n";
// Output name, the system's text for the error: the output is in place, but the dialogue and
// the success line could not be written on standard output (closed, a full device, a pipe
// without a reader).
constexpr const char *MSG_DIALOGUE_UNWRITTEN =
    "output image %s written, but standard output could not be written: %s\n";
// Output name, the directory where no temporary file could be made (the output's own directory
// takes no new file), the system's text for the error.
constexpr const char *MSG_NO_TEMPORARY_FILE =
    "cannot write output image %s: no temporary file can be made in %s: %s\n";
// Output name, the temporary file that holds the result: another file took the name at every
// look of the commit.
constexpr const char *MSG_KEPT_CHANGING =
    "cannot write output image %s: it was replaced again at every look; the whole result is "
    "kept in %s\n";
// Output name, the temporary file that holds the result: a copy in place went into the file the
// name led to, which then left the name, and the name moved on again.
constexpr const char *MSG_COPIED_AWAY =
    "cannot write output image %s: it was replaced during a copy in place, which overwrote the "
    "file that left the name; the whole result is kept in %s\n";
// Output name, the file that is left, the system's text for the error of its removal.
constexpr const char *MSG_LEFT_BEHIND =
    "output image %s written, but %s could not be removed: %s\n";

// The texts of the table above, for checking the documentation against (fault_table.h lists the
// messages of the faults).
constexpr const char *DIALOGUE_MESSAGES[] = {
#define DT_TEXT_NAME(name, text) name,
    DT_DIALOGUE_TEXTS(DT_TEXT_NAME)
#undef DT_TEXT_NAME
};

// The texts of double-threshold-mpi's table, likewise.
constexpr const char *MPI_MESSAGES[] = {
#define DT_TEXT_NAME(name, text) name,
    DT_MPI_TEXTS(DT_TEXT_NAME)
#undef DT_TEXT_NAME
};

#endif
