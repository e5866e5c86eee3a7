#include "console/home_expansion.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// The home directory that "~" names when user is empty ($HOME, else the password database's),
// or that "~user" names; null when there is none.
const char *home_directory(const char *user) {
    if (user[0] == '\0') {
        const char *home = std::getenv("HOME");
        if (home != nullptr && home[0] != '\0') {
            return home;
        }
    }
    const passwd *entry = user[0] == '\0' ? getpwuid(getuid()) : getpwnam(user);
    return entry == nullptr ? nullptr : entry->pw_dir;
}

// Writes the count bytes of first and then the count_rest bytes of rest into out (room for size
// bytes with the terminator); false when they do not fit.
bool join(const char *first, std::size_t count, const char *rest, std::size_t count_rest, char *out,
          std::size_t size) {
    if (count + count_rest >= size) {
        return false;
    }
    std::memcpy(out, first, count);
    std::memcpy(out + count, rest, count_rest);
    out[count + count_rest] = '\0';
    return true;
}

}  // namespace

bool expand_home(const char *name, std::size_t length, char *out, std::size_t size) {
    if (length == 0 || name[0] != '~') {
        return join(name, length, "", 0, out, size);
    }
    const void *slash = std::memchr(name + 1, '/', length - 1);
    const std::size_t user_end =
        slash == nullptr ? length
                         : static_cast<std::size_t>(static_cast<const char *>(slash) - name);
    if (user_end - 1 >= USER_NAME_ROOM) {
        return join(name, length, "", 0, out, size);
    }
    char user[USER_NAME_ROOM];
    std::memcpy(user, name + 1, user_end - 1);
    user[user_end - 1] = '\0';
    const char *home = home_directory(user);
    if (home == nullptr) {
        return join(name, length, "", 0, out, size);
    }
    return join(home, std::strlen(home), name + user_end, length - user_end, out, size);
}
