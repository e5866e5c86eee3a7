/*
 * Picks the reader for an input by offering its first three bytes to each row of the format table
 * until one settles the result. A separate check then bounds width and height before a matrix is
 * allocated from them. The header owns its byte block until it is released.
 */
#include "greymap/greymap_header.h"

#include <climits>
#include <cstdint>

#include "faults/fault.h"
#include "greymap/greymap_formats.h"
#include "greymap/header_bytes.h"
#include "storage/byte_buffer.h"

// Overwrites *header without freeing its block, so a header already read must be released first.
fault read_greymap_header(std::FILE *file, greymap_header *header) {
    *header = greymap_header{0, 0, -1, RASTER_BYTES, nullptr, 0, 0, false};
    file_start start;
    start.first = header_byte(file, header, 0);
    start.second = header_byte(file, header, 1);
    start.third = header_byte(file, header, 2);
    for (int i = 0; i < GREYMAP_FORMAT_COUNT; i++) {
        const greymap_format &format = GREYMAP_FORMATS[i];
        if (!format.starts(file, header, start)) {
            continue;
        }
        if (format.read == nullptr) {
            return make_fault(format.refusal);
        }
        const format_reading reading = format.read(file, header, start);
        // A declined reading's fault is ignored; the next row gets the header as this reader left
        // it.
        if (reading.taken) {
            return reading.f;
        }
    }
    return make_fault(FAULT_HEADER_NO_SIZE);  // not reached: the last row takes any file
}

void release_greymap_header(greymap_header *header) {
    disalloc_bytes(header->bytes);
    header->bytes = nullptr;
    header->size = 0;
}

fault check_greymap_size(long width, long height) {
    if (width < 0 || height < 0) {
        return make_fault(FAULT_HEADER_NEGATIVE);
    }
    if (width > LONG_MAX - 2 || height > LONG_MAX - 2) {
        return make_fault(FAULT_HEADER_TOO_LARGE);
    }
    // The byte counts of the column table, of one column and of the whole matrix.
    const unsigned long limit = PTRDIFF_MAX;
    const unsigned long nx = static_cast<unsigned long>(width) + 2;
    const unsigned long ny = static_cast<unsigned long>(height) + 2;
    const unsigned long column_bytes_limit = limit / sizeof(double);
    // The first test keeps ny * sizeof(double) from wrapping in the second. With 8-byte pointers,
    // 3 x 2 pixels need 5 * (4 * 8 + 8) = 200 bytes.
    if (ny > column_bytes_limit || nx > limit / (ny * sizeof(double) + sizeof(double *))) {
        return make_fault(FAULT_HEADER_TOO_LARGE);
    }
    return fault();
}
