#include "pixel_transpose.h"

namespace {

// Columns moved together: each row of a tile is a short run of bytes, each column a long run
// of doubles. Eight to sixteen measured best, about twice as fast as a column at a time,
// whose every byte lies in another row.
constexpr long TILE = 16;

// The low eight bits of value cut toward zero; 0 beyond the range of long and for nan.
// Without a branch, for speed on large images.
inline unsigned char pixel_byte(double value) {
    const double representable = value > -9.2e18 && value < 9.2e18 ? value : 0.0;
    return static_cast<unsigned char>(static_cast<long>(representable));
}

}  // namespace

void store_rows_u8(const unsigned char *rows, long count, long width, double **image, long y0) {
    long x = 1;
    for (; x + TILE - 1 <= width; x += TILE) {
        double *columns[TILE];
        for (long j = 0; j < TILE; j++) {
            columns[j] = image[x + j] + y0;
        }
        for (long r = 0; r < count; r++) {
            const unsigned char *row = rows + r * width + x - 1;
            for (long j = 0; j < TILE; j++) {
                columns[j][r] = row[j];
            }
        }
    }
    for (; x <= width; x++) {
        double *column = image[x] + y0;
        for (long r = 0; r < count; r++) {
            column[r] = rows[r * width + x - 1];
        }
    }
}

void load_rows_u8(double *const *image, long width, long y0, long count, unsigned char *rows) {
    long x = 1;
    for (; x + TILE - 1 <= width; x += TILE) {
        const double *columns[TILE];
        for (long j = 0; j < TILE; j++) {
            columns[j] = image[x + j] + y0;
        }
        for (long r = 0; r < count; r++) {
            unsigned char *row = rows + r * width + x - 1;
            for (long j = 0; j < TILE; j++) {
                row[j] = pixel_byte(columns[j][r]);
            }
        }
    }
    for (; x <= width; x++) {
        const double *column = image[x] + y0;
        for (long r = 0; r < count; r++) {
            rows[r * width + x - 1] = pixel_byte(column[r]);
        }
    }
}
