// What a file carries besides its bytes: owner, group, mode, links, times, extended attributes
// (the ACL among them), inode flags and the extended flags with the project ID. Taken from the
// old file at the moment of the commit, given to the file that replaces it, and compared to
// tell whether anything changed meanwhile.
#ifndef DOUBLE_THRESHOLD_FILE_CARRIAGE_H
#define DOUBLE_THRESHOLD_FILE_CARRIAGE_H

#include <linux/fs.h>
#include <sys/stat.h>

#include <cstddef>

struct carriage {
    struct stat status;
    bool has_flags;  // the file system has inode flags
    int flags;       // FS_IOC_GETFLAGS
    bool has_extended_flags;
    struct fsxattr extended_flags;  // FS_IOC_FSGETXATTR: the project ID among them
    char *attributes;  // each extended attribute as its name, a NUL, its length, its value
    std::size_t attributes_length;
};

// Takes what the open file carries into *taken (release it). Returns false, with nothing to
// release, when it cannot be read whole (its attributes, or memory for them).
bool take_carriage(int descriptor, carriage *taken);

void release_carriage(carriage *taken);

// Whether two takings of one file show it unchanged: the same inode, owner, group, mode, links,
// size, modification time, flags, extended flags and attributes.
bool same_carriage(const carriage &a, const carriage &b);

// Whether the flags forbid every plain write into the file (immutable or append-only).
bool refuses_plain_write(const carriage &taken);

// Whether a rename is known to keep the extended attribute called name: those of the user
// namespace, the POSIX ACLs and security labels (given and checked), trusted ones where the
// writer sees that namespace; never a file capability, which a plain write removes.
bool rename_keeps_attribute(const char *name, bool sees_trusted);

// Whether a rename keeps every extended attribute of taken that the writer can list: each is one
// that rename_keeps_attribute keeps. What the writer cannot even list (trusted ones, for a
// process without CAP_SYS_ADMIN) is outside what its replace can see, and so outside what it
// keeps, as with any rename of a file by its user.
bool rename_keeps_attributes(const carriage &taken, bool sees_trusted);

// Whether this process sees the trusted extended attributes (CAP_SYS_ADMIN in the initial user
// namespace).
bool sees_trusted_attributes();

// Gives the file open as descriptor all that taken carries but its inode, links, size and
// times: owner, group, extended attributes (exactly, removing those it got on its own, as a
// default ACL's), mode (set-ID bits as a plain write by this process would leave them), inode
// flags and extended flags; then takes the file again and checks that it carries each of them.
// Returns false when any of it cannot be given or does not stay.
bool give_carriage(const carriage &taken, int descriptor);

#endif
