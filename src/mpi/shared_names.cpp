/*
 * Tests a path's text against descriptor prefixes, then follows its symbolic links one readlink at
 * a time, repeating the test on each name reached.
 */
#include "mpi/shared_names.h"

#include <limits.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace {

bool starts_with(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// How many links are followed before the name is taken as it stands.
constexpr int MOST_LINKS = 8;

}  // namespace

bool names_own_descriptor(const char *path) {
    static const char *const OWN[] = {"/dev/fd/",    "/dev/stdin",  "/dev/stdout",
                                      "/dev/stderr", "/proc/self/", "/proc/thread-self/"};
    for (const char *prefix : OWN) {
        if (starts_with(path, prefix)) {
            return true;
        }
    }
    if (!starts_with(path, "/proc/")) {
        return false;
    }
    const char *digits = path + std::strlen("/proc/");
    const char *end = digits;
    while (std::isdigit(static_cast<unsigned char>(*end))) {
        end++;
    }
    // /proc/12/fd/3 passes, whichever process 12 is; /proc/fd/3 has no digits and /proc/12/maps no
    // /fd/, so both fail.
    return end > digits && starts_with(end, "/fd/");
}

bool leads_to_own_descriptor(const char *name) {
    char now[PATH_MAX];
    std::strncpy(now, name, sizeof now - 1);
    now[sizeof now - 1] = '\0';
    // Tests the name itself and those reached through up to eight links, so a loop of links ends
    // too.
    for (int links = 0; links <= MOST_LINKS; links++) {
        // Tested before readlink, which would replace /proc/self/fd/3 by what the descriptor has
        // open.
        if (names_own_descriptor(now)) {
            return true;
        }
        char target[PATH_MAX];
        const ssize_t length = readlink(now, target, sizeof target - 1);
        // A name that is missing or no link ends the chain.
        if (length <= 0) {
            return false;
        }
        target[length] = '\0';
        if (target[0] != '/') {
            // Relative to the link's directory.
            const char *slash = std::strrchr(now, '/');
            // From /data/in with target ../x, keep is 6 and the name becomes /data/../x.
            const std::size_t keep =
                slash == nullptr ? 0 : static_cast<std::size_t>(slash - now) + 1;
            if (keep + static_cast<std::size_t>(length) + 1 > sizeof now) {
                return false;
            }
            std::memmove(now + keep, target, static_cast<std::size_t>(length) + 1);
        } else {
            std::memcpy(now, target, static_cast<std::size_t>(length) + 1);
        }
    }
    return false;
}
