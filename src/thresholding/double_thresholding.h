// Double (hysteresis) thresholding of an image matrix by repeated masked dilation.
#ifndef DOUBLE_THRESHOLD_DOUBLE_THRESHOLDING_H
#define DOUBLE_THRESHOLD_DOUBLE_THRESHOLDING_H

// Replaces every pixel of a width x height image matrix by 255 if it lies above t1 and is
// joined through pixels above t1 (8-neighbourhood) to a pixel above t2, and by 0 otherwise;
// with t1 above t2 the result is every pixel above t1. The dummy boundary is left alone.
// When passes is given, it receives the number of passes run (0 for an image without pixels,
// which needs no work planes).
void double_thresholding(double **image, long width, long height, double t1, double t2,
                         long *passes = nullptr);

// The most memory that double_thresholding needs at once for a width x height image (both above
// 0) beside the image: the planes of the layout of the image's shape with the sets of blocks of
// their passes. Planes laid across beside planes by columns (plane_layout.h) are made only where
// the run has room for them.
unsigned long thresholding_footprint(long width, long height);

#endif
