/*
 * Allocates and releases the two levels of bit words behind a block set.
 */
#include "thresholding/block_set.h"

#include "storage/work_words.h"

void alloc_block_set(block_set *set, long blocks) {
    // Both levels round up: 4097 blocks take 65 words and 2 summary words.
    const long words = (blocks + 63) / 64;
    set->word_count = words;
    set->summary_count = (words + 63) / 64;
    alloc_words(&set->words, words);
    alloc_words(&set->summary, set->summary_count);
}

void disalloc_block_set(block_set *set) {
    disalloc_words(set->words);
    disalloc_words(set->summary);
}
