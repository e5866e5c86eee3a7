// Writing the result as a raw greymap whose header records the run.
#ifndef DOUBLE_THRESHOLD_GREYMAP_WRITE_H
#define DOUBLE_THRESHOLD_GREYMAP_WRITE_H

#include <cstdio>

#include "faults/fault.h"

// Writes the header that records the run, and nothing after it: a raw greymap of width x height
// 0/255 pixels, its comment lines as write_greymap writes them. Returns no fault, or
// FAULT_CANNOT_WRITE_OUTPUT about output_name with the errno of the write that failed.
fault write_greymap_header(std::FILE *file, long width, long height, const char *input_name,
                           double t1, double t2, const char *output_name);

// Writes the header that records the run (write_greymap_header), then the pixels in row order, each
// cut toward zero with its low eight bits written. In the header's comment lines a CR or a line end
// of a name is written as the two characters \r or \n, so that no reader sees the line end early.
// A regular file is flushed after each piece of pixels, and the writing of its pages to the
// disk started, so that a sync after it waits less; other files get their bytes as the
// library buffers them.
// Returns no fault, or FAULT_CANNOT_WRITE_OUTPUT about output_name with the errno of the write
// that failed.
fault write_greymap(std::FILE *file, double *const *image, long width, long height,
                    const char *input_name, double t1, double t2, const char *output_name);

// The most memory that write_greymap holds for a width x height image (both above 0) beside the
// image: the buffers of the pieces it loads and writes.
unsigned long write_footprint(long width, long height);

#endif
