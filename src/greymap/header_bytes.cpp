#include "greymap/header_bytes.h"

#include "storage/byte_buffer.h"

namespace {

// The bytes first held for a header: most headers take far fewer.
constexpr long FIRST_HELD_BYTES = 4096;

}  // namespace

int header_byte(std::FILE *file, greymap_header *header, long at) {
    if (at < header->size) {
        return header->bytes[at];
    }
    if (header->ended) {
        return END_OF_FILE;
    }
    if (at >= HEADER_LIMIT) {
        return BEYOND_LIMIT;
    }
    // The held bytes grow by doubling, so that a long header costs few copies.
    static_assert((HEADER_LIMIT & (HEADER_LIMIT - 1)) == 0, "HEADER_LIMIT is a power of two");
    if (header->bytes == nullptr ||
        (header->size >= FIRST_HELD_BYTES && (header->size & (header->size - 1)) == 0)) {
        realloc_bytes(&header->bytes,
                      header->size < FIRST_HELD_BYTES ? FIRST_HELD_BYTES : 2 * header->size);
    }
    const int c = std::getc(file);
    if (c == EOF) {
        header->ended = true;
        return END_OF_FILE;
    }
    header->bytes[header->size++] = static_cast<unsigned char>(c);
    return c;
}
