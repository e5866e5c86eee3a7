// Whether the bands of the ranks that share a memory limit fit in it, over a table.
#include "mpi/host_memory.h"

#include <gtest/gtest.h>

#include <climits>

TEST(HostMemory, BandsFitOnlyWithTheirFixedPartsTogether) {
    struct fit_case {
        long ranks;
        long need;
        unsigned long limit;
        bool fits;
    };
    const long fixed = RANK_FIXED_BYTES;
    const fit_case cases[] = {
        {4, 1000, ULONG_MAX, true},
        {1, 1000, static_cast<unsigned long>(1000 + fixed), true},
        {1, 1001, static_cast<unsigned long>(1000 + fixed), false},
        {4, 1000, static_cast<unsigned long>(4 * (1000 + fixed)), true},
        {4, 1000, static_cast<unsigned long>(4 * (1000 + fixed) - 1), false},
        {4, 22L << 20, 134400000UL, true},  // a quarter of the program's need of a 64 Mpx maze
        {4, 22L << 20, 60UL << 20, false},
        {0, 1000, 1, true},
    };
    for (const fit_case &c : cases) {
        EXPECT_EQ(bands_fit(c.ranks, c.need, c.limit), c.fits)
            << c.ranks << " ranks of " << c.need << " in " << c.limit;
    }
}
