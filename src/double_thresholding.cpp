#include "double_thresholding.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image_matrix.h"

// The passes follow the literal scheme (copy, 3x3 dilation, masking, change test, until a pass
// raises no pixel) and give the same image after every pass, but each pass works only where
// the result can still change. A pixel can change in a pass only if a pixel of its 3x3
// neighbourhood changed in the pass before, so the image is cut into small blocks; a block is
// computed in a pass only when it or a neighbour changed, on the side facing it, in the pass
// before, a block that has reached its mask is never computed again, and only blocks that
// changed are copied into the previous result.

namespace {

// Block size: small blocks keep the work of a pass close to its fronts and the blocks it
// touches in cache; four columns of eight rows (one cache line per column) measured best.
constexpr long BLOCK_COLUMNS = 4;
constexpr long BLOCK_ROWS = 8;

// What a block's computation found: where its pixels changed, and whether any rose.
constexpr unsigned CHANGED = 1u << 0;
constexpr unsigned ROSE = 1u << 1;
constexpr unsigned LEFT = 1u << 2;  // a change in its first column
constexpr unsigned RIGHT = 1u << 3;
constexpr unsigned TOP = 1u << 4;  // a change in its first row
constexpr unsigned BOTTOM = 1u << 5;
constexpr unsigned TOP_LEFT = 1u << 6;  // a change at a corner pixel
constexpr unsigned TOP_RIGHT = 1u << 7;
constexpr unsigned BOTTOM_LEFT = 1u << 8;
constexpr unsigned BOTTOM_RIGHT = 1u << 9;
// Every pixel of the block equals its mask value: it can never change again, for the result
// only grows after the first pass and never above the mask.
constexpr unsigned FULL = 1u << 10;

// A set of blocks as bits, with one summary bit per word so that sparse sets are scanned fast.
struct block_set {
    std::vector<uint64_t> words;
    std::vector<uint64_t> summary;
};

void make_block_set(block_set *set, long blocks) {
    set->words.assign((blocks + 63) / 64, 0);
    set->summary.assign((set->words.size() + 63) / 64, 0);
}

inline bool holds_block(const block_set &set, long block) {
    return (set.words[block >> 6] >> (block & 63) & 1) != 0;
}

inline void add_block(block_set *set, long block) {
    set->words[block >> 6] |= uint64_t{1} << (block & 63);
    set->summary[block >> 12] |= uint64_t{1} << ((block >> 6) & 63);
}

// Calls visit(block) for every block of the set in increasing order, emptying the set.
template <typename Visit>
void take_blocks(block_set *set, Visit visit) {
    for (std::size_t s = 0; s < set->summary.size(); s++) {
        uint64_t summary = set->summary[s];
        set->summary[s] = 0;
        while (summary != 0) {
            const long w = static_cast<long>(s * 64) + __builtin_ctzll(summary);
            summary &= summary - 1;
            uint64_t word = set->words[w];
            set->words[w] = 0;
            while (word != 0) {
                visit(w * 64 + __builtin_ctzll(word));
                word &= word - 1;
            }
        }
    }
}

// The blocks of a width x height image: columns x rows of them. Block number b is in block
// column b >> shift and block row b & (stride - 1), where stride = 1 << shift is at least rows,
// so increasing block numbers visit the image column by column without a division.
struct block_grid {
    long width;
    long height;
    long columns;
    long rows;
    int shift;
    long stride;
};

block_grid make_block_grid(long width, long height) {
    block_grid grid = {
        width, height, (width + BLOCK_COLUMNS - 1) / BLOCK_COLUMNS, height / BLOCK_ROWS + 1, 0, 1};
    while (grid.stride < grid.rows) {
        grid.shift++;
        grid.stride <<= 1;
    }
    return grid;
}

inline void block_range(const block_grid &grid, long block, long *x0, long *x1, long *y0,
                        long *y1) {
    *x0 = 1 + (block >> grid.shift) * BLOCK_COLUMNS;
    // Block rows start at multiples of BLOCK_ROWS, so that each column of a whole block is one
    // cache line of an aligned column; the first block row holds rows 1 to BLOCK_ROWS - 1.
    *y0 = (block & (grid.stride - 1)) * BLOCK_ROWS;
    *y0 = *y0 < 1 ? 1 : *y0;
    *x1 = *x0 + BLOCK_COLUMNS - 1 < grid.width ? *x0 + BLOCK_COLUMNS - 1 : grid.width;
    const long last_row = (block & (grid.stride - 1)) * BLOCK_ROWS + BLOCK_ROWS - 1;
    *y1 = last_row < grid.height ? last_row : grid.height;
}

inline double larger(double a, double b) {
    return a > b ? a : b;
}

inline double smaller(double a, double b) {
    return a < b ? a : b;
}

// The flags of a block from its changed pixels: rows_changed has bit r set when row r changed,
// first and last the same for its first and last column; rows is the block's row count.
unsigned block_flags(unsigned rows_changed, unsigned first, unsigned last, bool rose, bool full,
                     long rows) {
    if (rows_changed == 0) {
        return full ? FULL : 0;
    }
    const unsigned top = 1u;
    const unsigned bottom = 1u << (rows - 1);
    unsigned flags = CHANGED;
    flags |= rose ? ROSE : 0;
    flags |= full ? FULL : 0;
    flags |= first != 0 ? LEFT : 0;
    flags |= last != 0 ? RIGHT : 0;
    flags |= (rows_changed & top) != 0 ? TOP : 0;
    flags |= (rows_changed & bottom) != 0 ? BOTTOM : 0;
    flags |= (first & top) != 0 ? TOP_LEFT : 0;
    flags |= (last & top) != 0 ? TOP_RIGHT : 0;
    flags |= (first & bottom) != 0 ? BOTTOM_LEFT : 0;
    flags |= (last & bottom) != 0 ? BOTTOM_RIGHT : 0;
    return flags;
}

// One pass over one block of any size: the 3x3 dilation of previous (whose dummy boundary is
// filled), masked, into image. Returns the flags of what differs from previous.
unsigned compute_block(double **image, double *const *mask, double *const *previous, long x0,
                       long x1, long y0, long y1) {
    const long rows = y1 - y0 + 1;
    // Column-wise maxima of three cells, for the block's columns and one on either side.
    double vertical[BLOCK_COLUMNS + 2][BLOCK_ROWS];
    for (long x = x0 - 1; x <= x1 + 1; x++) {
        const double *column = previous[x] + y0;
        double *out = vertical[x - x0 + 1];
        for (long r = 0; r < rows; r++) {
            out[r] = larger(larger(column[r - 1], column[r]), column[r + 1]);
        }
    }
    unsigned rows_changed = 0;
    unsigned first = 0;
    unsigned last = 0;
    bool rose = false;
    bool full = true;
    for (long x = x0; x <= x1; x++) {
        const double *left = vertical[x - x0];
        const double *centre = vertical[x - x0 + 1];
        const double *right = vertical[x - x0 + 2];
        const double *candidates = mask[x] + y0;
        const double *before = previous[x] + y0;
        double *after = image[x] + y0;
        unsigned column = 0;
        for (long r = 0; r < rows; r++) {
            const double value =
                smaller(larger(larger(left[r], centre[r]), right[r]), candidates[r]);
            after[r] = value;
            column |= static_cast<unsigned>(value != before[r]) << r;
            rose |= value > before[r];
            full &= value == candidates[r];
        }
        rows_changed |= column;
        first = x == x0 ? column : first;
        last = x == x1 ? column : last;
    }
    return block_flags(rows_changed, first, last, rose, full, rows);
}

// The maxima of each cell of BLOCK_ROWS cells from column and the cells above and below it,
// in vectors V of doubles.
template <typename V>
__attribute__((always_inline)) inline void column_maxima(const double *column, V *out) {
    constexpr int lanes = sizeof(V) / sizeof(double);
    for (int k = 0; k < BLOCK_ROWS / lanes; k++) {
        V above, here, below;
        std::memcpy(&above, column + k * lanes - 1, sizeof above);
        std::memcpy(&here, column + k * lanes, sizeof here);
        std::memcpy(&below, column + k * lanes + 1, sizeof below);
        const V high = above > here ? above : here;
        out[k] = high > below ? high : below;
    }
}

// The same as compute_block for a whole block (BLOCK_COLUMNS x BLOCK_ROWS), in vectors V of
// doubles whose comparisons give M, with no branch per pixel.
template <typename V, typename M>
__attribute__((always_inline)) inline unsigned compute_whole_block(double **image,
                                                                   double *const *mask,
                                                                   double *const *previous, long x0,
                                                                   long y0) {
    constexpr int lanes = sizeof(V) / sizeof(double);
    constexpr int steps = BLOCK_ROWS / lanes;
    // Column maxima of the columns left of, at and right of the one being computed.
    V left[steps], centre[steps], right[steps];
    column_maxima<V>(previous[x0 - 1] + y0, left);
    column_maxima<V>(previous[x0] + y0, centre);
    M changed = {}, rose = {}, below_limit = {};
    M first_column = {}, last_column = {}, top = {}, bottom = {};
    M top_left = {}, top_right = {}, bottom_left = {}, bottom_right = {};
    for (int c = 0; c < BLOCK_COLUMNS; c++) {
        column_maxima<V>(previous[x0 + c + 1] + y0, right);
        const double *candidates = mask[x0 + c] + y0;
        const double *before = previous[x0 + c] + y0;
        double *after = image[x0 + c] + y0;
        M column = {};
        for (int k = 0; k < steps; k++) {
            const V high = left[k] > centre[k] ? left[k] : centre[k];
            const V dilated = high > right[k] ? high : right[k];
            V limit, old;
            std::memcpy(&limit, candidates + k * lanes, sizeof limit);
            std::memcpy(&old, before + k * lanes, sizeof old);
            const V value = dilated < limit ? dilated : limit;
            std::memcpy(after + k * lanes, &value, sizeof value);
            const M differs = value != old;
            column |= differs;
            rose |= value > old;
            below_limit |= value != limit;
            if (k == 0) {
                top |= differs;
                top_left = c == 0 ? differs : top_left;
                top_right = c == BLOCK_COLUMNS - 1 ? differs : top_right;
            }
            if (k == steps - 1) {
                bottom |= differs;
                bottom_left = c == 0 ? differs : bottom_left;
                bottom_right = c == BLOCK_COLUMNS - 1 ? differs : bottom_right;
            }
        }
        changed |= column;
        first_column = c == 0 ? column : first_column;
        last_column = c == BLOCK_COLUMNS - 1 ? column : last_column;
        for (int k = 0; k < steps; k++) {
            left[k] = centre[k];
            centre[k] = right[k];
        }
    }
    bool any = false, any_rose = false, full = true, any_first = false, any_last = false;
    for (int i = 0; i < lanes; i++) {
        any |= changed[i] != 0;
        any_rose |= rose[i] != 0;
        full &= below_limit[i] == 0;
        any_first |= first_column[i] != 0;
        any_last |= last_column[i] != 0;
    }
    if (!any) {
        return full ? FULL : 0;
    }
    // Row 0 is lane 0 of the first step, the last row the last lane of the last step.
    unsigned flags = CHANGED | (any_rose ? ROSE : 0) | (full ? FULL : 0);
    flags |= any_first ? LEFT : 0;
    flags |= any_last ? RIGHT : 0;
    flags |= top[0] != 0 ? TOP : 0;
    flags |= bottom[lanes - 1] != 0 ? BOTTOM : 0;
    flags |= top_left[0] != 0 ? TOP_LEFT : 0;
    flags |= top_right[0] != 0 ? TOP_RIGHT : 0;
    flags |= bottom_left[lanes - 1] != 0 ? BOTTOM_LEFT : 0;
    flags |= bottom_right[lanes - 1] != 0 ? BOTTOM_RIGHT : 0;
    return flags;
}

typedef double two_doubles __attribute__((vector_size(16)));
typedef long long two_flags __attribute__((vector_size(16)));

unsigned compute_whole_block_sse(double **image, double *const *mask, double *const *previous,
                                 long x0, long y0) {
    return compute_whole_block<two_doubles, two_flags>(image, mask, previous, x0, y0);
}

#if defined(__x86_64__) && defined(__GNUC__)
typedef double four_doubles __attribute__((vector_size(32)));
typedef long long four_flags __attribute__((vector_size(32)));

__attribute__((target("avx2"))) unsigned compute_whole_block_avx2(double **image,
                                                                  double *const *mask,
                                                                  double *const *previous, long x0,
                                                                  long y0) {
    return compute_whole_block<four_doubles, four_flags>(image, mask, previous, x0, y0);
}
#endif

typedef unsigned (*whole_block_kernel)(double **, double *const *, double *const *, long, long);

// The widest whole-block kernel this processor runs.
whole_block_kernel pick_whole_block_kernel() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) {
        return compute_whole_block_avx2;
    }
