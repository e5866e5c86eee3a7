// The bytes of an input's header, read from the file as they are needed and held in the header,
// for the readers of the netpbm, PAM and line-by-line headers.
#ifndef DOUBLE_THRESHOLD_HEADER_BYTES_H
#define DOUBLE_THRESHOLD_HEADER_BYTES_H

#include <cstdio>

#include "greymap/header_state.h"

// What header_byte gives beyond the last byte of the file, and beyond HEADER_LIMIT.
constexpr int END_OF_FILE = -1;
constexpr int BEYOND_LIMIT = -2;

// The byte at offset at (at most header->size) of the file, read as needed; END_OF_FILE when
// the file ends before it, BEYOND_LIMIT when it lies beyond HEADER_LIMIT.
int header_byte(std::FILE *file, greymap_header *header, long at);

// Whether c is whitespace as netpbm counts it (C's isspace in the C locale).
inline bool is_whitespace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether c is a decimal digit.
inline bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

#endif
