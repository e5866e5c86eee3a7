#include "greymap/greymap_write.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "faults/escaped_text.h"
#include "greymap/piece_walk.h"
#include "greymap/pixel_transpose.h"
#include "progress/progress_report.h"
#include "storage/byte_buffer.h"

namespace {

// Writes text into a comment line of the header: a CR or a line end, which would end the line
// early for netpbm readers, as the two characters \r or \n; every other byte as it is.
bool put_comment_text(std::FILE *file, const char *text) {
    for (const char *c = text; *c != '\0'; c++) {
        char room[LONGEST_ESCAPE + 1];
        const char *escaped = escape_byte(static_cast<unsigned char>(*c), ESCAPE_LINE_ENDS, room);
        if (escaped != nullptr ? std::fputs(escaped, file) < 0 : std::putc(*c, file) == EOF) {
            return false;
        }
    }
    return true;
}

// Whether file is a regular file, whose written pieces are worth handing to the disk early.
bool regular_file(std::FILE *file) {
    struct stat status;
    return fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
}

// Hands what file holds so far to the file system, and starts the writing of its dirty pages
// to the disk without waiting for it, so that a later sync finds part of them written (on
// 2000 x 2000 pixels, two pieces, the sync of the result took 6 to 8 ms instead of 8.5 to 11).
// False when the flush fails, with errno set.
bool start_writeback(std::FILE *file) {
    if (std::fflush(file) != 0) {
        return false;
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // Only a start: a file system that cannot start it now writes the pages at the sync.
    sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return true;
}

}  // namespace

fault write_greymap_header(std::FILE *file, long width, long height, const char *input_name,
                           double t1, double t2, const char *output_name) {
    if (std::fputs("P5 \n# double thresholding\n# input image:  ", file) < 0 ||
        !put_comment_text(file, input_name) ||
        std::fprintf(file, "\n# t1:           %6.2lf\n# t2:           %6.2lf\n", t1, t2) < 0 ||
        std::fputs("# output image: ", file) < 0 || !put_comment_text(file, output_name) ||
        std::fprintf(file, "\n%ld %ld \n255\n", width, height) < 0) {
        return error_fault(FAULT_CANNOT_WRITE_OUTPUT, output_name, errno);
    }
    return fault();
}

fault write_greymap(std::FILE *file, double *const *image, long width, long height,
                    const char *input_name, double t1, double t2, const char *output_name) {
    const fault header = write_greymap_header(file, width, height, input_name, t1, t2, output_name);
    if (failed(header)) {
        return header;
    }
    if (width <= 0 || height <= 0) {
        return fault();
    }
    unsigned char *chunk;
    alloc_bytes(&chunk, largest_piece(width, height));
    const bool early = regular_file(file);
    const bool written =
        for_each_piece(width, height, [&](long x0, long y0, long columns, long rows) {
            load_rows_u8(image, x0, y0, columns, rows, chunk);
            const std::size_t bytes = static_cast<std::size_t>(columns * rows);
            if (std::fwrite(chunk, 1, bytes, file) != bytes || (early && !start_writeback(file))) {
                return false;
            }
            report_progress((y0 - 1) * width + x0 - 1 + columns * rows, width * height);
            return true;
        });
    if (!written) {
        const fault f = error_fault(FAULT_CANNOT_WRITE_OUTPUT, output_name, errno);
        disalloc_bytes(chunk);
        return f;
    }
    disalloc_bytes(chunk);
    return fault();
}
