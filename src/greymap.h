// Reading and writing raw greymaps ("P5", one byte per pixel) to and from image matrices.
#ifndef DOUBLE_THRESHOLD_GREYMAP_H
#define DOUBLE_THRESHOLD_GREYMAP_H

#include <cstdio>
#include <vector>

// Longest header line or answer that counts, in characters, without its line end.
constexpr int LINE_LENGTH = 79;

// Reads a header: a magic line (not examined), any lines beginning with '#', the size line
// ("%ld %ld", the rest ignored) and the maximum-grey line (not examined). Every line is read to
// its line end; only its first LINE_LENGTH characters count. Numbers beyond the range of long
// are clamped to it. Returns nullptr, or the reason text when the file ends inside the header
// or the size line holds no width and height. The sizes are not checked here.
const char *read_greymap_header(std::FILE *file, long *width, long *height);

// Returns nullptr when width x height pixels fit image matrices of (width+2) x (height+2)
// cells whose byte counts are representable, or the reason text (negative or too large).
const char *check_greymap_size(long width, long height);

// Counts the pixel bytes, at most needed, that are left in file, without allocating in
// proportion to needed: a regular file is measured; from any other file (a pipe, a device, a
// memory stream) the bytes are read in bounded chunks into *spool, which then holds them.
long count_pixel_bytes(std::FILE *file, long needed, std::vector<unsigned char> *spool);

// Reads width x height bytes in row order into the pixels of image, leaving its dummy boundary
// alone. Returns the number of bytes read; pixels past the end of the file hold -1.
long read_greymap_pixels(std::FILE *file, double **image, long width, long height);

// Writes the header that records the run, then the pixels in row order, each cut toward zero
// with its low eight bits written. Returns false when a write fails; errno tells why.
bool write_greymap(std::FILE *file, double *const *image, long width, long height,
                   const char *input_name, double t1, double t2, const char *output_name);

#endif
