#include "output/pending_removal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "process/ending_signals.h"

pending_file pending_temporary;
pending_file pending_created;

namespace {

// Whether the file is still the one recorded: the same inode under that name and, where asked,
// still empty with no change since (another process that wrote into it, or changed it, made it
// its own).
bool still_ours(const pending_file *file) {
    struct stat status;
    if (fstatat(file->directory, file->base, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        status.st_dev != file->device || status.st_ino != file->inode) {
        return false;
    }
    return !file->must_be_unchanged ||
           (status.st_size == 0 && status.st_ctim.tv_sec == file->change_time.tv_sec &&
            status.st_ctim.tv_nsec == file->change_time.tv_nsec);
}

// Async-signal-safe: the clean-up of an ending signal and of the exit.
void remove_pending_files() {
    remove_pending(&pending_temporary);
    remove_pending(&pending_created);
}

}  // namespace

void remove_pending_at_the_end() {
    catch_ending_signals();
    add_ending_cleanup(remove_pending_files);
}

void set_pending(pending_file *file, int directory, const char *base, const struct stat &status,
                 bool must_be_unchanged) {
    const held_signals held;
    file->directory = directory;
    std::strcpy(file->base, base);
    file->device = status.st_dev;
    file->inode = status.st_ino;
    file->must_be_unchanged = must_be_unchanged;
    file->change_time = status.st_ctim;
    file->pending = 1;
}

void clear_pending(pending_file *file) {
    file->pending = 0;
}

bool remove_pending(pending_file *file) {
    // Called from a signal handler too: only async-signal-safe calls, errno kept.
    const int saved = errno;
    bool removed = true;
    if (file->pending) {
        file->pending = 0;
        removed =
            !still_ours(file) || unlinkat(file->directory, file->base, 0) == 0 || errno == ENOENT;
    }
    errno = saved;
    return removed;
}
