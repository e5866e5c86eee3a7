#include "mpi/band_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "greymap/greymap_raster.h"
#include "mpi/band_split.h"
#include "mpi/rank_link.h"
#include "parallel/worker_pool.h"
#include "storage/byte_buffer.h"

namespace {

// The most bytes one call of MPI-IO moves: its counts are ints.
constexpr long LARGEST_CALL = 1L << 30;

// The bytes of the result that a rank turns into rows at a time before it writes them.
constexpr long WRITE_PIECE = 4L << 20;

// The shared file of a rank: its own descriptor on the file, and the short path by which MPI-IO
// opens that descriptor again (so that no name of any length reaches MPI-IO's own buffers).
struct shared_file {
    int descriptor = -1;
    char path[32] = "";
};

// Opens name with flags into *file and checks it against identity (where given; its device only
// on rank 0's host, same_host). Returns 0 or the errno; ESTALE where it is another file.
int open_checked(const char *name, int flags, const file_identity *identity, bool same_host,
                 shared_file *file) {
    file->descriptor = open_identified(name, flags, identity, same_host);
    if (file->descriptor < 0) {
        return errno;
    }
    std::snprintf(file->path, sizeof file->path, "/proc/self/fd/%d", file->descriptor);
    return 0;
}

// Every rank opens name as open_checked does, and then, where all could, MPI-IO opens each rank's
// descriptor with mode into *opened. Returns 0 or the first rank's errno (nothing open then).
int open_shared(const char *name, int flags, int mode, const file_identity *identity,
                shared_file *file, MPI_File *opened) {
    const bool same_host = on_root_host();
    int error = first_rank_error(open_checked(name, flags, identity, same_host, file));
    if (error == 0) {
        const int code = MPI_File_open(MPI_COMM_WORLD, file->path, mode, MPI_INFO_NULL, opened);
        error = first_rank_error(code == MPI_SUCCESS ? 0 : mpi_errno(code));
        if (error != 0 && code == MPI_SUCCESS) {
            MPI_File_close(opened);
        }
    }
    if (error != 0 && file->descriptor >= 0) {
        close(file->descriptor);
        file->descriptor = -1;
    }
    return error;
}

}  // namespace

