#include "greymap/greymap_write.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "faults/escaped_text.h"
#include "greymap/piece_walk.h"
#include "greymap/pixel_transpose.h"
#include "parallel/split_range.h"
#include "parallel/worker_pool.h"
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

// The writing of the pixels, a piece at a time, each piece's bytes loaded from the matrix by the
// workers while the calling thread writes those of the piece before: the write (the copy into
// the page cache, serial in the kernel) no longer waits for the loading, nor the loading for it.
struct piece_pipeline {
    double *const *image;
    std::FILE *file;
    bool early;                    // a regular file, flushed and its writeback started each piece
    const unsigned char *writing;  // the bytes of the piece to write now
    std::size_t writing_bytes;
    unsigned char *loading;  // where the next piece's bytes go (nullptr: none comes)
    raster_piece next;       // the next piece
    long load_parts;         // the parts its columns are loaded in
    bool failed;             // a write failed,
    int error;               // with this errno
};

// The shares that a piece of columns columns is loaded in: a few for every thread, in whole tiles,
// so that the thread that writes takes some of what is left when its write ends before the loading.
long load_parts(long columns) {
    const long tiles = columns / TRANSPOSE_TILE + (columns % TRANSPOSE_TILE != 0);
    return std::min(tiles, 4 * thread_count());
}

// Number 0, the calling thread's (worker_pool.h): writes the piece that is loaded, setting
// pipeline->failed and ->error on a failure. Numbers from 1: load their columns of the next
// piece.
void write_or_load(long part, void *context) {
    piece_pipeline *pipeline = static_cast<piece_pipeline *>(context);
    if (part == 0) {
        if (std::fwrite(pipeline->writing, 1, pipeline->writing_bytes, pipeline->file) !=
                pipeline->writing_bytes ||
            (pipeline->early && !start_writeback(pipeline->file))) {
            pipeline->failed = true;
            pipeline->error = errno;
        }
        return;
    }
    const raster_piece &next = pipeline->next;
    long c0;
    long c1;
    part_bounds(next.columns, TRANSPOSE_TILE, pipeline->load_parts, part - 1, &c0, &c1);
    if (c0 < c1) {
        load_columns_u8(pipeline->image, next.x0, next.y0, next.columns, next.rows,
                        pipeline->loading, c0, c1);
    }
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

// The buffers take the pieces in turn, and only the pages that a piece fills are backed: the
// second one is filled whole only where a third piece follows the second.
unsigned long write_footprint(long width, long height) {
    raster_piece piece = BEFORE_FIRST_PIECE;
    next_piece(width, height, &piece);
    const unsigned long first = bytes_footprint(piece.columns * piece.rows);
    if (!next_piece(width, height, &piece)) {
        return first;
    }
    const long second = piece.columns * piece.rows;
    const bool third = next_piece(width, height, &piece);
    return first + bytes_footprint(third ? largest_piece(width, height) : second);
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
    piece_pipeline pipeline;
    pipeline.image = image;
    pipeline.file = file;
    pipeline.early = regular_file(file);
    pipeline.failed = false;
    pipeline.error = 0;
    // A second buffer only where there is a second piece to load while the first is written.
    const long largest = largest_piece(width, height);
    unsigned char *buffers[2] = {nullptr, nullptr};
    alloc_bytes(&buffers[0], largest);
    if (largest < width * height) {
        alloc_bytes(&buffers[1], largest);
    }
    raster_piece piece = BEFORE_FIRST_PIECE;
    next_piece(width, height, &piece);
    load_rows_u8(image, piece.x0, piece.y0, piece.columns, piece.rows, buffers[0]);
    int current = 0;
    for (;;) {
        const raster_piece written = piece;
        pipeline.writing = buffers[current];
        pipeline.writing_bytes = static_cast<std::size_t>(written.columns * written.rows);
        const bool more = next_piece(width, height, &piece);
        pipeline.loading = more ? buffers[1 - current] : nullptr;
        pipeline.next = piece;
        pipeline.load_parts = more ? load_parts(piece.columns) : 0;
        run_parts(1 + pipeline.load_parts, write_or_load, &pipeline);
        if (pipeline.failed) {
            break;
        }
        report_progress((written.y0 - 1) * width + written.x0 - 1 + written.columns * written.rows,
                        width * height);
        if (!more) {
            break;
        }
        current = 1 - current;
    }
    const fault f = !pipeline.failed
                        ? fault()
                        : error_fault(FAULT_CANNOT_WRITE_OUTPUT, output_name, pipeline.error);
    disalloc_bytes(buffers[0]);
    disalloc_bytes(buffers[1]);
    return f;
}
