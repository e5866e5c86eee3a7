// Zeroed blocks of 64-bit words: the storage of the thresholding's work state (the bit planes,
// the sets of blocks and the columns pending in them).
#ifndef DOUBLE_THRESHOLD_WORK_WORDS_H
#define DOUBLE_THRESHOLD_WORK_WORDS_H

#include <cstdint>

// Sets *words to n zeroed 64-bit words; on failure prints the same out-of-memory message as
// alloc_matrix and exits with 1.
void alloc_words(uint64_t **words, long n);

// The most memory that alloc_words(words, n) takes (n >= 0), as heap_block_footprint counts it.
unsigned long words_footprint(long n);

// Releases words made by alloc_words.
void disalloc_words(uint64_t *words);

#endif
