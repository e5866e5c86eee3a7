// Generated test images for benchmarks and for the comparison with other image libraries.
#ifndef DOUBLE_THRESHOLD_BENCH_BENCH_IMAGES_H
#define DOUBLE_THRESHOLD_BENCH_BENCH_IMAGES_H

#include <string>
#include <vector>

// One generated image: its grey values in row order and the thresholds it is meant for.
struct bench_image {
    std::string name;
    long width = 0;
    long height = 0;
    double t1 = 0;
    double t2 = 0;
    std::vector<unsigned char> pixels;
};

// The names of the images make_bench_image knows, in a fixed order:
// "natural" (edge strength of a smooth random scene, 2000 x 2000), "spiral" (one path that
// winds inward, 1000 x 1000), "blobs" (40 % candidates in wide blobs, 4000 x 4000), "snake"
// (a corridor through every other row, 500 x 500), "winding" (the same corridor, 1000 x 1000)
// and "maze" (a random perfect maze of one-pixel corridors from one seed, 1001 x 1001).
const std::vector<std::string> &bench_image_names();

// Fills image with the named image; deterministic. A name "KIND-SIDE" (for example
// "blobs-8000") gives the kind at another side. scale divides both sides (for quick runs).
void make_bench_image(const std::string &name, bench_image *image, long scale = 1);

// Stores the pixels into the pixels of an image matrix of the same size.
void copy_into_matrix(const bench_image &image, double **matrix);

#endif
