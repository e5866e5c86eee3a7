// A set of blocks to visit, as one bit per block with one summary bit per word of them, so
// that a sparse set is scanned fast and its blocks are visited in increasing or decreasing
// order.
#ifndef DOUBLE_THRESHOLD_BLOCK_SET_H
#define DOUBLE_THRESHOLD_BLOCK_SET_H

#include <cstdint>

struct block_set {
    uint64_t *words;    // bit b & 63 of word b >> 6 for block b
    uint64_t *summary;  // bit w & 63 of summary word w >> 6 when word w may be non-zero
    long word_count;
    long summary_count;
};

// Sets up an empty set for blocks 0 to blocks - 1. Exhausted memory ends the run with the
// out-of-memory message of alloc_matrix and status 1.
void alloc_block_set(block_set *set, long blocks);

// The most memory that alloc_block_set takes for blocks blocks.
unsigned long block_set_footprint(long blocks);

// Releases a set made by alloc_block_set.
void disalloc_block_set(block_set *set);

// Whether block is in set.
inline bool holds_block(const block_set &set, long block) {
    return (set.words[block >> 6] >> (block & 63) & 1) != 0;
}

// Puts block into set.
inline void add_block(block_set *set, long block) {
    set->words[block >> 6] |= uint64_t{1} << (block & 63);
    set->summary[block >> 12] |= uint64_t{1} << ((block >> 6) & 63);
}

// Calls visit(block) for every block of set in increasing order, emptying the set as it goes;
// visit may add blocks to other sets, not to this one.
template <typename Visit>
void take_blocks(block_set *set, Visit visit) {
    for (long s = 0; s < set->summary_count; s++) {
        uint64_t summary = set->summary[s];
        set->summary[s] = 0;
        while (summary != 0) {
            const long w = s * 64 + __builtin_ctzll(summary);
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

// Calls visit(block) for every block of set in increasing order, leaving the set as it is.
template <typename Visit>
void for_each_block(const block_set &set, Visit visit) {
    for (long w = 0; w < set.word_count; w++) {
        uint64_t word = set.words[w];
        while (word != 0) {
            visit(w * 64 + __builtin_ctzll(word));
            word &= word - 1;
        }
    }
}

// The lowest block of set at or after from (-1 if none), clearing the summary bits of the
// empty words it passes.
inline long first_block_from(block_set *set, long from) {
    long w = from >> 6;
    if (w >= set->word_count) {
        return -1;
    }
    uint64_t bits = set->words[w] & ~uint64_t{0} << (from & 63);
    while (bits == 0) {
        // The next word with a summary bit.
        w++;
        long s = w >> 6;
        if (s >= set->summary_count) {
            return -1;
        }
        uint64_t summary = set->summary[s] & ~uint64_t{0} << (w & 63);
        while (summary == 0) {
            if (++s == set->summary_count) {
                return -1;
            }
            summary = set->summary[s];
        }
        w = s * 64 + __builtin_ctzll(summary);
        bits = set->words[w];
        if (bits == 0) {
            set->summary[s] &= ~(uint64_t{1} << (w & 63));
        }
    }
    return w * 64 + __builtin_ctzll(bits);
}

// The highest block of set at or before from (-1 if none), clearing the summary bits of the
// empty words it passes.
inline long last_block_from(block_set *set, long from) {
    long w = from >> 6;
    if (w < 0) {
        return -1;
    }
    uint64_t bits = set->words[w] & ~uint64_t{0} >> (63 - (from & 63));
    while (bits == 0) {
        // The previous word with a summary bit.
        w--;
        if (w < 0) {
            return -1;
        }
        long s = w >> 6;
        uint64_t summary = set->summary[s] & ~uint64_t{0} >> (63 - (w & 63));
        while (summary == 0) {
            if (--s < 0) {
                return -1;
            }
            summary = set->summary[s];
        }
        w = s * 64 + 63 - __builtin_clzll(summary);
        bits = set->words[w];
        if (bits == 0) {
            set->summary[s] &= ~(uint64_t{1} << (w & 63));
        }
    }
    return w * 64 + 63 - __builtin_clzll(bits);
}

// Calls visit(block) for the blocks of set by columns of stride blocks (stride a power of two;
// column k holds blocks k * stride to k * stride + stride - 1): the columns in increasing order
// (decreasing when upwards is false), and within each column its blocks downwards and upwards
// by turns, the first time in the sweep's direction, until the column holds none. Each block
// is taken out of the set before its visit. Blocks that visit adds to its own column are
// visited before the sweep leaves it; those in columns ahead in the same sweep, those in
// columns behind stay in the set.
template <typename Visit>
void sweep_block_columns(block_set *set, long stride, bool upwards, Visit visit) {
    long block =
        upwards ? first_block_from(set, 0) : last_block_from(set, set->word_count * 64 - 1);
    while (block >= 0) {
        const long begin = block & ~(stride - 1);
        const long end = begin + stride;
        bool down = upwards;
        while (block >= begin && block < end) {
            set->words[block >> 6] &= ~(uint64_t{1} << (block & 63));
            visit(block);
            block = down ? first_block_from(set, block + 1) : last_block_from(set, block - 1);
            if (block < begin || block >= end) {
                down = !down;
                block = down ? first_block_from(set, begin) : last_block_from(set, end - 1);
            }
        }
        block = upwards ? first_block_from(set, end) : last_block_from(set, begin - 1);
    }
}

#endif
