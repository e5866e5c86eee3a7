#include "greymap/netpbm_header.h"

#include <climits>

#include "greymap/header_bytes.h"

namespace {

// Skips whitespace and comments (from '#' to the line end) from *at. Returns false when none
// was there or the header ends inside them.
bool skip_separators(std::FILE *file, greymap_header *header, long *at) {
    const long start = *at;
    for (;;) {
        int c = header_byte(file, header, *at);
        if (c == '#') {
            do {
                c = header_byte(file, header, ++*at);
            } while (c >= 0 && c != '\n' && c != '\r');
            if (c < 0) {
                return false;
            }
        } else if (!is_whitespace(c)) {
            return *at > start;
        }
        ++*at;
    }
}

// Takes an unsigned decimal number from *at, clamped to LONG_MAX. Returns false when no digit
// is there.
bool take_unsigned(std::FILE *file, greymap_header *header, long *at, long *value) {
    int c = header_byte(file, header, *at);
    if (!is_digit(c)) {
        return false;
    }
    *value = 0;
    do {
        const int digit = c - '0';
        *value = *value > (LONG_MAX - digit) / 10 ? LONG_MAX : *value * 10 + digit;
        c = header_byte(file, header, ++*at);
    } while (is_digit(c));
    return true;
}

}  // namespace

bool read_netpbm_header(std::FILE *file, greymap_header *header, bool plain) {
    long at = 2;
    long width;
    long height;
    long maximum;
    if (!skip_separators(file, header, &at) || !take_unsigned(file, header, &at, &width) ||
        !skip_separators(file, header, &at) || !take_unsigned(file, header, &at, &height) ||
        !skip_separators(file, header, &at) || !take_unsigned(file, header, &at, &maximum)) {
        return false;
    }
    const int after = header_byte(file, header, at);
    if (!is_whitespace(after)) {
        return false;
    }
    at++;
    // A CR LF is one line end, as in a header written with DOS line ends; the raster of a
    // netpbm-made file never follows a bare CR.
    if (after == '\r' && header_byte(file, header, at) == '\n') {
        at++;
    }
    header->width = width;
    header->height = height;
    header->maximum = maximum;
    header->raster = plain ? RASTER_PLAIN : maximum > 255 ? RASTER_WORDS : RASTER_BYTES;
    header->raster_start = at;
    return true;
}
