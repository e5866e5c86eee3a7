#include "greymap/read_greymap.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "greymap/greymap_header.h"
#include "greymap/greymap_raster.h"
#include "greymap/greymap_write.h"
#include "parallel/worker_pool.h"
#include "storage/byte_buffer.h"
#include "storage/byte_count.h"
#include "storage/image_matrix.h"
#include "storage/run_memory.h"
#include "thresholding/double_thresholding.h"

namespace {

// What a file's size says about its raster.
enum raster_size {
    SIZE_UNKNOWN,  // not a regular file
    SIZE_ENOUGH,   // a regular file that holds, by its size, at least the raster's bytes
    SIZE_SHORT,    // a regular file that holds, by its size, fewer raster bytes than least
};

// What the size of file, read up to its header, says about a raster of at least least bytes.
raster_size size_of_raster(std::FILE *file, const greymap_header *header, long least) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        return SIZE_UNKNOWN;
    }
    const long position = std::ftell(file);
    const long held = header->size - header->raster_start;
    const long left = status.st_size > position ? status.st_size - position : 0;
    return position < 0 || left + held < least ? SIZE_SHORT : SIZE_ENOUGH;
}

// A header that is released when it goes out of scope, on every path of read_greymap.
struct held_header {
    greymap_header header = {};
    held_header() = default;
    held_header(const held_header &) = delete;
    held_header &operator=(const held_header &) = delete;
    ~held_header() {
        release_greymap_header(&header);
    }
};

// The most memory that each step of a run on the width x height image (both above 0) of header
// holds at once (run_memory.h), the image read from a file that can be measured (measured) or
// not: its reading, as read_greymap reads it, its thresholding and the writing of its result.
run_steps steps_of_run(const greymap_header *header, long width, long height, bool measured) {
    const unsigned long matrix = matrix_footprint(width + 2, height + 2, measured);
    const unsigned long header_bytes = bytes_footprint(header->size);
    run_steps steps;
    if (measured) {
        // A file that seems too short is counted through first, without a matrix.
        steps.reading = saturated_sum(
            header_bytes,
            std::max(raster_footprint(header, width, height, false),
                     saturated_sum(matrix, raster_footprint(header, width, height, true))));
    } else {
        // The header's bytes are released before the matrix is made.
        steps.reading =
            std::max(saturated_sum(header_bytes, gathered_footprint(header, width, height)),
                     held_store_footprint(held_in_words(header), width, height));
    }
    steps.working = saturated_sum(matrix, thresholding_footprint(width, height));
    steps.writing = saturated_sum(matrix, write_footprint(width, height));
    return steps;
}

// Reads the pixels of a file that cannot be measured (a pipe, a device) into a new matrix
// *image, for read_greymap: the header's bytes are released here, before the matrix is made.
fault read_unmeasured(std::FILE *file, const char *name, greymap_header *header, double ***image,
                      long width, long height) {
    // A run that could never be held is refused before anything is read.
    check_run_room();
    unsigned char *held;
    bool words;
    const fault gathered = gather_greymap_raster(file, name, header, width, height, &held, &words);
    release_greymap_header(header);
    if (failed(gathered)) {
        disalloc_bytes(held);
        return gathered;
    }
    // Not backed at once: its pages come as the held bytes, handed back, leave.
    alloc_matrix(image, width + 2, height + 2);
    store_held_raster(held, words, *image, width, height);
    disalloc_bytes(held);
    return fault();
}

// Reads the header of the greymap file called name into *header and checks the size it gives.
// Returns no fault, or the fault of either, naming the file.
fault read_checked_header(std::FILE *file, const char *name, greymap_header *header) {
    fault f = read_greymap_header(file, header);
    if (!failed(f)) {
        f = check_greymap_size(header->width, header->height);
    }
    if (failed(f)) {
        f.name = name;
    }
    return f;
}

}  // namespace

fault read_greymap(std::FILE *file, const char *name, double ***image, long *width, long *height) {
    *image = nullptr;
    held_header held;
    greymap_header *const header = &held.header;
    const fault f = read_checked_header(file, name, header);
    if (failed(f)) {
        return f;
    }
    *width = header->width;
    *height = header->height;
    if (*width == 0 || *height == 0) {
        return fault();
    }
    // A regular file that seems too short is read through before anything is allocated: its
    // size may understate what it holds (as under /proc), or it really is too short. Other
    // files (pipes, devices) cannot be read twice, nor measured, and may send far less than
    // their header claims: their samples are held compactly as they come, and the matrix is
    // made only once they are all there.
    const raster_size size =
        size_of_raster(file, header, least_raster_bytes(header, *width, *height));
    // Exhausted memory from here on says what this image's run needs.
    note_run(*width, *height, steps_of_run(header, *width, *height, size != SIZE_UNKNOWN),
             thread_count());
    if (size == SIZE_UNKNOWN) {
        return read_unmeasured(file, name, header, image, *width, *height);
    }
    if (size == SIZE_SHORT) {
        // Where the raster starts, to come back to; a failure to tell it is reported after the
        // raster's own faults, as is one to come back.
        const long position = std::ftell(file);
        const int tell_error = errno;
        const fault counted = read_greymap_raster(file, name, header, nullptr, *width, *height);
        if (failed(counted)) {
            return counted;
        }
        if (position < 0) {
            return error_fault(FAULT_CANNOT_READ_INPUT, name, tell_error);
        }
        if (std::fseek(file, position, SEEK_SET) != 0) {
            return error_fault(FAULT_CANNOT_READ_INPUT, name, errno);
        }
    }
    // A run that could never be held is refused before its matrix is made, and a matrix that
    // will surely be filled is backed at once.
    check_run_room();
    alloc_filled_matrix(image, *width + 2, *height + 2);
    const fault read = read_greymap_raster(file, name, header, *image, *width, *height);
    if (failed(read)) {
        disalloc_matrix(*image, *width + 2, *height + 2);
        *image = nullptr;
    }
    return read;
}

fault read_greymap_layout(std::FILE *file, const char *name, greymap_layout *layout,
                          unsigned char **held) {
    *held = nullptr;
    held_header kept;
    greymap_header *const header = &kept.header;
    fault f = read_checked_header(file, name, header);
    if (failed(f)) {
        return f;
    }
    layout->width = header->width;
    layout->height = header->height;
    layout->maximum = header->maximum;
    layout->raster = header->raster_start;
    layout->sample_bytes = header->raster == RASTER_WORDS ? 2 : 1;
    struct stat status;
    const bool regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
    const long least = least_raster_bytes(header, header->width, header->height);
    layout->at_offsets = regular && raster_at_offsets(header->raster) &&
                         status.st_size - header->raster_start >= least;
    if (layout->at_offsets || layout->width == 0 || layout->height == 0) {
        return fault();
    }
    bool words = false;
    f = gather_greymap_raster(file, name, header, layout->width, layout->height, held, &words);
    layout->sample_bytes = words ? 2 : 1;
    if (failed(f)) {
        disalloc_bytes(*held);
        *held = nullptr;
    }
    return f;
}
