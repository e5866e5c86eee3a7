// The whole run with the literal passes, for timing against the program:
// reads INPUT, thresholds it with T1 and T2 and writes OUTPUT, all as the program does.
// Usage: literal-threshold INPUT T1 T2 OUTPUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "greymap_write.h"
#include "image_matrix.h"
#include "read_greymap.h"
#include "reference_thresholding.h"

namespace {

constexpr const char *USAGE =
    "usage: literal-threshold INPUT T1 T2 OUTPUT\n"
    "Thresholds the raw greymap INPUT with the literal passes, lower threshold T1 and\n"
    "upper threshold T2, writes OUTPUT as the program does and prints the passes.\n";

// Whether text is a whole number as strtod reads it ("-5", "nan" and "inf" among them).
bool is_number(const char *text) {
    char *end;
    std::strtod(text, &end);
    return end != text && *end == '\0';
}

// Takes INPUT, T1, T2 and OUTPUT from the arguments; false, with the reason on the error
// stream, when they ask for the usage (*status 0) or are wrong (*status 2).
bool read_arguments(int argc, char **argv, double *t1, double *t2, int *status) {
    *status = 2;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(USAGE, stdout);
            *status = 0;
            return false;
        }
    }
    // A negative threshold is a number, not an option.
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] == '-' && argv[i][1] != '\0' && !is_number(argv[i])) {
            std::fprintf(stderr, "literal-threshold: unknown option %s\n%s", argv[i], USAGE);
            return false;
        }
    }
    if (argc != 5) {
        std::fputs(USAGE, stderr);
        return false;
    }
    if (!is_number(argv[2]) || !is_number(argv[3])) {
        std::fprintf(stderr, "literal-threshold: T1 and T2 must be numbers\n%s", USAGE);
        return false;
    }
    *t1 = std::strtod(argv[2], nullptr);
    *t2 = std::strtod(argv[3], nullptr);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    double t1;
    double t2;
    int status;
    if (!read_arguments(argc, argv, &t1, &t2, &status)) {
        return status;
    }
    std::FILE *in = std::fopen(argv[1], "rb");
    long width, height;
    double **image;
    char report[8192];
    if (in == nullptr ||
        !read_greymap(in, argv[1], &image, &width, &height, report, sizeof report) ||
        image == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::fclose(in);
    const long passes = reference_thresholding(image, width, height, t1, t2);
    std::FILE *out = std::fopen(argv[4], "wb");
    if (out == nullptr || !write_greymap(out, image, width, height, argv[1], t1, t2, argv[4]) ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[4]);
        return 1;
    }
    std::fprintf(stderr, "passes %ld\n", passes);
    disalloc_matrix(image, width + 2, height + 2);
    return 0;
}
