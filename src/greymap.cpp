#include "greymap.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "messages.h"

namespace {

// Bytes moved per library call when pixels are read or written: whole rows, enough of them that
// each column of the matrix is visited for a long run of cells. The buffer lives only while
// the pixels are moved, so it adds nothing to the memory a run needs at its peak.
constexpr long CHUNK_BYTES = 1 << 20;

// Reads one line to its line end, keeping its first LINE_LENGTH characters in line (without
// the line end). Returns false when the file has ended before any character.
bool read_header_line(std::FILE *file, char line[LINE_LENGTH + 1]) {
    int c = std::getc(file);
    if (c == EOF) {
        return false;
    }
    int kept = 0;
    while (c != EOF && c != '\n') {
        if (kept < LINE_LENGTH) {
            line[kept++] = static_cast<char>(c);
        }
        c = std::getc(file);
    }
    line[kept] = '\0';
    return true;
}

// Takes one "%ld" from text: blanks skipped, then a signed decimal number, clamped to the range
// of long. Returns false when there is no number; *rest is set past it.
bool take_long(const char *text, long *value, const char **rest) {
    char *end;
    errno = 0;
    *value = std::strtol(text, &end, 10);
    *rest = end;
    return end != text;
}

// The low eight bits of value cut toward zero; 0 for values beyond the range of long (and
// nan), whose conversion would be undefined. Without a branch, for speed on large images.
inline unsigned char pixel_byte(double value) {
    const double representable = value > -9.2e18 && value < 9.2e18 ? value : 0.0;
    return static_cast<unsigned char>(static_cast<long>(representable));
}

}  // namespace

const char *read_greymap_header(std::FILE *file, long *width, long *height) {
    char line[LINE_LENGTH + 1];
    if (!read_header_line(file, line)) {
        return MSG_HEADER_ENDS_EARLY;
    }
    do {
        if (!read_header_line(file, line)) {
            return MSG_HEADER_ENDS_EARLY;
        }
    } while (line[0] == '#');
    const char *rest;
    if (!take_long(line, width, &rest) || !take_long(rest, height, &rest)) {
        return MSG_HEADER_NO_SIZE;
    }
    if (!read_header_line(file, line)) {
        return MSG_HEADER_ENDS_EARLY;
    }
    return nullptr;
}

const char *check_greymap_size(long width, long height) {
    if (width < 0 || height < 0) {
        return MSG_HEADER_NEGATIVE;
    }
    if (width > LONG_MAX - 2 || height > LONG_MAX - 2) {
        return MSG_HEADER_TOO_LARGE;
    }
    // The byte counts of the column table, of one column and of the whole matrix.
    const unsigned long limit = PTRDIFF_MAX;
    const unsigned long nx = static_cast<unsigned long>(width) + 2;
    const unsigned long ny = static_cast<unsigned long>(height) + 2;
    const unsigned long column_bytes_limit = limit / sizeof(double);
    if (ny > column_bytes_limit || nx > limit / (ny * sizeof(double) + sizeof(double *))) {
        return MSG_HEADER_TOO_LARGE;
    }
    return nullptr;
}

long count_pixel_bytes(std::FILE *file, long needed, std::vector<unsigned char> *spool) {
    spool->clear();
    struct stat status;
    const int descriptor = fileno(file);
    if (descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        const long position = ftell(file);
        if (position >= 0) {
            const long left = status.st_size > position ? status.st_size - position : 0;
            return left < needed ? left : needed;
        }
    }
    while (static_cast<long>(spool->size()) < needed) {
        const long want = std::min(CHUNK_BYTES, needed - static_cast<long>(spool->size()));
        const std::size_t old_size = spool->size();
        spool->resize(old_size + want);
        const std::size_t got = std::fread(spool->data() + old_size, 1, want, file);
        spool->resize(old_size + got);
        if (got < static_cast<std::size_t>(want)) {
            break;
        }
    }
    return static_cast<long>(spool->size());
}

long read_greymap_pixels(std::FILE *file, double **image, long width, long height) {
    long total = 0;
    if (width <= 0 || height <= 0) {
        return 0;
    }
    std::vector<unsigned char> buffer(std::min(CHUNK_BYTES, width * height));
    unsigned char *chunk = buffer.data();
    if (width <= CHUNK_BYTES) {
        // Whole rows at a time, stored column by column so each column is written in runs.
        const long rows = CHUNK_BYTES / width;
        for (long y0 = 1; y0 <= height; y0 += rows) {
            const long count = std::min(rows, height - y0 + 1);
            const long got = static_cast<long>(std::fread(chunk, 1, count * width, file));
            total += got;
            for (long x = 1; x <= width; x++) {
                double *column = image[x] + y0;
                for (long r = 0; r < count; r++) {
                    const long at = r * width + x - 1;
                    column[r] = at < got ? chunk[at] : -1.0;
                }
            }
        }
        return total;
    }
    for (long y = 1; y <= height; y++) {
        for (long x0 = 1; x0 <= width; x0 += CHUNK_BYTES) {
            const long count = std::min(CHUNK_BYTES, width - x0 + 1);
            const long got = static_cast<long>(std::fread(chunk, 1, count, file));
            total += got;
            for (long i = 0; i < count; i++) {
                image[x0 + i][y] = i < got ? chunk[i] : -1.0;
            }
        }
    }
    return total;
}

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
    std::vector<unsigned char> buffer(std::min(CHUNK_BYTES, width * height));
    unsigned char *chunk = buffer.data();
    if (width <= CHUNK_BYTES) {
        const long rows = CHUNK_BYTES / width;
        for (long y0 = 1; y0 <= height; y0 += rows) {
            const long count = std::min(rows, height - y0 + 1);
            for (long x = 1; x <= width; x++) {
                const double *column = image[x] + y0;
                for (long r = 0; r < count; r++) {
                    chunk[r * width + x - 1] = pixel_byte(column[r]);
                }
            }
            const std::size_t bytes = static_cast<std::size_t>(count * width);
            if (std::fwrite(chunk, 1, bytes, file) != bytes) {
                return false;
            }
        }
        return true;
    }
    for (long y = 1; y <= height; y++) {
        for (long x0 = 1; x0 <= width; x0 += CHUNK_BYTES) {
            const long count = std::min(CHUNK_BYTES, width - x0 + 1);
            for (long i = 0; i < count; i++) {
                chunk[i] = pixel_byte(image[x0 + i][y]);
            }
            if (std::fwrite(chunk, 1, count, file) != static_cast<std::size_t>(count)) {
                return false;
            }
        }
    }
    return true;
}
