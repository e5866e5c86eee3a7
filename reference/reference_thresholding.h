// A plain, literal form of the thresholding passes, to check the program's form against.
#ifndef DOUBLE_THRESHOLD_REFERENCE_THRESHOLDING_H
#define DOUBLE_THRESHOLD_REFERENCE_THRESHOLDING_H

// Classifies, then runs whole-image passes of copy, dilation, masking and change test until a
// pass raises no pixel; returns the number of passes. Same contract as double_thresholding.
long reference_thresholding(double **image, long width, long height, double t1, double t2);

// The literal classification: mask becomes 255 where image lies above t1, image 255 where it
// lies above t2, both 0 elsewhere.
void reference_classify(double **image, double **mask, long width, long height, double t1,
                        double t2);

// One literal pass: copies the image into previous, dilates previous into the image, cuts it
// back to the mask; returns true when no pixel rose.
bool reference_pass(double **image, double **mask, double **previous, long width, long height);

#endif
