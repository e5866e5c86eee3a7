// A hand-written flood fill of the same job, as a whole process, to show how close the passes
// come to a direct fill: every candidate (above T1) 8-connected to a seed (above T2) becomes
// 255, everything else 0. Row-order bytes, an explicit stack of pixel numbers.
// Usage: flood-fill INPUT.pgm T1 T2 OUTPUT.pgm
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "raw_greymap.h"
#include "run_arguments.h"

namespace {

// Fills out (0 or 255 per pixel) from the seeds through the candidates; every pixel is pushed
// at most once, when it is first reached.
void fill(const std::vector<unsigned char> &pixels, long width, long height, double t1, double t2,
          std::vector<unsigned char> *out) {
    const long count = width * height;
    out->assign(static_cast<std::size_t>(count), 0);
    std::vector<long> stack;
    stack.reserve(1024);
    unsigned char *result = out->data();
    const unsigned char *grey = pixels.data();
    for (long seed = 0; seed < count; seed++) {
        if (result[seed] != 0 || !(grey[seed] > t2) || !(grey[seed] > t1)) {
            continue;
        }
        result[seed] = 255;
        stack.push_back(seed);
        while (!stack.empty()) {
            const long at = stack.back();
            stack.pop_back();
            const long x = at % width;
            const long y = at / width;
            for (long ny = y - 1; ny <= y + 1; ny++) {
                if (ny < 0 || ny >= height) {
                    continue;
                }
                for (long nx = x - 1; nx <= x + 1; nx++) {
                    const long next = ny * width + nx;
                    if (nx >= 0 && nx < width && result[next] == 0 && grey[next] > t1) {
                        result[next] = 255;
                        stack.push_back(next);
                    }
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    double t1;
    double t2;
    int status;
    if (!take_run_arguments(
            argc, argv, "flood-fill",
            "usage: flood-fill INPUT.pgm T1 T2 OUTPUT.pgm\n"
            "Thresholds the 8-bit greymap INPUT.pgm by a flood fill from the seeds\n"
            "and writes OUTPUT.pgm; prints the time of the fill on the error stream.\n",
            &t1, &t2, &status)) {
        return status;
    }
    long width, height;
    std::vector<unsigned char> pixels;
    if (!read_raw_greymap(argv[1], &width, &height, &pixels)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> out;
    const auto start = std::chrono::steady_clock::now();
    fill(pixels, width, height, t1, t2, &out);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "fill %.4f s\n", took.count());
    if (!write_raw_greymap(argv[4], width, height, out)) {
        std::fprintf(stderr, "cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
