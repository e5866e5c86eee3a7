// The thresholding's word allocator: zeroed words, and exhausted memory ending the run.
#include "storage/work_words.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

TEST(WorkWords, WordsAreZeroed) {
    for (long n : {0L, 1L, 1000L, 1L << 20}) {
        uint64_t *words;
        alloc_words(&words, n);
        uint64_t any = 0;
        for (long i = 0; i < n; i++) {
            any |= words[i];
        }
        EXPECT_EQ(any, 0u) << n;
        disalloc_words(words);
    }
}

// The message goes to standard output; the death test reads the error stream, hence dup2.
TEST(WorkWordsDeathTest, ExhaustedMemoryEndsWithMessageAndStatusOne) {
    EXPECT_EXIT(
        {
            dup2(2, 1);
            uint64_t *words;
            alloc_words(&words, LONG_MAX / 4);
        },
        testing::ExitedWithCode(1), "^alloc_matrix: not enough storage available\n$");
}
