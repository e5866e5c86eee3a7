#include "output/file_carriage.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The names of the extended attributes of a file, NUL-separated, in new memory (free it);
// *length 0 for none. Returns false when they cannot be listed.
bool list_attributes(int descriptor, char **names, ssize_t *length) {
    *names = nullptr;
    *length = 0;
    for (;;) {
        const ssize_t size = flistxattr(descriptor, nullptr, 0);
        if (size < 0) {
            return errno == ENOTSUP;  // a file system without them: none
        }
        if (size == 0) {
            return true;
        }
        std::free(*names);
        *names = static_cast<char *>(std::malloc(static_cast<std::size_t>(size)));
        if (*names == nullptr) {
            return false;
        }
        *length = flistxattr(descriptor, *names, static_cast<std::size_t>(size));
        if (*length >= 0) {
            return true;
        }
        if (errno != ERANGE) {  // grew meanwhile: again
            std::free(*names);
            *names = nullptr;
            return false;
        }
    }
}

// Appends bytes to a growing buffer. Returns false when memory runs out (the buffer is kept).
bool append(char **buffer, std::size_t *length, std::size_t *room, const void *bytes,
            std::size_t size) {
    if (*length + size > *room) {
        const std::size_t wanted = (*length + size) * 2;
        char *grown = static_cast<char *>(std::realloc(*buffer, wanted));
        if (grown == nullptr) {
            return false;
        }
        *buffer = grown;
        *room = wanted;
    }
    std::memcpy(*buffer + *length, bytes, size);
    *length += size;
    return true;
}

// Reads every extended attribute of the file, in the order listed, into *out (free it).
bool read_attributes(int descriptor, char **out, std::size_t *out_length) {
    char *names;
    ssize_t length;
    *out = nullptr;
    *out_length = 0;
    if (!list_attributes(descriptor, &names, &length)) {
        return false;
    }
    std::size_t room = 0;
    bool read = true;
    for (ssize_t at = 0; read && at < length;
         at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const char *name = names + at;
        const ssize_t size = fgetxattr(descriptor, name, nullptr, 0);
        void *value = size > 0 ? std::malloc(static_cast<std::size_t>(size)) : nullptr;
        const ssize_t got = size > 0 && value != nullptr
                                ? fgetxattr(descriptor, name, value, static_cast<std::size_t>(size))
                                : size;
        const std::size_t value_length = got > 0 ? static_cast<std::size_t>(got) : 0;
        read = got >= 0 && (size == 0 || value != nullptr) &&
               append(out, out_length, &room, name, std::strlen(name) + 1) &&
               append(out, out_length, &room, &value_length, sizeof value_length) &&
               append(out, out_length, &room, value, value_length);
        std::free(value);
    }
    std::free(names);
    if (!read) {
        std::free(*out);
        *out = nullptr;
    }
    return read;
}

// Walks the attributes of a taking: the name at *at, its value and length; moves *at on.
const char *next_attribute(const carriage &taken, std::size_t *at, const void **value,
                           std::size_t *value_length) {
    const char *name = taken.attributes + *at;
    *at += std::strlen(name) + 1;
    std::memcpy(value_length, taken.attributes + *at, sizeof *value_length);
    *at += sizeof *value_length;
    *value = taken.attributes + *at;
    *at += *value_length;
    return name;
}

bool holds_attribute(const carriage &taken, const char *wanted) {
    for (std::size_t at = 0; at < taken.attributes_length;) {
        const void *value;
        std::size_t value_length;
        if (std::strcmp(next_attribute(taken, &at, &value, &value_length), wanted) == 0) {
            return true;
        }
    }
    return false;
}

// Gives the file exactly the attributes of taken: those it has of its own and taken lacks are
// removed.
bool give_attributes(const carriage &taken, int descriptor) {
    char *own;
    ssize_t own_length;
    if (!list_attributes(descriptor, &own, &own_length)) {
        return false;
    }
    bool given = true;
    for (ssize_t at = 0; given && at < own_length;
         at += static_cast<ssize_t>(std::strlen(own + at)) + 1) {
        given = holds_attribute(taken, own + at) || fremovexattr(descriptor, own + at) == 0;
    }
    std::free(own);
    for (std::size_t at = 0; given && at < taken.attributes_length;) {
        const void *value;
        std::size_t value_length;
        const char *name = next_attribute(taken, &at, &value, &value_length);
        given = fsetxattr(descriptor, name, value, value_length, 0) == 0;
    }
    return given;
}

