// The formats an input may be in, one row each, tried in order from a file's first bytes: its
// magic test, and its header's reader or the refusal of a format that is not read. One more
// format is one more row here and one reader file beside the others (netpbm_header,
// pam_header, line_header). The raster layout a reader finds (header_state.h) tells how the
// samples are read, and whether they can be read at their offsets (raster_at_offsets).
#ifndef DOUBLE_THRESHOLD_GREYMAP_FORMATS_H
#define DOUBLE_THRESHOLD_GREYMAP_FORMATS_H

#include <cstdio>

#include "faults/fault.h"
#include "greymap/header_state.h"

// A file's first three bytes (END_OF_FILE past its end).
struct file_start {
    int first;
    int second;
    int third;
};

// How a format's reader ended: taken (the header read, or refused with f), or declined (the
// file is not of this format after all, and the next row is tried).
struct format_reading {
    bool taken;
    fault f;
};

// One format.
struct greymap_format {
    const char *name;
    // Whether the file, starting as start, may be of this format (bytes beyond the first three
    // are read only while they match).
    bool (*starts)(std::FILE *file, greymap_header *header, const file_start &start);
    // Reads its header; nullptr for a format that is refused with refusal.
    format_reading (*read)(std::FILE *file, greymap_header *header, const file_start &start);
    fault_kind refusal;
};

// The formats in the order they are tried; the last, the line-by-line reading, takes any file.
extern const greymap_format GREYMAP_FORMATS[];
extern const int GREYMAP_FORMAT_COUNT;

#endif