int open_identified(const char *name, int flags, const file_identity *identity, bool same_host) {
    const int descriptor = open(name, flags | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        return -1;
    }
    struct stat status;
    int error = fstat(descriptor, &status) == 0 ? 0 : errno;
    if (error == 0 && identity != nullptr) {
        const file_identity found = identity_of(status);
        if (found.inode != identity->inode || (same_host && found.device != identity->device)) {
            error = ESTALE;  // the name leads this rank to another file than rank 0's
        }
    }
    if (error != 0) {
        close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

void choose_file_components() {
    // OpenMPI's MPI-IO opens, with every file, the components of its shared file pointer, which
    // this program never uses; the default one makes a named semaphore from the file's name
    // (in /dev/shm, in a buffer of fixed size), so that a long name ends the rank and another
    // user's run on a file of the same name on the host refuses the open. The "individual" one
    // makes nothing at the open. A choice of the user's own stands.
    setenv("OMPI_MCA_sharedfp", "individual", 0);
}

int mpi_errno(int code) {
    int error_class = MPI_ERR_OTHER;
    MPI_Error_class(code, &error_class);
    return errno_of_error_class(error_class);
}

int errno_of_error_class(int error_class) {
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

namespace {

// The most shares a band is read in at once.
constexpr long MOST_READ_SHARES = 16;

// The reading of a band's bytes by the rank's threads, a share each.
struct band_read {
    int descriptor;
    long offset;  // of the first byte in the file
    unsigned char *bytes;
    long total;
    long shares;
    int errors[MOST_READ_SHARES];  // each share's: 0, or the errno of its first failed read
};

// A part of a step (worker_pool.h): reads share part of the bytes, whole pages of them but the
// last, with pread on the rank's descriptor; a read that meets the file's end is EIO.
void read_share(long part, void *context) {
    band_read *read = static_cast<band_read *>(context);
    const long page = 1L << 16;
    const long share = (read->total / read->shares + page - 1) / page * page;
    const long begin = std::min(read->total, part * share);
    const long end = part + 1 == read->shares ? read->total : std::min(read->total, begin + share);
    int error = 0;
    for (long done = begin; done < end && error == 0;) {
        const ssize_t got = pread(read->descriptor, read->bytes + done,
                                  static_cast<std::size_t>(std::min(end - done, LARGEST_CALL)),
                                  read->offset + done);
        if (got > 0) {
            done += got;
        } else if (got == 0) {
            error = EIO;  // the file ended before the rows: it was cut meanwhile
        } else if (errno != EINTR) {
            error = errno;
        }
    }
    read->errors[part] = error;
}

}  // namespace

int read_band_bytes(const char *name, const file_identity *identity, long raster,
                    const band_planes &band, int sample_bytes, unsigned char *bytes) {
    shared_file own;
    int error = first_rank_error(open_checked(name, O_RDONLY, identity, on_root_host(), &own));
    if (error != 0) {
        if (own.descriptor >= 0) {
            close(own.descriptor);
        }
        return error;
    }
    // The rank's threads read a share each: ext4 serves the reads of one file on several
    // threads at once, where MPI-IO's read is one thread's (bench/results/2027-01-05.md).
    band_read read = {own.descriptor,
                      raster + band.held_first * band.width * sample_bytes,
                      bytes,
                      held_bytes(band, sample_bytes),
                      std::max(1L, std::min(thread_count(), MOST_READ_SHARES)),
                      {}};
    if (read.total > 0) {
        run_parts(read.shares, read_share, &read);
    }
    for (long part = 0; part < read.shares && error == 0; part++) {
        error = read.errors[part];
    }
    close(own.descriptor);
    return first_rank_error(error);
}

long first_sample_above(const band_planes &band, const unsigned char *bytes, int sample_bytes,
                        long maximum) {
    const long skip = (band.first - band.held_first) * band.width;
    const long samples = (band.end - band.first) * band.width;
    const long above =
        first_above(bytes + skip * sample_bytes, samples, sample_bytes == 2, maximum);
    return above < 0 ? -1 : band.first * band.width + above;
}

namespace {

// The writing of a band's rows, a piece at a time: the calling thread writes one piece while the
// workers turn the rows of the next into bytes.
struct piece_pipeline {
    MPI_File file;
    int early;  // the rank's own descriptor on the file, or -1
    const band_parts *parts;
    const unsigned char *writing;  // the bytes of the piece to write now
    long offset;                   // where they go in the file
    long count;
    int error;               // of the write: 0, or its errno
    unsigned char *loading;  // where the next piece's bytes go (nullptr: none comes)
    long next_y;             // the next piece's first row
    long next_rows;
    long shares;  // the parts that load the next piece
};

// Number 0, the calling thread's (worker_pool.h): writes the piece that is loaded and starts its
// writeback. The others: the bytes of their share of the next piece's rows.
void write_or_load(long part, void *context) {
    piece_pipeline *pipeline = static_cast<piece_pipeline *>(context);
    if (part == 0) {
        pipeline->error =
            write_bytes_at(pipeline->file, pipeline->offset, pipeline->writing, pipeline->count);
#ifdef SYNC_FILE_RANGE_WRITE
        if (pipeline->early >= 0 && pipeline->error == 0) {
            sync_file_range(pipeline->early, pipeline->offset, pipeline->count,
                            SYNC_FILE_RANGE_WRITE);
        }
#endif
        return;
    }
    if (pipeline->loading == nullptr) {
        return;
    }
    const long share = (pipeline->next_rows + pipeline->shares - 1) / pipeline->shares;
    const long begin = (part - 1) * share;
    const long end = std::min(pipeline->next_rows, begin + share);
    if (begin < end) {
        const long width = pipeline->parts->part[0].width;
        parts_result_rows(*pipeline->parts, pipeline->next_y + begin, end - begin,
                          pipeline->loading + begin * width);
    }
}

}  // namespace

int write_band_rows(const char *name, const file_identity *identity, long start,
                    const band_parts &parts) {
    MPI_File file;
    shared_file own;
    const int opened = open_shared(name, O_WRONLY, MPI_MODE_WRONLY, identity, &own, &file);
    if (opened != 0) {
        return opened;
    }
    // The rank's own descriptor on the file also starts the writing of each piece's pages to the
    // disk while the next is made, as the program does with its output: the sync then finds
    // most of them written.
    int error = 0;
    const long width = parts.part[0].width;
    const long first = parts.part[0].first;
    const long end = parts.part[parts.count - 1].end;
    const long rows = end - first;
    if (rows > 0 && width > 0) {
        const long piece_rows = std::max(1L, std::min(rows, WRITE_PIECE / width));
        unsigned char *pieces[2] = {nullptr, nullptr};
        alloc_bytes(&pieces[0], piece_rows * width);
        if (piece_rows < rows) {
            alloc_bytes(&pieces[1], piece_rows * width);
        }
        piece_pipeline pipeline = {file,   own.descriptor,
                                   &parts, pieces[0],
                                   0,      0,
                                   0,      nullptr,
                                   first,  std::min(piece_rows, rows),
                                   0};
        pipeline.shares = std::max(1L, thread_count() - 1);
        parts_result_bytes(parts, first, pipeline.next_rows, pieces[0]);
        for (int turn = 0; error == 0 && pipeline.next_rows > 0; turn = 1 - turn) {
            const long y = pipeline.next_y;
            pipeline.writing = pieces[turn];
            pipeline.offset = start + y * width;
            pipeline.count = pipeline.next_rows * width;
            pipeline.next_y = y + pipeline.next_rows;
            pipeline.next_rows = std::min(piece_rows, end - pipeline.next_y);
            pipeline.loading = pipeline.next_rows > 0 ? pieces[1 - turn] : nullptr;
            run_parts(1 + pipeline.shares, write_or_load, &pipeline);
            error = pipeline.error;
        }
        disalloc_bytes(pieces[0]);
        disalloc_bytes(pieces[1]);
    }
    // Every rank syncs, also one that failed: the sync is collective.
    const int synced = MPI_File_sync(file);
    if (error == 0 && synced != MPI_SUCCESS) {
        error = mpi_errno(synced);
    }
    MPI_File_close(&file);
    close(own.descriptor);
    return first_rank_error(error);
}

fault read_band(const input_plan &plan, const char *name, const band_planes &band,
                const unsigned char *held, unsigned char *bytes) {
    int error = 0;
    if (!plan.from_root) {
        error = read_band_bytes(name, &plan.file, plan.raster, band, plan.sample_bytes, bytes);
    } else if (rank_number() != 0) {
        move_bytes(bytes, held_bytes(band, plan.sample_bytes), 0);
    } else {
        // Rank 0 sends every other rank its held rows, and keeps its own.
        const int ranks = rank_count();
        const long row = plan.width * plan.sample_bytes;
        for (int to = 0; to < ranks; to++) {
            long first;
            long end;
            band_rows(to, ranks, plan.height, &first, &end);
            band_planes theirs;
            plan_band(&theirs, plan.width, plan.height, first, end);
            const long count = held_bytes(theirs, plan.sample_bytes);
            unsigned char *from = const_cast<unsigned char *>(held) + theirs.held_first * row;
            if (to == 0 && count > 0) {
                std::memcpy(bytes, from, static_cast<std::size_t>(count));
            } else if (to != 0) {
                move_bytes(from, count, to);
            }
        }
    }
    fault f;
    if (error != 0) {
        f = error_fault(FAULT_CANNOT_READ_INPUT, name, error);
    } else {
        const long above = first_sample_above(band, bytes, plan.sample_bytes, plan.maximum);
        if (above >= 0) {
            f = count_fault(FAULT_RAW_ABOVE_MAXIMUM, name, above + 1, plan.maximum);
        }
    }
    return first_rank_fault(f);
}
