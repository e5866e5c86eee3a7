// A set of blocks to visit, as one bit per block with one summary bit per word of them, so
// that a sparse set is scanned fast and every block is visited in increasing order.
#ifndef DOUBLE_THRESHOLD_BLOCK_SET_H
#define DOUBLE_THRESHOLD_BLOCK_SET_H

#include <cstdint>

struct block_set {
    uint64_t *words;    // bit b & 63 of word b >> 6 for block b
    uint64_t *summary;  // bit w & 63 of summary word w >> 6 when word w may be non-zero
    long summary_count;
};

// Sets up an empty set for blocks 0 to blocks - 1. Exhausted memory ends the run with the
// out-of-memory message of alloc_matrix and status 1.
void alloc_block_set(block_set *set, long blocks);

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

#endif
