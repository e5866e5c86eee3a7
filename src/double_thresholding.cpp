#include "double_thresholding.h"

#include "image_matrix.h"
#include "morphology.h"

void double_thresholding(double **image, long width, long height, double t1, double t2,
                         long *passes) {
    if (width <= 0 || height <= 0) {
        if (passes != nullptr) {
            *passes = 0;
        }
        return;
    }
    double **mask;
    double **previous;
    alloc_matrix(&mask, width + 2, height + 2);
    alloc_matrix(&previous, width + 2, height + 2);

    for (long x = 1; x <= width; x++) {
        for (long y = 1; y <= height; y++) {
            mask[x][y] = image[x][y];
        }
    }
    for (long x = 1; x <= width; x++) {
        for (long y = 1; y <= height; y++) {
            image[x][y] = image[x][y] <= t2 ? 0.0 : 255.0;
            mask[x][y] = mask[x][y] <= t1 ? 0.0 : 255.0;
        }
    }

    long count = 0;
    bool stable;
    do {
        count++;
        for (long x = 1; x <= width; x++) {
            for (long y = 1; y <= height; y++) {
                previous[x][y] = image[x][y];
            }
        }
        dilation(previous, width, height, image);
        stable = true;
        for (long x = 1; x <= width; x++) {
            for (long y = 1; y <= height; y++) {
                if (image[x][y] > mask[x][y]) {
                    image[x][y] = mask[x][y];
                }
                if (image[x][y] > previous[x][y]) {
                    stable = false;
                }
            }
        }
    } while (!stable);

    disalloc_matrix(mask, width + 2, height + 2);
    disalloc_matrix(previous, width + 2, height + 2);
    if (passes != nullptr) {
        *passes = count;
    }
}
