#include "thresholding/double_thresholding.h"

#include "storage/byte_count.h"
#include "thresholding/bit_planes.h"
#include "thresholding/passes.h"
#include "thresholding/plane_layout.h"

// The passes follow the literal scheme (3x3 dilation, masking, until a pass raises no pixel)
// and give the same final image, but on bit planes: after the classification every value is 0
// or 255, so each work matrix is one bit per pixel. A later pass goes further than a literal
// one (see passes.h), so the count of passes is lower.

unsigned long thresholding_footprint(long width, long height) {
    bit_planes shaped;
    plan_bit_planes(&shaped, width, height, shape_lies_across(width, height));
    return saturated_sum(planes_footprint(shaped), passes_footprint(shaped));
}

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
    alloc_bit_planes(&planes, width, height, shape_lies_across(width, height));
    classify_pixels(&planes, image, t1, t2);
    // The passes, until one raises no pixel, on planes laid across where the candidates run
    // along the image rows.
    const long count = run_passes_laid_out(&planes);
    // The result as 0 and 255 in the image.
    write_back(planes, image);
    disalloc_bit_planes(&planes);
    if (passes != nullptr) {
        *passes = count;
    }
}
