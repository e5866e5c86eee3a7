// Double thresholding as a C++ user of OpenCV would write it, as a whole process, for timing
// against the program: the candidates (above T1) labelled 8-connected by connectedComponents
// on one thread, the labels that hold a seed (above T2) kept as 255, everything else 0.
// Usage: peer-opencv INPUT.pgm T1 T2 OUTPUT.pgm
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "run_arguments.h"

int main(int argc, char **argv) {
    double t1;
    double t2;
    int status;
    if (!take_run_arguments(
            argc, argv, "peer-opencv",
            "usage: peer-opencv INPUT.pgm T1 T2 OUTPUT.pgm\n"
            "Thresholds the 8-bit greymap INPUT.pgm with OpenCV's labelling on one\n"
            "thread and writes OUTPUT.pgm.\n",
            &t1, &t2, &status)) {
        return status;
    }
    cv::setNumThreads(1);
    const cv::Mat image = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
    if (image.empty() || image.type() != CV_8UC1) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const cv::Mat candidates = image > t1;
    cv::Mat labels;
    const int count = cv::connectedComponents(candidates, labels, 8, CV_32S);
    // The seed table: which labels hold a pixel above t2.
    std::vector<unsigned char> keep(static_cast<std::size_t>(count), 0);
    for (int y = 0; y < image.rows; y++) {
        const unsigned char *grey = image.ptr<unsigned char>(y);
        const int *label = labels.ptr<int>(y);
        for (int x = 0; x < image.cols; x++) {
            if (grey[x] > t2) {
                keep[label[x]] = 255;
            }
        }
    }
    keep[0] = 0;
    cv::Mat out(image.size(), CV_8UC1);
    for (int y = 0; y < image.rows; y++) {
        const int *label = labels.ptr<int>(y);
        unsigned char *pixel = out.ptr<unsigned char>(y);
        for (int x = 0; x < image.cols; x++) {
            pixel[x] = keep[label[x]];
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "label %.4f s\n", took.count());
    if (!cv::imwrite(argv[4], out)) {
        std::fprintf(stderr, "cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
