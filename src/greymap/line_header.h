// The header of a greymap read line by line, as the first form of the program read it: a magic
// line that is not examined, any lines beginning with '#', the size line ("%ld %ld", the rest
// ignored) and a maximum-grey line, with one byte per pixel after it; but where that line starts
// with a number ("%ld") above 255, it is the maximum, refused above 65535, and two bytes per
// pixel follow, as in a P5.
#ifndef DOUBLE_THRESHOLD_LINE_HEADER_H
#define DOUBLE_THRESHOLD_LINE_HEADER_H

#include <cstdio>

#include "faults/fault.h"
#include "greymap/header_state.h"

// Reads the header line by line: magic line, comment lines, size line, maximum line; the
// maximum is examined only when it is a number above 255. Returns no fault, or the fault of
// the header.
fault read_line_header(std::FILE *file, greymap_header *header);

// Whether the bytes held of the file (the first 512 at most) are all text: printable ASCII,
// whitespace, or bytes of UTF-8 beyond ASCII; a control byte or a NUL is binary.
bool holds_text(const greymap_header *header);

#endif
