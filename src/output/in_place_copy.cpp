#include "output/in_place_copy.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The errno of the reservation of size bytes, or 0.
int reservation_error(int descriptor, off_t size) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(size) > limit.rlim_cur) {
        return EFBIG;
    }
    if (size == 0 || fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, size) == 0) {
        return 0;
    }
    return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
}

// The errno of the copy of the bytes from first to size, or 0.
int copy_error(int from, int to, off_t first, off_t size, bool positioned) {
    // Not on the stack: the copy runs with every signal held, where a stack too small for it
    // would end the run without a word. One copy at a time, on the main thread.
    static char buffer[65536];
    for (off_t offset = first; offset < size;) {
        const std::size_t wanted = size - offset < static_cast<off_t>(sizeof buffer)
                                       ? static_cast<std::size_t>(size - offset)
                                       : sizeof buffer;
        const ssize_t got = pread(from, buffer, wanted, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            return EIO;  // the temporary file is shorter than it was
        }
        for (ssize_t done = 0; done < got;) {
            const std::size_t left = static_cast<std::size_t>(got - done);
            const ssize_t put = positioned ? pwrite(to, buffer + done, left, offset + done)
                                           : write(to, buffer + done, left);
            if (put < 0 && errno != EINTR) {
                return errno;
            }
            done += put > 0 ? put : 0;
        }
        offset += got;
    }
    return 0;
}

}  // namespace

fault reserve_room(int descriptor, off_t size, fault_kind kind, const char *name) {
    const int error = reservation_error(descriptor, size);
    return error == 0 ? fault() : error_fault(kind, name, error);
}

fault copy_bytes(int from, int to, off_t size, bool positioned, fault_kind kind, const char *name) {
    const int error = copy_error(from, to, 0, size, positioned);
    if (error != 0) {
        return error_fault(kind, name, error);
    }
    return positioned ? cut_and_sync(to, size, kind, name) : fault();
}

int copy_byte_range(int from, int to, off_t first, off_t end) {
    return copy_error(from, to, first, end, true);
}

fault cut_and_sync(int descriptor, off_t size, fault_kind kind, const char *name) {
    // Cut only now, so that the old bytes beyond the result stay until it is all written.
    if (ftruncate(descriptor, size) != 0) {
        return error_fault(kind, name, errno);
    }
    return sync_file(descriptor, kind, name);
}

fault sync_file(int descriptor, fault_kind kind, const char *name) {
    return fsync(descriptor) == 0 || errno == EINVAL ? fault() : error_fault(kind, name, errno);
}
