// The floor of a run on the image of doubles: the work the program must do on the image
// matrix whatever the passes cost, as the program does it: allocate and read the matrix,
// classify its pixels into bit planes, write 0 and 255 back (here the seeds, for there are no
// passes), and write the output through the synced replace. What the program takes beyond
// this is the passes' cost.
// Usage: doubles-floor INPUT.pgm T1 T2 OUTPUT.pgm
#include <cstdio>
#include <cstring>

#include "faults/fault_text.h"
#include "greymap/greymap_write.h"
#include "greymap/read_greymap.h"
#include "output/output_file.h"
#include "run_arguments.h"
#include "storage/image_matrix.h"
#include "thresholding/bit_planes.h"
#include "thresholding/plane_layout.h"

int main(int argc, char **argv) {
    double t1;
    double t2;
    int status;
    if (!take_run_arguments(argc, argv, "doubles-floor",
                            "usage: doubles-floor INPUT.pgm T1 T2 OUTPUT.pgm\n"
                            "Does the program's work on the image matrix without the passes: "
                            "reads\nINPUT.pgm, classifies, writes the seeds back and replaces "
                            "OUTPUT.pgm.\n",
                            &t1, &t2, &status)) {
        return status;
    }
    static output_file output;
    fault f = prepare_output(argv[4], &output);
    if (failed(f)) {
        write_fault(stderr, f);
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "rb");
    double **image = nullptr;
    long width = 0;
    long height = 0;
    if (in == nullptr || failed(read_greymap(in, argv[1], &image, &width, &height))) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        discard_output(&output, make_fault(FAULT_CANNOT_OPEN_INPUT, argv[1]));
        return 1;
    }
    std::fclose(in);
    if (image != nullptr) {
        bit_planes planes;
        alloc_bit_planes(&planes, width, height, shape_lies_across(width, height));
        classify_pixels(&planes, image, t1, t2);
        write_back(planes, image);
        disalloc_bit_planes(&planes);
    }
    f = write_greymap(output.file, image, width, height, argv[1], t1, t2, output.name);
    if (failed(f)) {
        write_fault(stderr, discard_output(&output, f));
        return 1;
    }
    f = finish_output(&output);
    if (failed(f)) {
        write_fault(stderr, f);
        return 1;
    }
    if (image != nullptr) {
        disalloc_matrix(image, width + 2, height + 2);
    }
    return 0;
}
