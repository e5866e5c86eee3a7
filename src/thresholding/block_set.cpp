/*
 * Allocates, sizes and releases the two levels of bits behind a block set.
 */
#include "thresholding/block_set.h"

#include "storage/byte_count.h"
#include "storage/work_words.h"

void alloc_block_set(block_set *set, long blocks) {
    // Rounds up: 65 blocks take 2 words and 1 summary word.
    const long words = (blocks + 63) / 64;
    set->word_count = words;
    set->summary_count = (words + 63) / 64;
    alloc_words(&set->words, words);
    alloc_words(&set->summary, set->summary_count);
}

unsigned long block_set_footprint(long blocks) {
    // Must round as alloc_block_set does.
    const long words = (blocks + 63) / 64;
    return saturated_sum(words_footprint(words), words_footprint((words + 63) / 64));
}

void disalloc_block_set(block_set *set) {
    disalloc_words(set->words);
    disalloc_words(set->summary);
}
