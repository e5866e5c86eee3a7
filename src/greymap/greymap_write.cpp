#include "greymap/greymap_write.h"

#include <algorithm>

#include "storage/byte_buffer.h"
#include "greymap/greymap_raster.h"
#include "greymap/pixel_transpose.h"

bool write_greymap(std::FILE *file, double *const *image, long width, long height,
                   const char *input_name, double t1, double t2, const char *output_name) {
    if (std::fprintf(file,
                     "P5 \n"
                     "# double thresholding\n"
                     "# input image:  %s\n"
                     "# t1:           %6.2lf\n"
                     "# t2:           %6.2lf\n"
                     "# output image: %s\n"
                     "%ld %ld \n255\n",
                     input_name, t1, t2, output_name, width, height) < 0) {
        return false;
    }
    if (width <= 0 || height <= 0) {
        return true;
    }
    unsigned char *chunk;
    alloc_bytes(&chunk, largest_piece(width, height));
    const bool written =
        for_each_piece(width, height, [&](long x0, long y0, long columns, long rows) {
            load_rows_u8(image, x0, y0, columns, rows, chunk);
            const std::size_t bytes = static_cast<std::size_t>(columns * rows);
            return std::fwrite(chunk, 1, bytes, file) == bytes;
        });
    disalloc_bytes(chunk);
    return written;
}
