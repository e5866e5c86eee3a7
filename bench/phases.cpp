// Times the phases of a whole run apart: reading the file into the image of doubles (with the
// first touches of its pages measured on their own before), classifying into bit planes, the
// passes, writing 0 and 255 back, writing the file. Prints one line per phase.
// With "tiled", the pixels are read and written through the tiled transposition of
// pixel_transpose.h instead of the greymap reader's and writer's own loops (images up to
// 1 MB wide).
// Usage: phases INPUT.pgm T1 T2 OUTPUT.pgm [tiled]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bit_planes.h"
#include "block_pass.h"
#include "greymap.h"
#include "image_matrix.h"
#include "passes.h"
#include "pixel_transpose.h"

namespace {

constexpr long CHUNK_BYTES = 1 << 20;

// Reads the pixels in chunks of whole rows through store_rows_u8.
void read_tiled(std::FILE *in, double **image, long width, long height) {
    std::vector<unsigned char> chunk(CHUNK_BYTES);
    const long rows = CHUNK_BYTES / width;
    for (long y0 = 1; y0 <= height; y0 += rows) {
        const long count = std::min(rows, height - y0 + 1);
        if (std::fread(chunk.data(), 1, count * width, in) !=
            static_cast<std::size_t>(count * width)) {
            std::fprintf(stderr, "short file\n");
            std::exit(1);
        }
        store_rows_u8(chunk.data(), count, width, image, y0);
    }
}

// Writes a plain header and the pixels in chunks of whole rows through load_rows_u8.
bool write_tiled(std::FILE *out, double *const *image, long width, long height) {
    std::vector<unsigned char> chunk(CHUNK_BYTES);
    const long rows = CHUNK_BYTES / width;
    bool ok = std::fprintf(out, "P5\n%ld %ld\n255\n", width, height) > 0;
    for (long y0 = 1; ok && y0 <= height; y0 += rows) {
        const long count = std::min(rows, height - y0 + 1);
        load_rows_u8(image, width, y0, count, chunk.data());
        ok = std::fwrite(chunk.data(), 1, count * width, out) ==
             static_cast<std::size_t>(count * width);
    }
    return ok;
}

double seconds_since(std::chrono::steady_clock::time_point *mark) {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double> took = now - *mark;
    *mark = now;
    return took.count();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: phases INPUT.pgm T1 T2 OUTPUT.pgm [tiled]\n");
        return 2;
    }
    const bool tiled = argc == 6 && std::strcmp(argv[5], "tiled") == 0;
    auto mark = std::chrono::steady_clock::now();
    std::FILE *in = std::fopen(argv[1], "rb");
    long width, height;
    if (in == nullptr || read_greymap_header(in, &width, &height) != nullptr ||
        width * height == 0 || (tiled && width > CHUNK_BYTES)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    double **image;
    alloc_matrix(&image, width + 2, height + 2);
    const double allocating = seconds_since(&mark);
    for (long x = 0; x < width + 2; x++) {
        std::memset(image[x], 0, sizeof(double) * (height + 2));
    }
    const double touching = seconds_since(&mark);
    if (tiled) {
        read_tiled(in, image, width, height);
    } else {
        read_greymap_pixels(in, image, width, height);
    }
    std::fclose(in);
    const double reading = seconds_since(&mark);

    bit_planes planes;
    alloc_bit_planes(&planes, width, height, BLOCK_COLUMNS, BLOCK_WORDS);
    classify_pixels(&planes, image, std::atof(argv[2]), std::atof(argv[3]));
    const double classifying = seconds_since(&mark);
    const long passes = run_passes(planes);
    const double passing = seconds_since(&mark);
    write_back(planes, image);
    disalloc_bit_planes(&planes);
    const double writing_back = seconds_since(&mark);

    std::FILE *out = std::fopen(argv[4], "wb");
    if (out == nullptr ||
        !(tiled ? write_tiled(out, image, width, height)
                : write_greymap(out, image, width, height, argv[1], 0, 0, argv[4])) ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[4]);
        return 1;
    }
    const double writing = seconds_since(&mark);
    disalloc_matrix(image, width + 2, height + 2);
    const double releasing = seconds_since(&mark);
    std::printf(
        "allocate %.4f\nfirst touches %.4f\nread %.4f\nclassify %.4f\n"
        "passes %.4f (%ld)\nwrite back %.4f\nwrite %.4f\nrelease %.4f\n",
        allocating, touching, reading, classifying, passing, passes, writing_back, writing,
        releasing);
    return 0;
}
