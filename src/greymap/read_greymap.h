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

#endif
