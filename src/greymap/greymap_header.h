// Reading the header of an input greymap, and checking the size it gives.
//
// A file that starts with "P5" or "P2" and a header valid in the netpbm format (unsigned
// decimal width, height and maximum separated by whitespace, comments from '#' to the line end
// wherever whitespace may stand, one whitespace byte, or a CR LF, before the raster) is read by
// that format. Every other file is read line by line: a magic line that is not examined, any
// lines beginning with '#', the size line ("%ld %ld", the rest ignored) and a maximum-grey line,
// with one byte per pixel after it; but where that line starts with a number ("%ld") above 255,
// it is the maximum, refused above 65535 (GREYMAP_LARGEST_MAXIMUM), and two bytes per pixel follow,
// as in a P5. A PAM file
// ("P7") is read as netpbm reads it (pam_header.h), and taken when it holds a greymap. Files of the
// other netpbm formats (bitmaps, colour pixmaps, float maps) are refused.
#ifndef DOUBLE_THRESHOLD_GREYMAP_HEADER_H
#define DOUBLE_THRESHOLD_GREYMAP_HEADER_H

#include <cstdio>

#include "faults/fault.h"
#include "greymap/header_state.h"

// Reads a header from file into *header. Returns no fault, or one of the FAULT_HEADER_* kinds
// when the file ends inside the header, the header is longer than HEADER_LIMIT, the size line
// holds no width and height, the maximum is out of range, a PAM header is broken or holds no
// greymap, or the file holds another netpbm format or another common image format; with what
// it names besides the file (its detail and count), its name left for the caller to set.
// Numbers beyond the range of long are clamped to it; the sizes are not checked here. The
// bytes are released with release_greymap_header, also after a fault.
fault read_greymap_header(std::FILE *file, greymap_header *header);

// Releases the bytes that read_greymap_header holds.
void release_greymap_header(greymap_header *header);

// Returns no fault when width x height pixels fit image matrices of (width+2) x (height+2)
// cells whose byte counts are representable, or FAULT_HEADER_NEGATIVE or
// FAULT_HEADER_TOO_LARGE (its name left for the caller to set).
fault check_greymap_size(long width, long height);

#endif
