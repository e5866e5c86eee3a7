// libFuzzer harness: arbitrary bytes as an input file, read by the program's own reading
// function. Whatever reads as an image is thresholded (thresholds from the last two bytes),
// checked against the literal passes, and written to memory, where the bytes are checked.
// Any crash, leak, sanitizer report or mismatch is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "faults/fault_text.h"
#include "greymap/greymap_write.h"
#include "greymap/read_greymap.h"
#include "reference/reference_thresholding.h"
#include "storage/image_matrix.h"
#include "thresholding/double_thresholding.h"

namespace {

// A byte as a threshold; 255 stands for nan, so that case is reached too.
double threshold_from(uint8_t byte) {
    return byte == 255 ? std::nan("") : byte - 1.5;
}

// The bytes as a regular file in memory, as the program meets a file on disk.
std::FILE *file_of(const uint8_t *data, size_t size) {
    const int descriptor = memfd_create("greymap", 0);
    if (descriptor < 0) {
        std::abort();
    }
    if (size > 0 && write(descriptor, data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    lseek(descriptor, 0, SEEK_SET);
    return fdopen(descriptor, "rb");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::FILE *file = file_of(data, size);
    double **image;
    long width;
    long height;
    const fault f = read_greymap(file, "in", &image, &width, &height);
    std::fclose(file);
    if (failed(f)) {
        char *report = nullptr;
        size_t length = 0;
        std::FILE *text = open_memstream(&report, &length);
        write_fault(text, f);
        std::fclose(text);
        const bool one_line = length > 0 && std::strchr(report, '\n') == report + length - 1;
        std::free(report);
        if (!one_line) {
            std::abort();  // a report is one line
        }
        return 0;
    }
    if (image == nullptr) {
        return 0;
    }
    double **expected;
    alloc_matrix(&expected, width + 2, height + 2);
    for (long x = 1; x <= width; x++) {
        for (long y = 1; y <= height; y++) {
            expected[x][y] = image[x][y];
        }
    }

    const double t1 = threshold_from(size >= 2 ? data[size - 2] : 0);
    const double t2 = threshold_from(data[size - 1]);
    long passes;
    double_thresholding(image, width, height, t1, t2, &passes);
    const long literal_passes = reference_thresholding(expected, width, height, t1, t2);
    if (passes < 1 || passes > literal_passes) {
        std::abort();
    }
    for (long x = 1; x <= width; x++) {
        for (long y = 1; y <= height; y++) {
            if (image[x][y] != expected[x][y]) {
                std::abort();
            }
        }
    }

    // The written pixels are the result, 0 or 255, in row order after the header.
    char *buffer = nullptr;
    size_t written = 0;
    std::FILE *out = open_memstream(&buffer, &written);
    if (failed(write_greymap(out, image, width, height, "in", t1, t2, "out"))) {
        std::abort();
    }
    std::fclose(out);
    const size_t pixels = static_cast<size_t>(width * height);
    if (written < pixels || std::memcmp(buffer, "P5 \n# double thresholding\n", 26) != 0) {
        std::abort();
    }
    const unsigned char *bytes = reinterpret_cast<unsigned char *>(buffer) + written - pixels;
    for (long y = 1; y <= height; y++) {
        for (long x = 1; x <= width; x++) {
            if (bytes[(y - 1) * width + x - 1] != (expected[x][y] == 255 ? 255 : 0)) {
                std::abort();
            }
        }
    }
    std::free(buffer);
    disalloc_matrix(image, width + 2, height + 2);
    disalloc_matrix(expected, width + 2, height + 2);
    return 0;
}