#endif
    return compute_whole_block_sse;
}

// Adds to next the block and those of its neighbours that face a side where it changed.
void wake_blocks(block_set *next, const block_grid &grid, long block, unsigned flags) {
    const long bx = block >> grid.shift;
    const long by = block & (grid.stride - 1);
    const bool left = bx > 0;
    const bool right = bx < grid.columns - 1;
    const bool up = by > 0;
    const bool down = by < grid.rows - 1;
    add_block(next, block);
    if (left && (flags & LEFT) != 0) {
        add_block(next, block - grid.stride);
    }
    if (right && (flags & RIGHT) != 0) {
        add_block(next, block + grid.stride);
    }
    if (up && (flags & TOP) != 0) {
        add_block(next, block - 1);
    }
    if (down && (flags & BOTTOM) != 0) {
        add_block(next, block + 1);
    }
    if (left && up && (flags & TOP_LEFT) != 0) {
        add_block(next, block - grid.stride - 1);
    }
    if (left && down && (flags & BOTTOM_LEFT) != 0) {
        add_block(next, block - grid.stride + 1);
    }
    if (right && up && (flags & TOP_RIGHT) != 0) {
        add_block(next, block + grid.stride - 1);
    }
    if (right && down && (flags & BOTTOM_RIGHT) != 0) {
        add_block(next, block + grid.stride + 1);
    }
}

