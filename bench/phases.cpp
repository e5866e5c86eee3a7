// Times the phases of a whole run apart: allocating the image of doubles with the backing of
// its pages, reading the file into it, classifying into bit planes, the
// passes, writing 0 and 255 back, writing the file, each as the program does it. Prints one
// line per phase.
// Usage: phases INPUT.pgm T1 T2 OUTPUT.pgm
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "greymap/greymap_header.h"
#include "greymap/greymap_raster.h"
#include "greymap/greymap_write.h"
#include "run_arguments.h"
#include "storage/image_matrix.h"
#include "thresholding/bit_planes.h"
#include "thresholding/plane_layout.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point *mark) {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double> took = now - *mark;
    *mark = now;
    return took.count();
}

}  // namespace

int main(int argc, char **argv) {
    double t1;
    double t2;
    int status;
    if (!take_run_arguments(
            argc, argv, "phases",
            "usage: phases INPUT.pgm T1 T2 OUTPUT.pgm\n"
            "Thresholds INPUT.pgm as the program does, writes OUTPUT.pgm and prints\n"
            "the seconds of each phase of the run.\n",
            &t1, &t2, &status)) {
        return status;
    }
    auto mark = std::chrono::steady_clock::now();
    std::FILE *in = std::fopen(argv[1], "rb");
    greymap_header header;
    if (in == nullptr || read_greymap_header(in, &header).kind != FAULT_NONE ||
        check_greymap_size(header.width, header.height).kind != FAULT_NONE ||
        header.width * header.height == 0) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const long width = header.width;
    const long height = header.height;
    double **image;
    alloc_filled_matrix(&image, width + 2, height + 2);
    const double allocating = seconds_since(&mark);
    if (failed(read_greymap_raster(in, argv[1], &header, image, width, height))) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    release_greymap_header(&header);
    std::fclose(in);
    const double reading = seconds_since(&mark);

    bit_planes planes;
    alloc_bit_planes(&planes, width, height, shape_lies_across(width, height));
    classify_pixels(&planes, image, t1, t2);
    const double classifying = seconds_since(&mark);
    // The passes as double_thresholding runs them, with the moves to and from planes laid
    // across counted in.
    bool across;
    const long passes = run_passes_laid_out(&planes, &across);
    const double passing = seconds_since(&mark);
    write_back(planes, image);
    disalloc_bit_planes(&planes);
    const double writing_back = seconds_since(&mark);

    std::FILE *out = std::fopen(argv[4], "wb");
    if (out == nullptr ||
        failed(write_greymap(out, image, width, height, argv[1], 0, 0, argv[4])) ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[4]);
        return 1;
    }
    const double writing = seconds_since(&mark);
    disalloc_matrix(image, width + 2, height + 2);
    const double releasing = seconds_since(&mark);
    std::printf(
        "allocate and back %.4f\nread %.4f\nclassify %.4f\n"
        "passes %.4f (%ld%s)\nwrite back %.4f\nwrite %.4f\nrelease %.4f\n",
        allocating, reading, classifying, passing, passes, across ? ", laid across" : "",
        writing_back, writing, releasing);
    return 0;
}
