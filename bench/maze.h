// The random perfect maze of one-pixel corridors, one generator for the benchmarks' maze image
// and for the tests that compare the passes with the literal ones on it.
#ifndef DOUBLE_THRESHOLD_BENCH_MAZE_H
#define DOUBLE_THRESHOLD_BENCH_MAZE_H

#include <cstdint>
#include <vector>

// Fills *corridors with a width x height maze (both above 0) in row order: 1 on a corridor, 0
// on a wall. Cells lie at even coordinates and are joined by knocking out the wall between two
// cells as a depth-first walk from the corner cell (0, 0) goes, so that one path of one-pixel
// corridors leads from the corner to every cell. The walk takes its turns from seed alone.
void make_maze(long width, long height, uint32_t seed, std::vector<unsigned char> *corridors);

#endif
