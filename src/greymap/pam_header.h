// Reading a PAM header (netpbm's "P7") as netpbm's own tools read it, and checking that it
// describes a greymap: depth 1, tuple type GRAYSCALE, BLACKANDWHITE or none, any maximum from 1
// to 65535. Its raster is then one of the raw layouts of a P5 file of that maximum.
//
// As netpbm reads it: the rest of the magic line is skipped; every further line is read in
// pieces of at most PAM_LINE_LENGTH bytes (a longer line goes on as the next one) and ends at
// its first NUL; a line that starts with '#' is a comment, a blank one is skipped, and any other
// starts with its type, of which the first 8 characters count (ENDHDR, WIDTH, HEIGHT, DEPTH,
// MAXVAL, TUPLTYPE). A number is a decimal, a sign allowed, alone on its line after the type;
// a later line of one type replaces an earlier one, TUPLTYPE lines are joined by blanks.
#ifndef DOUBLE_THRESHOLD_PAM_HEADER_H
#define DOUBLE_THRESHOLD_PAM_HEADER_H

#include <cstdio>

#include "faults/fault.h"
#include "greymap/header_state.h"

// Most bytes of a header line, its line end counted, that netpbm reads as one line.
constexpr int PAM_LINE_LENGTH = 255;

// What the lines of a PAM header say, as read.
struct pam_fields {
    long height;  // each -1 where the header has no line of it
    long width;
    long depth;
    long maximum;
    char tuple_type[PAM_TUPLE_TYPE_LENGTH + 1];  // the TUPLTYPE lines' texts, joined by blanks
};

// Reads the lines after the magic (at offset 2) into *fields, up to and including the ENDHDR
// line, and sets header->raster_start after it. Returns no fault, or FAULT_HEADER_ENDS_EARLY,
// FAULT_HEADER_TOO_LONG, or the fault of the first line that netpbm refuses as it reads it: one
// of unknown type, a TUPLTYPE without text or beyond PAM_TUPLE_TYPE_LENGTH, a number that is
// none, negative or above 4294967295 (a maximum above 65535); with the line's type as its
// detail where its message names it. Its name is left for the caller to set.
fault read_pam_header(std::FILE *file, greymap_header *header, pam_fields *fields);

// Checks that fields describe a greymap, as netpbm checks them in this order: every number
// given and above 0 (height, width, depth, maximum), the maximum of BLACKANDWHITE 1, then the
// depth and tuple type. Returns no fault, with the width, height, maximum and raster layout
// set in *header, or the fault with what it names (a keyword or the tuple type as its detail,
// the depth or the maximum as its count), its name left for the caller to set.
fault check_pam_header(const pam_fields *fields, greymap_header *header);

#endif
