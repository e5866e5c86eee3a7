// Double thresholding as a lean native C++ program with OpenCV: a plain greymap reader of its
// own, the candidates (above T1) labelled 8-connected by connectedComponents on one thread
// (or on N, cv::setNumThreads, with --threads N), the labels that hold a seed (above T2) kept
// as 255, everything else 0, written as a raw greymap. Links OpenCV's core and imgproc only,
// so that no image codec is loaded.
// Usage: peer-opencv-lean [--threads N] INPUT.pgm T1 T2 OUTPUT.pgm
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "raw_greymap.h"
#include "run_arguments.h"

int main(int argc, char **argv) {
    // --threads N first: the threads OpenCV may use (1 without it).
    int threads = 1;
    if (argc >= 3 && std::strcmp(argv[1], "--threads") == 0) {
        char *end;
        const long n = std::strtol(argv[2], &end, 10);
        if (*end != '\0' || n < 1 || n > 1024) {
            std::fprintf(stderr, "peer-opencv-lean: --threads takes a count from 1 to 1024\n");
            return 2;
        }
        threads = static_cast<int>(n);
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    double t1;
    double t2;
    int status;
    if (!take_run_arguments(argc, argv, "peer-opencv-lean",
                            "usage: peer-opencv-lean [--threads N] INPUT.pgm T1 T2 OUTPUT.pgm\n"
                            "Thresholds the 8-bit raw greymap INPUT.pgm with OpenCV's labelling "
                            "on one\nthread (on N with --threads N) and writes OUTPUT.pgm.\n",
                            &t1, &t2, &status)) {
        return status;
    }
    cv::setNumThreads(threads);
    long width;
    long height;
    std::vector<unsigned char> pixels;
    if (!read_raw_greymap(argv[1], &width, &height, &pixels)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_8UC1, pixels.data());
    const cv::Mat candidates = image > t1;
    cv::Mat labels;
    const int count = cv::connectedComponents(candidates, labels, 8, CV_32S);
    // The seed table: which labels hold a pixel above t2.
    std::vector<unsigned char> keep(static_cast<std::size_t>(count), 0);
    for (long i = 0; i < width * height; i++) {
        if (pixels[i] > t2) {
            keep[labels.ptr<int>()[i]] = 255;
        }
    }
    keep[0] = 0;
    for (long i = 0; i < width * height; i++) {
        pixels[i] = keep[labels.ptr<int>()[i]];
    }
    if (!write_raw_greymap(argv[4], width, height, pixels)) {
        std::fprintf(stderr, "cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
