#include "mpi/band_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "storage/byte_buffer.h"

namespace {

// The most bytes one call of MPI-IO moves: its counts are ints.
constexpr long LARGEST_CALL = 1L << 30;

// The bytes of the result that a rank turns into rows at a time before it writes them.
constexpr long WRITE_PIECE = 4L << 20;

}  // namespace

int mpi_errno(int code) {
    int error_class = MPI_ERR_OTHER;
    MPI_Error_class(code, &error_class);
    switch (error_class) {
        case MPI_SUCCESS:
            return 0;
        case MPI_ERR_NO_SPACE:
            return ENOSPC;
        case MPI_ERR_QUOTA:
            return EDQUOT;
        case MPI_ERR_ACCESS:
            return EACCES;
        case MPI_ERR_NO_SUCH_FILE:
            return ENOENT;
        case MPI_ERR_READ_ONLY:
            return EROFS;
        case MPI_ERR_FILE_IN_USE:
            return EBUSY;
        default:
            return EIO;
    }
}

int write_bytes_at(MPI_File file, long offset, const unsigned char *bytes, long count) {
    for (long done = 0; done < count;) {
        const int now = static_cast<int>(std::min(count - done, LARGEST_CALL));
        MPI_Status status;
        const int code =
            MPI_File_write_at(file, offset + done, bytes + done, now, MPI_BYTE, &status);
        int put = 0;
        if (code != MPI_SUCCESS) {
            return mpi_errno(code);
        }
        if (MPI_Get_count(&status, MPI_BYTE, &put) != MPI_SUCCESS || put <= 0) {
            return EIO;
        }
        done += put;
    }
    return 0;
}

int read_band_bytes(MPI_Comm communicator, const char *name, long raster, const band_planes &band,
                    int sample_bytes, unsigned char *bytes) {
    MPI_File file;
    const int opened = MPI_File_open(communicator, name, MPI_MODE_RDONLY, MPI_INFO_NULL, &file);
    if (opened != MPI_SUCCESS) {
        return mpi_errno(opened);
    }
    const long total = held_bytes(band, sample_bytes);
    long offset = raster + band.held_first * band.width * sample_bytes;
    int error = 0;
    for (long done = 0; done < total && error == 0;) {
        const int count = static_cast<int>(std::min(total - done, LARGEST_CALL));
        MPI_Status status;
        const int code =
            MPI_File_read_at(file, offset + done, bytes + done, count, MPI_BYTE, &status);
        int got = 0;
        if (code != MPI_SUCCESS) {
            error = mpi_errno(code);
        } else if (MPI_Get_count(&status, MPI_BYTE, &got) != MPI_SUCCESS || got <= 0) {
            error = EIO;  // the file ended before the rows: it was cut meanwhile
        }
        done += got;
    }
    MPI_File_close(&file);
    return error;
}

long first_sample_above(const band_planes &band, const unsigned char *bytes, int sample_bytes,
                        long maximum) {
    const bool words = sample_bytes == 2;
    if (maximum < 0 || maximum >= (words ? 65535 : 255)) {
        return -1;
    }
    const long skip = (band.first - band.held_first) * band.width;
    const long samples = (band.end - band.first) * band.width;
    const unsigned char *own = bytes + skip * sample_bytes;
    for (long i = 0; i < samples; i++) {
        const long value = words ? own[2 * i] << 8 | own[2 * i + 1] : own[i];
        if (value > maximum) {
            return band.first * band.width + i;
        }
    }
    return -1;
}

int write_band_rows(MPI_Comm communicator, const char *name, long start, const band_planes &band) {
    MPI_File file;
    const int opened = MPI_File_open(communicator, name, MPI_MODE_WRONLY, MPI_INFO_NULL, &file);
    if (opened != MPI_SUCCESS) {
        return mpi_errno(opened);
    }
    // A descriptor of its own on the file, only to start the writing of each piece's pages to the
    // disk while the next is made, as the program does with its output: the sync then finds
    // most of them written. Where it cannot be had, the sync writes them all.
    const int early = open(name, O_RDONLY | O_CLOEXEC);
    int error = 0;
    const long rows = band.end - band.first;
    if (rows > 0 && band.width > 0) {
        const long piece_rows = std::max(1L, std::min(rows, WRITE_PIECE / band.width));
        unsigned char *piece;
        alloc_bytes(&piece, piece_rows * band.width);
        for (long y = band.first; y < band.end && error == 0; y += piece_rows) {
            const long now = std::min(piece_rows, band.end - y);
            result_bytes(band, y, now, piece);
            const long total = now * band.width;
            const long offset = start + y * band.width;
            error = write_bytes_at(file, offset, piece, total);
#ifdef SYNC_FILE_RANGE_WRITE
            if (early >= 0 && error == 0) {
                sync_file_range(early, offset, total, SYNC_FILE_RANGE_WRITE);
            }
#endif
        }
        disalloc_bytes(piece);
    }
    if (early >= 0) {
        close(early);
    }
    // Every rank syncs, also one that failed: the sync is collective.
    const int synced = MPI_File_sync(file);
    if (error == 0 && synced != MPI_SUCCESS) {
        error = mpi_errno(synced);
    }
    MPI_File_close(&file);
    return error;
}
