// Whether the bands of the ranks that share a memory limit fit in it, and how MPI-IO's errors
// are told, over tables.
#include "mpi/host_memory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

#include "mpi/band_io.h"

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

// MPI-IO's classes of file-system errors are told as the program tells their errno: a full disk
// and a quota among them, which the installed MPI-IO may never report.
TEST(BandFiles, MpiErrorClassesAreToldAsTheirErrno) {
    struct class_case {
        int error_class;
        int error;
    };
    const class_case cases[] = {
        {MPI_SUCCESS, 0},
        {MPI_ERR_NO_SPACE, ENOSPC},
        {MPI_ERR_QUOTA, EDQUOT},
        {MPI_ERR_ACCESS, EACCES},
        {MPI_ERR_NO_SUCH_FILE, ENOENT},
        {MPI_ERR_READ_ONLY, EROFS},
        {MPI_ERR_FILE_IN_USE, EBUSY},
        {MPI_ERR_IO, EIO},
        {MPI_ERR_OTHER, EIO},
    };
    for (const class_case &c : cases) {
        EXPECT_EQ(errno_of_error_class(c.error_class), c.error) << c.error_class;
    }
}
