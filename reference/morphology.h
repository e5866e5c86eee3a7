// The dummy-boundary fill and the 3x3 grey-value dilation of image matrices.
#ifndef DOUBLE_THRESHOLD_MORPHOLOGY_H
#define DOUBLE_THRESHOLD_MORPHOLOGY_H

// Fills the one-cell dummy boundary of a width x height image matrix by repeating the nearest
// edge pixel (corners take the nearest corner pixel). Pixels are not changed. An image without
// pixels (width or height 0) has nothing to repeat and is left as it is.
void dummies(double **matrix, long width, long height);

// Sets every pixel of target to the largest value in the 3x3 block of source centred on it,
// after filling the source's dummy boundary. Writes only target's pixels and source's boundary;
// source and target must be different matrices of the same size.
void dilation(double **source, long width, long height, double **target);

#endif
