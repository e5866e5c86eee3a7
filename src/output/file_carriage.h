// What a file carries besides its bytes: owner, group, mode, links, times, extended attributes
// (the ACL among them) and inode flags. Taken from the old file at the moment of the commit,
// given to the file that replaces it, and compared to tell whether anything changed meanwhile.
#ifndef DOUBLE_THRESHOLD_FILE_CARRIAGE_H
#define DOUBLE_THRESHOLD_FILE_CARRIAGE_H

#include <sys/stat.h>

#include <cstddef>

struct carriage {
    struct stat status;
    bool has_flags;    // the file system has inode flags
    int flags;         // FS_IOC_GETFLAGS
    char *attributes;  // each extended attribute as its name, a NUL, its length, its value
    std::size_t attributes_length;
};

// Takes what the open file carries into *taken (release it). Returns false, with nothing to
// release, when it cannot be read whole (its attributes, or memory for them).
bool take_carriage(int descriptor, carriage *taken);

void release_carriage(carriage *taken);

// Whether two takings of one file show it unchanged: the same inode, owner, group, mode, links,
// size, modification time, flags and attributes.
bool same_carriage(const carriage &a, const carriage &b);

// Whether the flags forbid every plain write into the file (immutable or append-only).
bool refuses_plain_write(const carriage &taken);

// Gives the file open as descriptor the owner, group, extended attributes (exactly, removing
// those it got on its own, as a default ACL's) and mode of taken; the set-ID bits as a plain
// write by this process would leave them. Flags are not given. Returns false when any of it
// cannot be given.
bool give_carriage(const carriage &taken, int descriptor);

// Gives the file open as descriptor the inode flags of taken. Returns false when they differ
// and cannot be set.
bool give_flags(const carriage &taken, int descriptor);

#endif
