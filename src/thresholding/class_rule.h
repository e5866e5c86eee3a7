// The class rule of the thresholding, in one place: a pixel is a candidate when its value lies
// above t1 and a seed when it lies above t2, where "above" is "not at most", so that a threshold
// that is not a number has every value above it. The program's classification of the matrix and
// the MPI form's of the raster's samples both take it from here.
#ifndef DOUBLE_THRESHOLD_CLASS_RULE_H
#define DOUBLE_THRESHOLD_CLASS_RULE_H

// Whether value lies above threshold.
inline bool above(double value, double threshold) {
    return !(value <= threshold);
}

// The classes of every sample value from 0 to values - 1 into classes: bit 0 a candidate (above
// t1), bit 1 a seed (above t2). A table of all of them, for samples that are whole numbers.
inline void class_table(unsigned char *classes, long values, double t1, double t2) {
    for (long v = 0; v < values; v++) {
        const double sample = static_cast<double>(v);
        classes[v] =
            static_cast<unsigned char>((above(sample, t1) ? 1 : 0) | (above(sample, t2) ? 2 : 0));
    }
}

#endif
