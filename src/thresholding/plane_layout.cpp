#include "thresholding/plane_layout.h"

#include <cstring>

#include "parallel/split_range.h"
#include "storage/byte_count.h"
#include "storage/run_memory.h"
#include "thresholding/passes.h"

namespace {

// Transposes a square of 64 x 64 bits in place: bit j of word i becomes bit i of word j. The
// square is split into four quarters and the two off the diagonal swapped, then each quarter
// the same way, down to single bits, every step on all quarters of its size at once.
void transpose_square(uint64_t (&square)[WORD_BITS]) {
    uint64_t low = 0x00000000ffffffffULL;  // the low half of each part of 2 * half bits
    for (long half = 32; half != 0; half >>= 1, low ^= low << half) {
        for (long part = 0; part < WORD_BITS; part += 2 * half) {
            for (long i = part; i < part + half; i++) {
                const uint64_t swapped = ((square[i] >> half) ^ square[i + half]) & low;
                square[i] ^= swapped << half;
                square[i + half] ^= swapped;
            }
        }
    }
}

// transpose_plane for the word rows begin to end - 1 of from.
void transpose_word_rows(const bit_planes &from, const uint64_t *from_plane, const bit_planes &to,
                         uint64_t *to_plane, long begin, long end) {
    for (long i = begin; i < end; i++) {
        for (long j = 0; j < to.words; j++) {
            uint64_t square[WORD_BITS];
            for (long t = 0; t < WORD_BITS; t++) {
                const long column = j * WORD_BITS + t;
                square[t] = column < from.columns ? *plane_word(from, from_plane, column, i) : 0;
            }
            uint64_t any = 0;
            for (long t = 0; t < WORD_BITS; t++) {
                any |= square[t];
            }
            if (any == 0) {
                continue;  // the planes to are zeroed, and so stay
            }
            transpose_square(square);
            for (long r = 0; r < WORD_BITS && i * WORD_BITS + r < to.columns; r++) {
                *plane_word(to, to_plane, i * WORD_BITS + r, j) = square[r];
            }
        }
    }
}

// Moves plane from of from into plane to of to, which is zeroed, transposed: word i of plane
// columns 64 j to 64 j + 63 of from becomes word j of plane columns 64 i to 64 i + 63 of to.
// Plane columns beyond either's columns hold no bit of the image: they are read as 0 and not
// written. The word rows i of from are shared among the threads of the worker pool: each writes
// plane columns of to of its own.
void transpose_plane(const bit_planes &from, const uint64_t *from_plane, const bit_planes &to,
                     uint64_t *to_plane) {
    split_range(from.words, 1, [&](long begin, long end) {
        transpose_word_rows(from, from_plane, to, to_plane, begin, end);
    });
}

// The bytes of each plane of planes.
std::size_t plane_bytes(const bit_planes &planes) {
    return sizeof(uint64_t) * static_cast<std::size_t>(plane_size(planes));
}

}  // namespace

bool shape_lies_across(long width, long height) {
    return height < WORD_BITS && width > height;
}

void count_touching_words(const bit_planes &by_columns, unsigned long *side_by_side,
                          unsigned long *one_above_other) {
    // Counted by words, not by bits: a word whose candidates touch side by side, and one whose
    // candidates touch one above the other. That tells a corridor along the rows (which meets
    // every column word it crosses side by side, and none above or below) from blobs and
    // networks (which meet most of their words both ways) at a few operations per word.
    for (long i = 0; i < by_columns.words; i++) {
        const uint64_t *word = plane_word(by_columns, by_columns.candidates, 0, i);
        for (long c = 0; c < by_columns.columns; c++) {
            *side_by_side += (word[c] & word[c + 1]) != 0;
            *one_above_other += (word[c] & word[c] >> 1) != 0;
        }
    }
}

bool runs_lie_across(const bit_planes &by_columns) {
    unsigned long side_by_side = 0;
    unsigned long one_above_other = 0;
    count_touching_words(by_columns, &side_by_side, &one_above_other);
    return touching_lies_across(side_by_side, one_above_other);
}

void lay_planes_across(const bit_planes &by_columns, bit_planes *across) {
    transpose_plane(by_columns, by_columns.candidates, *across, across->candidates);
    transpose_plane(by_columns, by_columns.result, *across, across->result);
    // Before the passes the previous result is the result (the seeds).
    std::memcpy(across->previous, across->result, plane_bytes(*across));
}

void take_result_back(const bit_planes &across, bit_planes *by_columns) {
    std::memset(by_columns->result, 0, plane_bytes(*by_columns));
    transpose_plane(across, across.result, *by_columns, by_columns->result);
}

unsigned long across_footprint(const bit_planes &by_columns) {
    bit_planes across;
    plan_bit_planes(&across, by_columns.width, by_columns.height, true);
    const unsigned long passes = passes_footprint(by_columns);
    const unsigned long beside = saturated_sum(planes_footprint(across), passes_footprint(across));
    return beside > passes ? beside - passes : 0;
}

// The planes laid across only speed the passes up, to the same result: where the run has no
// room for them, the passes run on the planes by columns.
long run_passes_laid_out(bit_planes *planes, bool *laid_across) {
    const bool across =
        !planes->across && runs_lie_across(*planes) && run_has_room_for(across_footprint(*planes));
    if (laid_across != nullptr) {
        *laid_across = across;
    }
    if (!across) {
        return run_passes(planes);
    }
    bit_planes laid;
    alloc_bit_planes(&laid, planes->width, planes->height, true);
    lay_planes_across(*planes, &laid);
    const long passes = run_passes(&laid);
    take_result_back(laid, planes);
    disalloc_bit_planes(&laid);
    return passes;
}
