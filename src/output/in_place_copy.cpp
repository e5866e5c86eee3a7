#include "output/in_place_copy.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

int reserve_room(int descriptor, off_t size) {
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

int copy_bytes(int from, int to, off_t size, bool positioned) {
    // Not on the stack: the copy runs with every signal held, where a stack too small for it
    // would end the run without a word. One copy at a time, on the main thread.
    static char buffer[65536];
    for (off_t offset = 0; offset < size;) {
        const ssize_t got = pread(from, buffer, sizeof buffer, offset);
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
    if (!positioned) {
        return 0;
    }
    // Cut only now, so that the old bytes beyond the result stay until it is all written.
    if (ftruncate(to, size) != 0) {
        return errno;
    }
    return fsync(to) == 0 || errno == EINVAL ? 0 : errno;
}