// Whether this process has the capability in its effective set.
bool has_capability(int capability) {
    __user_cap_header_struct header;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
    std::memset(&header, 0, sizeof header);
    header.version = _LINUX_CAPABILITY_VERSION_3;
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    return (data[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
}

// Whether this process is in the initial user namespace, where its capabilities are the
// system's; false where that cannot be told.
bool in_initial_user_namespace() {
    const int descriptor = open("/proc/self/uid_map", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    char text[128];
    const ssize_t length = read(descriptor, text, sizeof text - 1);
    close(descriptor);
    if (length <= 0) {
        return false;
    }
    text[length] = '\0';
    unsigned long inside;
    unsigned long outside;
    unsigned long count;
    char rest;
    // One line mapping every id to itself: "0 0 4294967295".
    return std::sscanf(text, "%lu %lu %lu %c", &inside, &outside, &count, &rest) == 3 &&
           inside == 0 && outside == 0 && count == 4294967295UL;
}

bool has_prefix(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The extended flags a file carries: all but FS_XFLAG_HASATTR, which only tells that it has
// extended attributes (each given as an attribute) and cannot be set, and FS_XFLAG_PREALLOC,
// which tells that blocks were reserved beyond its writes (XFS sets it at a reservation, as the
// MPI form's of the temporary file, and keeps it whatever is asked), a state of its blocks.
unsigned carried_xflags(const struct fsxattr &flags) {
    return flags.fsx_xflags & ~static_cast<unsigned>(FS_XFLAG_HASATTR | FS_XFLAG_PREALLOC);
}

bool same_extended_flags(const carriage &a, const carriage &b) {
    const struct fsxattr &x = a.extended_flags;
    const struct fsxattr &y = b.extended_flags;
    return a.has_extended_flags == b.has_extended_flags && carried_xflags(x) == carried_xflags(y) &&
           x.fsx_extsize == y.fsx_extsize && x.fsx_projid == y.fsx_projid &&
           x.fsx_cowextsize == y.fsx_cowextsize;
}

// Whether a holds the attribute called name with the given value.
bool holds_value(const carriage &a, const char *name, const void *value, std::size_t length) {
    for (std::size_t at = 0; at < a.attributes_length;) {
        const void *other;
        std::size_t other_length;
        if (std::strcmp(next_attribute(a, &at, &other, &other_length), name) == 0) {
            return other_length == length && std::memcmp(other, value, length) == 0;
        }
    }
    return false;
}

// Whether two takings hold the same attributes with the same values, in any order.
bool same_attributes(const carriage &a, const carriage &b) {
    if (a.attributes_length != b.attributes_length) {
        return false;
    }
    for (std::size_t at = 0; at < a.attributes_length;) {
        const void *value;
        std::size_t length;
        const char *name = next_attribute(a, &at, &value, &length);
        if (!holds_value(b, name, value, length)) {
            return false;
        }
    }
    return true;
}

// Gives the file open as descriptor the inode flags and the extended flags of taken, where
// they differ from its own. Returns false when they cannot be set.
bool give_flags(const carriage &taken, int descriptor) {
    if (taken.has_flags) {
        int flags = 0;
        if (ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0) {
            return false;
        }
        if (flags != taken.flags) {
            flags = taken.flags;
            if (ioctl(descriptor, FS_IOC_SETFLAGS, &flags) != 0) {
                return false;
            }
        }
    }
    if (taken.has_extended_flags) {
        struct fsxattr own;
        if (ioctl(descriptor, FS_IOC_FSGETXATTR, &own) != 0) {
            return false;
        }
        carriage mine;
        mine.has_extended_flags = true;
        mine.extended_flags = own;
        if (!same_extended_flags(mine, taken)) {
            struct fsxattr wanted = taken.extended_flags;
            wanted.fsx_xflags =
                carried_xflags(wanted) | (own.fsx_xflags & (FS_XFLAG_HASATTR | FS_XFLAG_PREALLOC));
            if (ioctl(descriptor, FS_IOC_FSSETXATTR, &wanted) != 0) {
                return false;
            }
        }
    }
    return true;
}

// The mode a plain write by this process leaves: without CAP_FSETID the kernel drops
// set-user-ID, and set-group-ID where group execute is set (without it, set-group-ID marks
// mandatory locking and stays).
mode_t mode_after_plain_write(mode_t mode) {
    if (has_capability(CAP_FSETID)) {
        return mode;
    }
    mode &= ~static_cast<mode_t>(S_ISUID);
    if ((mode & S_IXGRP) != 0) {
        mode &= ~static_cast<mode_t>(S_ISGID);
    }
    return mode;
}

}  // namespace

bool take_carriage(int descriptor, carriage *taken) {
    if (fstat(descriptor, &taken->status) != 0) {
        return false;
    }
    taken->has_flags = ioctl(descriptor, FS_IOC_GETFLAGS, &taken->flags) == 0;
    if (!taken->has_flags) {
        taken->flags = 0;
    }
    std::memset(&taken->extended_flags, 0, sizeof taken->extended_flags);
    taken->has_extended_flags = ioctl(descriptor, FS_IOC_FSGETXATTR, &taken->extended_flags) == 0;
    if (!taken->has_extended_flags) {
        std::memset(&taken->extended_flags, 0, sizeof taken->extended_flags);
    }
    return read_attributes(descriptor, &taken->attributes, &taken->attributes_length);
}

void release_carriage(carriage *taken) {
    std::free(taken->attributes);
    taken->attributes = nullptr;
    taken->attributes_length = 0;
}

bool same_carriage(const carriage &a, const carriage &b) {
    const struct stat &s = a.status;
    const struct stat &t = b.status;
    return s.st_dev == t.st_dev && s.st_ino == t.st_ino && s.st_mode == t.st_mode &&
           s.st_uid == t.st_uid && s.st_gid == t.st_gid && s.st_nlink == t.st_nlink &&
           s.st_size == t.st_size && s.st_mtim.tv_sec == t.st_mtim.tv_sec &&
           s.st_mtim.tv_nsec == t.st_mtim.tv_nsec && a.has_flags == b.has_flags &&
           a.flags == b.flags && same_extended_flags(a, b) &&
           a.attributes_length == b.attributes_length &&
           (a.attributes_length == 0 ||
            std::memcmp(a.attributes, b.attributes, a.attributes_length) == 0);
}

bool refuses_plain_write(const carriage &taken) {
    return (taken.flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

bool rename_keeps_attribute(const char *name, bool sees_trusted) {
    if (std::strcmp(name, "security.capability") == 0) {
        return false;
    }
    return has_prefix(name, "user.") || std::strcmp(name, "system.posix_acl_access") == 0 ||
           std::strcmp(name, "system.posix_acl_default") == 0 || has_prefix(name, "security.") ||
           (sees_trusted && has_prefix(name, "trusted."));
}

bool rename_keeps_attributes(const carriage &taken, bool sees_trusted) {
    for (std::size_t at = 0; at < taken.attributes_length;) {
        const void *value;
        std::size_t value_length;
        if (!rename_keeps_attribute(next_attribute(taken, &at, &value, &value_length),
                                    sees_trusted)) {
            return false;
        }
    }
    return true;
}

bool sees_trusted_attributes() {
    return has_capability(CAP_SYS_ADMIN) && in_initial_user_namespace();
}

bool give_carriage(const carriage &taken, int descriptor) {
    const struct stat &old = taken.status;
    const mode_t mode = mode_after_plain_write(old.st_mode & 07777);
    // Owner first (a change of owner clears the set-ID bits), then attributes, then the mode.
    if (fchown(descriptor, old.st_uid, old.st_gid) != 0 || !give_attributes(taken, descriptor) ||
        fchmod(descriptor, mode) != 0 || !give_flags(taken, descriptor)) {
        return false;
    }
    carriage given;
    if (!take_carriage(descriptor, &given)) {
        return false;
    }
    const struct stat &now = given.status;
    const bool kept = now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
                      (now.st_mode & 07777) == mode && given.has_flags == taken.has_flags &&
                      given.flags == taken.flags && same_extended_flags(given, taken) &&
                      same_attributes(given, taken);
    release_carriage(&given);
    return kept;
}
