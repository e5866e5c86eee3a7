// libFuzzer harness: arbitrary bytes as an input greymap. Whatever reads as an image is
// thresholded (thresholds from the last two bytes), checked against the literal passes, and
// written to memory. Any crash, leak, sanitizer report or mismatch is a finding.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "double_thresholding.h"
#include "greymap.h"
#include "image_matrix.h"
#include "reference_thresholding.h"

namespace {

// A byte as a threshold; 255 stands for nan, so that case is reached too.
double threshold_from(uint8_t byte) {
    return byte == 255 ? std::nan("") : byte - 1.5;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (file == nullptr) {
        return 0;
    }
    long width;
    long height;
    if (read_greymap_header(file, &width, &height) != nullptr ||
        check_greymap_size(width, height) != nullptr) {
        std::fclose(file);
        return 0;
    }
    const long needed = width * height;
    std::vector<unsigned char> spool;
    const long present = count_pixel_bytes(file, needed, &spool);
    if (present < needed || needed == 0) {
        std::fclose(file);
        return 0;
    }
    std::FILE *pixels = fmemopen(spool.data(), spool.size(), "rb");
    double **image;
    double **expected;
    alloc_matrix(&image, width + 2, height + 2);
    alloc_matrix(&expected, width + 2, height + 2);
    if (read_greymap_pixels(pixels, image, width, height) != needed) {
        std::abort();
    }
    std::fclose(pixels);
    std::fclose(file);
    for (long x = 1; x <= width; x++) {
        for (long y = 1; y <= height; y++) {
            expected[x][y] = image[x][y];
        }
    }

    const double t1 = threshold_from(size >= 2 ? data[size - 2] : 0);
    const double t2 = threshold_from(data[size - 1]);
    long passes;
    double_thresholding(image, width, height, t1, t2, &passes);
    if (reference_thresholding(expected, width, height, t1, t2) != passes) {
        std::abort();
    }
    for (long x = 1; x <= width; x++) {
        for (long y = 1; y <= height; y++) {
            if (image[x][y] != expected[x][y]) {
                std::abort();
            }
        }
    }

    char *buffer = nullptr;
    size_t written = 0;
    std::FILE *out = open_memstream(&buffer, &written);
    if (!write_greymap(out, image, width, height, "in", t1, t2, "out")) {
        std::abort();
    }
    std::fclose(out);
    std::free(buffer);
    disalloc_matrix(image, width + 2, height + 2);
    disalloc_matrix(expected, width + 2, height + 2);
    return 0;
}
