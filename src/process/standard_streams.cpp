/*
 * Tries to fill each closed descriptor from 0 to 2 with /dev/null.
 */
#include "process/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool occupy_standard_streams() {
    bool output_open = true;
    for (int descriptor = 0; descriptor <= 2; descriptor++) {
        if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) {
            output_open = output_open && descriptor != 1;
            const int null = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
            // Going upward, open normally returns descriptor itself, the lowest free number; dup2
            // covers any other.
            if (null >= 0 && null != descriptor) {
                dup2(null, descriptor);
                close(null);
            }
        }
    }
    return output_open;
}
