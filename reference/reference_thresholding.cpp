/*
 * Starts from the pixels above t2 and spreads them, one pixel per pass, into neighbours above t1.
 * The image is changed in place, the mask stays fixed after classification, and previous holds
 * each pass's starting state.
 */
#include "reference/reference_thresholding.h"

#include "reference/morphology.h"
#include "storage/image_matrix.h"

long reference_thresholding(double **image, long width, long height, double t1, double t2) {
    double **mask;
    double **previous;
    alloc_matrix(&mask, width + 2, height + 2);
    alloc_matrix(&previous, width + 2, height + 2);
    reference_classify(image, mask, width, height, t1, t2);
    long passes = 0;
    // The pass that raises nothing counts too, so the result is at least 1.
    do {
        passes++;
    } while (!reference_pass(image, mask, previous, width, height));
    disalloc_matrix(mask, width + 2, height + 2);
    disalloc_matrix(previous, width + 2, height + 2);
    return passes;
}

void reference_classify(double **image, double **mask, long width, long height, double t1,
                        double t2) {
    for (long x = 1; x <= width; x++) {
        for (long y = 1; y <= height; y++) {
            // Set first, as the next line overwrites the grey value.
            mask[x][y] = image[x][y] <= t1 ? 0.0 : 255.0;
            image[x][y] = image[x][y] <= t2 ? 0.0 : 255.0;
        }
    }
}

bool reference_pass(double **image, double **mask, double **previous, long width, long height) {
    for (long x = 1; x <= width; x++) {
        for (long y = 1; y <= height; y++) {
            previous[x][y] = image[x][y];
        }
    }
    dilation(previous, width, height, image);
    bool stable = true;
    for (long x = 1; x <= width; x++) {
        for (long y = 1; y <= height; y++) {
            if (image[x][y] > mask[x][y]) {
                image[x][y] = mask[x][y];
            }
            // Compared after the cut, so a pixel dilated from 0 to 255 under mask 0 does not
            // count.
            if (image[x][y] > previous[x][y]) {
                stable = false;
            }
        }
    }
    return stable;
}
