#include "thresholding/block_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// Blocks at the edges of words and of summary words (64 blocks a word, 4096 a summary word)
// are visited once each, in increasing order, and the set is empty afterwards.
TEST(BlockSet, VisitsEveryBlockAddedOnceInOrderAndEmpties) {
    const long blocks = 3 * 4096 + 70;
    const std::vector<std::vector<long>> sets = {
        {},
        {0},
        {blocks - 1},
        {63, 64},
        {4095, 4096},
        {0, 1, 62, 63, 64, 65, 127, 128, 4031, 4032, 4095, 4096, 4097, 8191, 8192, 12287, 12288,
         blocks - 1},
        {5, 70, 135, 200, 4100, 8200, 12300},
    };
    block_set set;
    alloc_block_set(&set, blocks);
    for (const std::vector<long> &added : sets) {
        SCOPED_TRACE(added.size());
        for (const long block : added) {
            add_block(&set, block);
            add_block(&set, block);  // a second time changes nothing
        }
        for (long block = 0; block < blocks; block++) {
            const bool expected = std::find(added.begin(), added.end(), block) != added.end();
            ASSERT_EQ(holds_block(set, block), expected) << block;
        }
        std::vector<long> visited;
        take_blocks(&set, [&](long block) { visited.push_back(block); });
        EXPECT_EQ(visited, added);
        for (long block = 0; block < blocks; block++) {
            ASSERT_FALSE(holds_block(set, block)) << block;
        }
        visited.clear();
        take_blocks(&set, [&](long block) { visited.push_back(block); });
        EXPECT_TRUE(visited.empty());
    }
    disalloc_block_set(&set);
}
