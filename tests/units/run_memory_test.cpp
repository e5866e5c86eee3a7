// What a run holds at its peak: the footprints of its steps' blocks, and the peak they make.
#include "storage/run_memory.h"

#include <gtest/gtest.h>

#include <climits>

#include "greymap/greymap_raster.h"
#include "greymap/greymap_write.h"
#include "storage/image_matrix.h"
#include "thresholding/bit_planes.h"
#include "thresholding/double_thresholding.h"
#include "thresholding/plane_layout.h"

// The peak is the largest step, its page tables (8 bytes a page), the program (4 MiB) and its
// threads (64 KiB each, one at the least), and stays at ULONG_MAX once a count reaches it.
TEST(RunMemory, PeakIsTheLargestStepWithItsPageTablesTheProgramAndItsThreads) {
    struct peak_case {
        run_steps steps;
        long threads;
        unsigned long peak;
    };
    const unsigned long MIB = 1UL << 20;
    const peak_case cases[] = {
        {{0, 0, 0}, 1, 4 * MIB + 64 * 1024},
        {{0, 0, 0}, 0, 4 * MIB + 64 * 1024},
        {{100 * MIB, 200 * MIB, 150 * MIB}, 12, 200 * MIB + 400 * 1024 + 4 * MIB + 12 * 64 * 1024},
        {{512 * MIB, 0, 1}, 2, 512 * MIB + MIB + 4 * MIB + 2 * 64 * 1024},
        {{1, 2, 3 * MIB}, 1, 3 * MIB + 6 * 1024 + 4 * MIB + 64 * 1024},
        {{ULONG_MAX, 0, 0}, 1, ULONG_MAX},
        {{0, ULONG_MAX - MIB, 0}, 1, ULONG_MAX},
        {{0, 0, 0}, LONG_MAX, ULONG_MAX},
    };
    for (const peak_case &c : cases) {
        EXPECT_EQ(run_peak(c.steps, c.threads), c.peak)
            << c.steps.reading << ", " << c.steps.working << ", " << c.steps.writing << " on "
            << c.threads;
    }
}

// What each step allocates beside the matrix, and the matrix itself, for shapes that lay their
// blocks out each another way: a square image, whose columns lie in one stretch of the heap; a
// single pixel, all of it small heap blocks; a wide image of two rows, laid across by its shape,
// with a column table of its own mapping and pieces of one row; a single column, its border
// columns never written unless backed at once; and three columns of 40 MB, each a mapping of its
// own that is never backed at once. The planes laid across, which may come beside those by
// columns, are counted apart. Blocks from 128 KiB on are counted in whole pages with a 16-byte
// header, smaller ones with 16 bytes more (32 at the least); a matrix's columns in a stretch
// with 16 bytes each.
TEST(RunMemory, FootprintsCountTheBlocksOfEachStep) {
    struct footprint_case {
        long width;
        long height;
        unsigned long filled;        // matrix_footprint, backed at once
        unsigned long written;       // matrix_footprint, pages as they are written
        unsigned long thresholding;  // thresholding_footprint
        unsigned long across;        // across_footprint of planes by columns
        unsigned long writing;       // write_footprint
        unsigned long stored;        // held_store_footprint of bytes
    };
    const footprint_case cases[] = {
        // 3003 blocks of 24032 bytes, the table among them, or the border columns' pages alone
        // and two pages at each end of the stretch of the others. Planes of 3010 x 49 words, by
        // columns and across alike, with 6016 blocks; three pieces of 1024 rows or fewer; the
        // matrix may be whole from row 1978 on, when all but 953 rows are held still.
        {3000, 3000, 72168096, 72136416, 3601776, 3551232, 6152192, 78288616},
        // A table and three columns of three cells, 40 bytes each; planes of 3 x 3 words.
        {1, 1, 160, 160, 488, 264, 32, 192},
        // A table of 32000016 bytes in 7813 pages; 4000002 columns of 48 bytes, pages of all of
        // them counted when written, for they share them; planes of 4 x 62502 words, 131072
        // blocks (by columns they would be 4000002 x 3 words); pieces of 1048576 pixels of a row.
        {4000000, 2, 224002144, 224002144, 7111520, 6060264, 2105344, 232005728},
        // Three columns of 8000016 bytes, one of them written; planes of 3 x 15627 words, across
        // of 1000002 x 3; the matrix is never whole as written, and the one piece holds all the
        // held bytes.
        {1, 1000000, 24000136, 8016456, 1272000, 72132152, 1003520, 9019967},
        // Columns of 9766 pages, those of the border columns never written but their first;
        // planes of 5 x 78127 words by columns, and of 5000002 x 3 across beside them.
        {3, 5000000, 120012856, 120012856, 12675424, 358014872, 2105344, 121075776},
    };
    for (const footprint_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(matrix_footprint(c.width + 2, c.height + 2, true), c.filled);
        EXPECT_EQ(matrix_footprint(c.width + 2, c.height + 2, false), c.written);
        EXPECT_EQ(thresholding_footprint(c.width, c.height), c.thresholding);
        bit_planes by_columns;
        plan_bit_planes(&by_columns, c.width, c.height, false);
        EXPECT_EQ(across_footprint(by_columns), c.across);
        EXPECT_EQ(write_footprint(c.width, c.height), c.writing);
        EXPECT_EQ(held_store_footprint(false, c.width, c.height), c.stored);
    }
}
