// Reading and writing 8-bit raw greymaps as row-order bytes, for the benchmark peers.
#ifndef DOUBLE_THRESHOLD_BENCH_RAW_GREYMAP_H
#define DOUBLE_THRESHOLD_BENCH_RAW_GREYMAP_H

#include <string>
#include <vector>

// Reads a raw greymap written by make-bench-images (or the program): magic line, comment
// lines, size line, maximum line, pixels. Returns false when it cannot.
bool read_raw_greymap(const std::string &path, long *width, long *height,
                      std::vector<unsigned char> *pixels);

// Writes pixels (row order) as a raw greymap. Returns false when it cannot.
bool write_raw_greymap(const std::string &path, long width, long height,
                       const std::vector<unsigned char> &pixels);

#endif
