/*
 * Carves the maze by a depth-first walk over a grid of cells at half the resolution; the stack
 * holds the way back to the corner, and a cell stays on it until it has no unseen neighbour.
 */
#include "maze.h"

#include "image_hash.h"

void make_maze(long width, long height, uint32_t seed, std::vector<unsigned char> *corridors) {
    corridors->assign(width * height, 0);
    // Rounding up gives width 5 cells at 0, 2 and 4; width 6 has the same three, and column 5
    // stays wall.
    const long cells_x = (width + 1) / 2;
    const long cells_y = (height + 1) / 2;
    std::vector<unsigned char> seen(cells_x * cells_y, 0);
    // Its own stack rather than recursion: a walk can be as deep as the maze has cells.
    std::vector<long> stack = {0};
    seen[0] = 1;
    (*corridors)[0] = 1;
    uint32_t step = 0;
    while (!stack.empty()) {
        const long cell = stack.back();
        const long cx = cell % cells_x;
        const long cy = cell / cells_x;
        const long moves[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        int open[4];
        int count = 0;
        for (int m = 0; m < 4; m++) {
            const long nx = cx + moves[m][0];
            const long ny = cy + moves[m][1];
            if (nx >= 0 && nx < cells_x && ny >= 0 && ny < cells_y && !seen[ny * cells_x + nx]) {
                open[count++] = m;
            }
        }
        if (count == 0) {
            stack.pop_back();
            continue;
        }
        const int m = open[hash(step++, 0, seed) % count];
        const long nx = cx + moves[m][0];
        const long ny = cy + moves[m][1];
        // Marking the cell as seen before it is pushed lets it be entered only once, which keeps
        // loops out of the maze.
        seen[ny * cells_x + nx] = 1;
        (*corridors)[(2 * cy + moves[m][1]) * width + 2 * cx + moves[m][0]] = 1;
        (*corridors)[2 * ny * width + 2 * nx] = 1;
        stack.push_back(ny * cells_x + nx);
    }
}