// Copies a block's pixels from image into previous. The dummy boundary of previous is filled
// once, before the first pass, and is not renewed: a pass that raises a pixel lowers none (a
// lowered pixel needs t1 above t2, a raised one t1 below it), so after the first pass the
// result only grows, a stale boundary cell is never above the edge pixel it repeats, and that
// pixel lies in the same 3x3 neighbourhood: the dilation is the same either way.
void copy_block(double *const *image, double **previous, long x0, long x1, long y0, long y1) {
    if (x1 - x0 + 1 == BLOCK_COLUMNS && y1 - y0 + 1 == BLOCK_ROWS) {
        for (long x = x0; x < x0 + BLOCK_COLUMNS; x++) {
            std::memcpy(previous[x] + y0, image[x] + y0, sizeof(double) * BLOCK_ROWS);
        }
        return;
    }
    for (long x = x0; x <= x1; x++) {
        std::memcpy(previous[x] + y0, image[x] + y0, sizeof(double) * (y1 - y0 + 1));
    }
}

}  // namespace

void double_thresholding(double **image, long width, long height, double t1, double t2,
                         long *passes) {
    if (width <= 0 || height <= 0) {
        if (passes != nullptr) {
            *passes = 0;
        }
        return;
    }
    double **mask;
    double **previous;
    alloc_matrix(&mask, width + 2, height + 2);
    alloc_matrix(&previous, width + 2, height + 2);

    const block_grid grid = make_block_grid(width, height);
    const long blocks = grid.columns * grid.stride;
    block_set active;
    block_set woken;
    block_set full;
    make_block_set(&active, blocks);
    make_block_set(&full, blocks);
    make_block_set(&woken, blocks);

    // Seeds into the image, candidates into the mask; the previous result starts as the seeds,
    // with its dummy boundary filled as dummies fills it. The blocks that hold a seed are noted:
    // the first pass can change nothing but them and their neighbours, for elsewhere the
    // dilation of the seeds is 0, as the image already is.
    for (long x = 1; x <= width; x++) {
        double *pixels = image[x];
        double *candidates = mask[x];
        double *before = previous[x];
        const long block_column = (x - 1) / BLOCK_COLUMNS << grid.shift;
        for (long by = 0; by < grid.rows; by++) {
            const long first = by == 0 ? 1 : by * BLOCK_ROWS;
            const long end = std::min(by * BLOCK_ROWS + BLOCK_ROWS, height + 1);
            double seeds = 0.0;
            for (long y = first; y < end; y++) {
                const double value = pixels[y];
                candidates[y] = value <= t1 ? 0.0 : 255.0;
                pixels[y] = value <= t2 ? 0.0 : 255.0;
                before[y] = pixels[y];
                seeds += pixels[y];
            }
            if (seeds != 0.0) {
                add_block(&woken, block_column | by);
            }
        }
        before[0] = before[1];
        before[height + 1] = before[height];
    }
    std::memcpy(previous[0], previous[1], sizeof(double) * (height + 2));
    std::memcpy(previous[width + 1], previous[width], sizeof(double) * (height + 2));
    constexpr unsigned ALL_SIDES =
        LEFT | RIGHT | TOP | BOTTOM | TOP_LEFT | TOP_RIGHT | BOTTOM_LEFT | BOTTOM_RIGHT;
    take_blocks(&woken, [&](long block) { wake_blocks(&active, grid, block, ALL_SIDES); });

    const whole_block_kernel whole_block = pick_whole_block_kernel();
    // Blocks changed in this pass and not yet copied, oldest first: they all lie within the
    // last stride + 1 block numbers computed, so a ring of 4 * stride entries (a power of two,
    // at least stride + 2) holds them.
    std::vector<long> pending(4 * grid.stride);
    const std::size_t ring = pending.size() - 1;
    std::size_t oldest = 0;
    std::size_t waiting = 0;
    long count = 0;
    bool rose;
    do {
        count++;
        // Copying the image into the previous result: only the blocks that changed differ, and
        // each is copied as soon as the last block that reads it in this pass (up to block +
        // stride + 1) is computed, while both its copies are still in cache. At the end of
        // the pass the previous result thus equals the image, ready for the next pass.
        auto copy_before = [&](long block) {
            while (waiting > 0 && pending[oldest] + grid.stride + 1 < block) {
                long x0, x1, y0, y1;
                block_range(grid, pending[oldest], &x0, &x1, &y0, &y1);
                copy_block(image, previous, x0, x1, y0, y1);
                oldest = (oldest + 1) & ring;
                waiting--;
            }
        };
        rose = false;
        take_blocks(&active, [&](long block) {
            if (holds_block(full, block)) {
                return;
            }
            copy_before(block);
            long x0, x1, y0, y1;
            block_range(grid, block, &x0, &x1, &y0, &y1);
            const bool whole = x1 - x0 + 1 == BLOCK_COLUMNS && y1 - y0 + 1 == BLOCK_ROWS;
            const unsigned flags = whole ? whole_block(image, mask, previous, x0, y0)
                                         : compute_block(image, mask, previous, x0, x1, y0, y1);
            if ((flags & FULL) != 0) {
                add_block(&full, block);
            }
            if ((flags & CHANGED) != 0) {
                rose |= (flags & ROSE) != 0;
                pending[(oldest + waiting) & ring] = block;
                waiting++;
                wake_blocks(&woken, grid, block, flags);
            }
        });
        copy_before(LONG_MAX - grid.stride - 1);
        std::swap(active, woken);
    } while (rose);

    disalloc_matrix(mask, width + 2, height + 2);
    disalloc_matrix(previous, width + 2, height + 2);
    if (passes != nullptr) {
        *passes = count;
    }
}
