#include "thresholding/block_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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

// A sweep by columns of blocks settles each column before it leaves it: a block added to the
// column being swept is visited there, whichever side of the sweep it lies on; one added to a
// column ahead later in the same sweep; one added to a column behind stays in the set. Columns
// of 8 blocks (several a word) and of 128 (two words each), both ways.
TEST(BlockSet, SweepByColumnsSettlesEachColumnBeforeLeavingIt) {
    for (const long stride : {8L, 128L}) {
        const long row = stride / 8;  // so that the rows below cross a word in columns of 128
        const auto at = [&](long column, long r) { return column * stride + r * row; };
        for (const bool upwards : {true, false}) {
            SCOPED_TRACE(std::to_string(stride) + (upwards ? " upwards" : " downwards"));
            block_set set;
            alloc_block_set(&set, 4 * stride);
            for (const long block : {at(1, 3), at(1, 5), at(3, 2)}) {
                add_block(&set, block);
            }
            std::vector<long> visited;
            sweep_block_columns(&set, stride, upwards, [&](long block) {
                visited.push_back(block);
                if (block == at(1, 5)) {
                    add_block(&set, at(1, 1));  // its own column, behind a downward sweep
                    add_block(&set, at(0, 4));
                    add_block(&set, at(2, 7));
                }
            });
            const std::vector<long> expected =
                upwards ? std::vector<long>{at(1, 3), at(1, 5), at(1, 1), at(2, 7), at(3, 2)}
                        : std::vector<long>{at(3, 2), at(1, 5), at(1, 3), at(1, 1), at(0, 4)};
            EXPECT_EQ(visited, expected);
            const long left = upwards ? at(0, 4) : at(2, 7);  // in the column behind
            for (long block = 0; block < 4 * stride; block++) {
                ASSERT_EQ(holds_block(set, block), block == left) << block;
            }
            disalloc_block_set(&set);
        }
    }
}
