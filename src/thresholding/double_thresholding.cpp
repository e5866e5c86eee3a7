#include "thresholding/double_thresholding.h"

#include "thresholding/bit_planes.h"
#include "thresholding/passes.h"
#include "thresholding/plane_layout.h"

// The passes follow the literal scheme (copy, 3x3 dilation, masking, change test, until a pass
// raises no pixel) and give the same image after every pass, but on bit planes: after the
// classification every value is 0 or 255, so each work matrix is one bit per pixel.

void double_thresholding(double **image, long width, long height, double t1, double t2,
                         long *passes) {
    if (width <= 0 || height <= 0) {
        if (passes != nullptr) {
            *passes = 0;
        }
        return;
    }
    // The seeds as the first result and the candidates as the mask.
    bit_planes planes;
    alloc_bit_planes(&planes, width, height);
    classify_pixels(&planes, image, t1, t2);
    // The passes, until one raises no pixel, on planes laid across where the candidates run
    // along the image rows.
    long count;
    if (!planes.across && runs_lie_across(planes)) {
        bit_planes across;
        alloc_bit_planes_across(&across, width, height);
        lay_planes_across(planes, &across);
        count = run_passes(&across);
        take_result_back(across, &planes);
        disalloc_bit_planes(&across);
    } else {
        count = run_passes(&planes);
    }
    // The result as 0 and 255 in the image.
    write_back(planes, image);
    disalloc_bit_planes(&planes);
    if (passes != nullptr) {
        *passes = count;
    }
}
