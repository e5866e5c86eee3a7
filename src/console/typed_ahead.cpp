#include "console/typed_ahead.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The keys kept: typed[taken..count) are still to be given out.
struct typed_keys {
    unsigned char typed[4096];
    int count = 0;
    int taken = 0;
};

typed_keys keys;

}  // namespace

void keep_typed_ahead(int descriptor) {
    // The bytes not yet taken go first, then the new ones.
    const int left = keys.count - keys.taken;
    std::memmove(keys.typed, keys.typed + keys.taken, static_cast<std::size_t>(left));
    keys.count = left;
    keys.taken = 0;
    const int room = static_cast<int>(sizeof keys.typed);
    while (keys.count < room) {
        const ssize_t got =
            read(descriptor, keys.typed + keys.count, static_cast<std::size_t>(room - keys.count));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        keys.count += static_cast<int>(got);
    }
}

int typed_ahead_byte() {
    if (keys.taken == keys.count) {
        return -1;
    }
    return keys.typed[keys.taken++];
}
