// The whole run with the literal passes, for timing against the program:
// reads INPUT, thresholds it with T1 and T2 and writes OUTPUT, all as the program does.
// Usage: literal-threshold INPUT T1 T2 OUTPUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "greymap/greymap_write.h"
#include "greymap/read_greymap.h"
#include "reference/reference_thresholding.h"
#include "run_arguments.h"
#include "storage/image_matrix.h"

namespace {

constexpr const char *USAGE =
    "usage: literal-threshold INPUT T1 T2 OUTPUT\n"
    "Thresholds the raw greymap INPUT with the literal passes, lower threshold T1 and\n"
    "upper threshold T2, writes OUTPUT as the program does and prints the passes.\n";

}  // namespace

int main(int argc, char **argv) {
    double t1;
    double t2;
    int status;
    if (!take_run_arguments(argc, argv, "literal-threshold", USAGE, &t1, &t2, &status)) {
        return status;
    }
    std::FILE *in = std::fopen(argv[1], "rb");
    long width, height;
    double **image;
    if (in == nullptr || failed(read_greymap(in, argv[1], &image, &width, &height)) ||
        image == nullptr) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::fclose(in);
    const long passes = reference_thresholding(image, width, height, t1, t2);
    std::FILE *out = std::fopen(argv[4], "wb");
    if (out == nullptr ||
        failed(write_greymap(out, image, width, height, argv[1], t1, t2, argv[4])) ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[4]);
        return 1;
    }
    std::fprintf(stderr, "passes %ld\n", passes);
    disalloc_matrix(image, width + 2, height + 2);
    return 0;
}
