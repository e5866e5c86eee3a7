/*
 * Grows bright areas of a matrix by one pixel in each direction; the border is filled first, so
 * the 3x3 scan needs no special case at the edges.
 */
#include "reference/morphology.h"

void dummies(double **matrix, long width, long height) {
    if (width <= 0 || height <= 0) {
        return;
    }
    for (long x = 1; x <= width; x++) {
        matrix[x][0] = matrix[x][1];
        matrix[x][height + 1] = matrix[x][height];
    }
    // Runs second and covers the corners: matrix[0][0] takes matrix[1][0], which the loop above
    // has just set to matrix[1][1].
    for (long y = 0; y <= height + 1; y++) {
        matrix[0][y] = matrix[1][y];
        matrix[width + 1][y] = matrix[width][y];
    }
}

void dilation(double **source, long width, long height, double **target) {
    dummies(source, width, height);
    for (long x = 1; x <= width; x++) {
        for (long y = 1; y <= height; y++) {
            double largest = source[x][y];
            for (long i = x - 1; i <= x + 1; i++) {
                for (long j = y - 1; j <= y + 1; j++) {
                    if (source[i][j] > largest) {
                        largest = source[i][j];
                    }
                }
            }
            target[x][y] = largest;
        }
    }
}
