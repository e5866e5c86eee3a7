// The thresholding's work state as bit planes: one bit per pixel, 64 pixels of a plane column
// in one 64-bit word, with the classification of an image into them and the write-back. The
// words are stored row of words by row of words: word i of every plane column side by side,
// so that a block of neighbouring columns lies on whole cache lines.
#ifndef DOUBLE_THRESHOLD_BIT_PLANES_H
#define DOUBLE_THRESHOLD_BIT_PLANES_H

#include <cstdint>

// The pixels of a plane column in one word.
constexpr long WORD_BITS = 64;

// The word of each bit alone: bit[i] has bit i set (i from 0 to WORD_BITS - 1). Loops that set
// the bit of an index take it from here rather than by a shift by the index, which compilers
// vectorise (three times as fast on large images).
struct single_bits {
    uint64_t bit[WORD_BITS];
    constexpr single_bits() : bit() {
        for (long i = 0; i < WORD_BITS; i++) {
            bit[i] = uint64_t{1} << i;
        }
    }
};
inline constexpr single_bits SINGLE_BITS;

// The planes' blocks, which they own: BLOCK_COLUMNS plane columns of one word (64 pixels)
// each; the words of a block row lie side by side in memory. Planes of fewer than
// BLOCK_COLUMNS columns (an image narrower than that, or lower when laid across) have blocks
// of one column, whatever the layout. The pass over a block has kernels for these two widths
// only. Small blocks keep a pass's work close to its fronts, large ones cost less
// bookkeeping per pixel; among 4 to 64 columns of one to four words, 32 x 1 measured best on
// the wide fronts of the blobs (8 x 1 on a one-pixel corridor).
constexpr long BLOCK_COLUMNS = 32;

// Three planes of the same layout. A plane column is an image column, or, for planes laid
// across (chosen in plane_layout.h), an image row. Columns and words are padded to whole blocks,
// and the planes hold one zero column on either side and one zero word above and below each column,
// so that the 3x3 dilation of any word needs no test for the edge. Bits outside the image are 0:
// the image's dummy boundary repeats edge pixels, which lie in the same 3x3 neighbourhood anyway,
// so it adds nothing to a dilation that a border of 0 does not.
struct bit_planes {
    long width;            // of the image
    long height;           // of the image
    bool across;           // plane columns are image rows
    long columns;          // plane columns, padded to whole blocks
    long block_columns;    // plane columns of a block: BLOCK_COLUMNS, or 1 for narrow planes
    long words;            // words of a plane column, padded to whole blocks
    long word_step;        // from a word to the next word of the same plane column; the same
                           // word of the next plane column is the next word in memory
    uint64_t *candidates;  // pixels above t1
    uint64_t *result;      // the seeds (pixels above t2), then the result of each pass
    uint64_t *previous;    // the result of the pass before
};

// The word that holds the bits 64 * word to 64 * word + 63 of plane column column (both from
// 0; -1 and columns, words are the zero border) of a plane of planes.
inline uint64_t *plane_word(const bit_planes &planes, uint64_t *plane, long column, long word) {
    return plane + (column + 1) + (word + 1) * planes.word_step;
}
inline const uint64_t *plane_word(const bit_planes &planes, const uint64_t *plane, long column,
                                  long word) {
    return plane + (column + 1) + (word + 1) * planes.word_step;
}

// The words of each plane of planes, borders included.
inline long plane_size(const bit_planes &planes) {
    return planes.word_step * (planes.words + 2);
}

// Sets up zeroed planes for a width x height image (both above 0), laid across when across is
// set (plane_layout.h decides), with the plane columns padded to a multiple of BLOCK_COLUMNS.
// Planes of fewer columns than BLOCK_COLUMNS are
// not padded, but have blocks one column wide: their padding would cost more than all of their
// pixels. Exhausted memory ends the run with the out-of-memory message of alloc_matrix and
// status 1.
void alloc_bit_planes(bit_planes *planes, long width, long height, bool across);

// Sets up planes for a width x height image as alloc_bit_planes lays them out, with no words
// allocated (the pointers null): for what they will need, plane_size words a plane.
void plan_bit_planes(bit_planes *planes, long width, long height, bool across);

// The most memory that alloc_bit_planes takes for planes laid out as planned (by
// plan_bit_planes): three planes of plane_size words.
unsigned long planes_footprint(const bit_planes &planned);

// Releases the planes made by alloc_bit_planes.
void disalloc_bit_planes(bit_planes *planes);

// Sets the candidate bit of every pixel of image above t1, and the result and previous bits
// of every pixel above t2 (nan is above every threshold, every pixel above a nan threshold).
void classify_pixels(bit_planes *planes, double *const *image, double t1, double t2);

// Writes 255 into every pixel of image whose result bit is set and 0 into every other pixel;
// the dummy boundary is left alone.
void write_back(const bit_planes &planes, double **image);

#endif
