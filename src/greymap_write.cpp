/*
 * Writes an image as a raw P5 file of maximum 255, a text header that records the run and then one
 * byte per pixel, gathered in one buffer. The first short write ends the loops through written, so
 * that the buffer is still released.
 */
#include "greymap_write.h"

#include <algorithm>

#include "byte_buffer.h"
#include "greymap_raster.h"
#include "pixel_transpose.h"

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
    // The header alone is the whole file here; going on would divide by a zero width below.
    if (width <= 0 || height <= 0) {
        return true;
    }
    unsigned char *chunk;
    alloc_bytes(&chunk, std::min(CHUNK_SAMPLES, width * height));
    bool written = true;
    // Groups of whole rows, gathered column by column; or pieces of a row longer than a chunk.
    if (width <= CHUNK_SAMPLES) {
        // At least 1, as width is at most CHUNK_SAMPLES; 8000 columns give 131 rows, 1048000
        // samples.
        const long rows = CHUNK_SAMPLES / width;
        for (long y0 = 1; y0 <= height && written; y0 += rows) {
            const long count = std::min(rows, height - y0 + 1);
            load_rows_u8(image, width, y0, count, chunk);
            const std::size_t bytes = static_cast<std::size_t>(count * width);
            written = std::fwrite(chunk, 1, bytes, file) == bytes;
        }
    } else {
        for (long y = 1; y <= height && written; y++) {
            for (long x0 = 1; x0 <= width && written; x0 += CHUNK_SAMPLES) {
                const long count = std::min(CHUNK_SAMPLES, width - x0 + 1);
                for (long i = 0; i < count; i++) {
                    chunk[i] = pixel_byte(image[x0 + i][y]);
                }
                written = std::fwrite(chunk, 1, count, file) == static_cast<std::size_t>(count);
            }
        }
    }
    disalloc_bytes(chunk);
    // True means that the stream took every byte; some may still wait in its buffer for a flush.
    return written;
}
