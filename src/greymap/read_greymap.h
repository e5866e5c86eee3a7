// Reading a whole input greymap: header, size and raster, with the faults it finds.
#ifndef DOUBLE_THRESHOLD_READ_GREYMAP_H
#define DOUBLE_THRESHOLD_READ_GREYMAP_H

#include <cstdio>

#include "faults/fault.h"

// Reads the greymap in file (open for reading; name is what reports call it) into a new image
// matrix *image of (*width + 2) x (*height + 2) cells, or nullptr when it has no pixels. A
// regular file that reports fewer bytes than the pixels need is read through first, and
// another file's samples are held compactly as they come, so that nothing is allocated for
// pixels it does not hold. Returns no fault, or the fault about name, and then no matrix.
// Exhausted memory ends the process.
fault read_greymap(std::FILE *file, const char *name, double ***image, long *width, long *height);

// Where and how the samples of a greymap lie in its file, for readers that take them at their
// offsets.
struct greymap_layout {
    long width;
    long height;
    long maximum;      // the maximum grey value; -1 where the header's layout does not examine it
    long raster;       // where the raster starts in the file
    int sample_bytes;  // 1, or 2 with the most significant first
    bool at_offsets;   // a raw raster that a regular file holds whole by its size
};

// Reads the header of the greymap in file (open for reading; name is what reports call it) into
// *layout. Where its raster cannot be read at its offsets (a file that is not regular, a plain
// raster, a regular file shorter than the raster by its size), gathers the samples of an image
// with pixels into *held as read_greymap holds a pipe's (sample_bytes then says how they are
// held; release them with disalloc_bytes); *held is nullptr otherwise. Returns no fault, or the
// fault about name, and then nothing held. Exhausted memory ends the process.
fault read_greymap_layout(std::FILE *file, const char *name, greymap_layout *layout,
                          unsigned char **held);

#endif
