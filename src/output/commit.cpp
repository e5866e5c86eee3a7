// The commit: the complete result, synced in the temporary file, takes the old file's place.
//
// The old file may have changed in any way since the answer opened it: another process may
// have changed its mode, linked it, written into it, replaced or removed it. So everything is
// decided from the file as it is at the commit, with every signal held from that look to the
// end (no signal can leave the old file half-changed or a name behind), in these steps:
//
// 1. Lock. An open file description lock on the old file serialises the commits of runs that
//    write one file at once, so that they leave one whole result, not a mix. It is waited for
//    with signals open, so a run that waits can still be stopped.
// 2. Look. What the file carries is taken (owner, group, mode, links, size, times, flags,
//    extended attributes). When the name no longer leads to the file opened at the answer, the
//    name is opened again and the commit starts over with what it reaches now.
// 3. Refuse early. An immutable or append-only file refuses a plain write: the run fails with
//    the old file as it was and nothing left.
// 4. Rename, where nothing would be lost: the file has one name and is not a mount point, the
//    temporary file is beside it, and it can be given the owner, group, extended attributes and
//    mode (set-ID bits as a plain write leaves them) of the look. The temporary file (given a
//    name now if it has none) and the old file exchange names atomically; then the file that
//    came out is checked to be the one looked at, unchanged. Only then are the inode flags
//    given, last, to the file now in place, and the old file, now under the temporary name,
//    removed. When the check or the flags fail, the names are exchanged back: nothing was lost,
//    and the result is copied in place instead. (Without an atomic exchange the temporary file
//    is renamed over the old file straight after the look.)
// 5. Copy in place otherwise. Room for the whole result is reserved first (the file-size
//    limit, then the blocks), so that a full disk or a quota is found while the old file is
//    byte for byte intact. The temporary file is given a name, so that a failure in the middle
//    of the writing (or SIGKILL then) keeps the whole result; it is removed when the copy is
//    done. The old file is written from its start, cut to the result's length, and synced.
// A removal that fails is reported with what is left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "output/file_carriage.h"
#include "output/in_place_copy.h"
#include "output/output_file.h"
#include "output/output_steps.h"
#include "output/pending_removal.h"
#include "output/temporary_file.h"

namespace {

// How many times a commit looks again at a file that changed or left the name meanwhile,
// before it copies in place into the file it holds.
constexpr int MOST_LOOKS = 8;

// fsync, where a file system that cannot sync (EINVAL) is no fault of the file.
int sync_file(int descriptor) {
    return fsync(descriptor) == 0 || errno == EINVAL ? 0 : errno;
}

// Makes a rename into directory last; only a best effort (it may be unreadable).
void sync_directory(int directory) {
    const int readable = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable >= 0) {
        fsync(readable);
        close(readable);
    }
}

// Waits for the open file description lock on the whole file; a file system without such
// locks is no fault.
void lock_whole_file(int descriptor) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (fcntl(descriptor, F_OFD_SETLKW, &lock) != 0 && errno == EINTR) {
    }
}

// Whether name in directory is the file of status (not following a link).
bool names_file(int directory, const char *name, const struct stat &status) {
    struct stat now;
    return fstatat(directory, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == status.st_dev && now.st_ino == status.st_ino;
}

// Whether two directory descriptors are one directory.
bool same_directory(int a, int b) {
    struct stat first;
    struct stat second;
    return a >= 0 && b >= 0 && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whether the old file is the root of a mount of its own (a bind-mounted file), which a rename
// cannot replace.
bool is_mount_point(int descriptor, int directory) {
    struct statx file;
    struct statx holder;
    if (statx(descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &file) != 0) {
        return false;  // the exchange will tell
    }
    if ((file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
        return true;
    }
    return statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &holder) == 0 &&
           (file.stx_mask & holder.stx_mask & STATX_MNT_ID) != 0 &&
           file.stx_mnt_id != holder.stx_mnt_id;
}

// What came of an attempt to rename.
enum rename_outcome {
    RENAMED,      // the result is in place
    NOT_RENAMED,  // nothing changed: copy in place
    CHANGED,      // the old file changed or left the name in the instant before: look again
};

// Removes the old file, now under the temporary name, if it is still there. Returns 0 or the
// errno of a removal that failed.
int remove_old(const output_file *output, const struct stat &old) {
    if (!names_file(output->temporary_directory, output->temporary_base, old)) {
        return 0;
    }
    return unlinkat(output->temporary_directory, output->temporary_base, 0) == 0 ? 0 : errno;
}

// Step 4, with the signals held: renames the temporary file over the old file of the look
// taken, when nothing the old file carries is lost. *left gets the errno of a failed removal
// of the old file (then under the temporary name), else 0.
rename_outcome rename_over(output_file *output, const carriage &taken, int *left) {
    const int temporary = fileno(output->file);
    *left = 0;
    if (name_temporary(output) != 0 || !give_carriage(taken, temporary)) {
        return NOT_RENAMED;
    }
    const int from = output->temporary_directory;
    const int to = output->directory;
    if (renameat2(from, output->temporary_base, to, output->base, RENAME_EXCHANGE) != 0) {
        if ((errno != EINVAL && errno != ENOSYS) ||
            renameat(from, output->temporary_base, to, output->base) != 0) {
            return NOT_RENAMED;
        }
        // No atomic exchange here: renamed straight after the look.
        clear_pending(&pending_temporary);
        give_flags(taken, temporary);
        return RENAMED;
    }
    carriage after;
    const bool came_out = names_file(from, output->temporary_base, taken.status);
    const bool taken_after = came_out && take_carriage(output->descriptor, &after);
    const bool same = taken_after && same_carriage(taken, after);
    if (taken_after) {
        release_carriage(&after);
    }
    const bool flags_given = same && give_flags(taken, temporary);
    if (flags_given) {
        clear_pending(&pending_temporary);
        *left = remove_old(output, taken.status);
        return RENAMED;
    }
    // Changed in the instant between the look and the exchange, or the flags not taken: what
    // came out goes back under its name, whole.
    if (renameat2(to, output->base, from, output->temporary_base, RENAME_EXCHANGE) != 0) {
        // Cannot happen short of the directory changing meanwhile: the result stays in place,
        // and what came out is what is left.
        clear_pending(&pending_temporary);
        *left = errno;
        return RENAMED;
    }
    return same ? NOT_RENAMED : CHANGED;
}

// The fault of a commit that changed nothing: the temporary file (and a file created at the
// answer, while still the run's) removed.
fault fail_untouched(output_file *output, int error) {
    return discard_output(output, output_fault(output->name, error));
}

// The result is in place; a temporary name still pending is removed. Reports what could not
// be removed: left is the errno of the old file's removal, 0 when it was removed.
fault succeed(output_file *output, int left) {
    clear_pending(&pending_created);
    clear_pending(&pending_temporary);
    if (output->directory >= 0) {
        sync_directory(output->directory);
    }
    close_output(output);
    if (left == 0) {
        return fault();
    }
    fault f = error_fault(FAULT_LEFT_BEHIND, output->name, left);
    f.path = output->temporary_path;
    return f;
}

// Step 5, with the signals held: copies the result of size bytes into the old file.
fault copy_over(output_file *output, off_t size, bool positioned) {
    const int temporary = fileno(output->file);
    int error = positioned ? reserve_room(output->descriptor, size) : 0;
    if (error != 0) {
        return fail_untouched(output, error);
    }
    const bool named = name_temporary(output) == 0;
    clear_pending(&pending_temporary);  // from now on it may hold the only whole result
    error = copy_bytes(temporary, output->descriptor, size, positioned);
    if (error == 0) {
        int left = 0;
        if (named && unlinkat(output->temporary_directory, output->temporary_base, 0) != 0) {
            left = errno;
        }
        return succeed(output, left);
    }
    clear_pending(&pending_created);  // it holds part of the result: no longer the run's empty file
    close_output(output);
    fault f = error_fault(named ? FAULT_RESULT_KEPT : FAULT_RESULT_LOST, output->name, error);
    f.path = output->temporary_path;
    return f;
}

// Steps 1 to 5 on the complete, synced temporary file.
fault commit(output_file *output) {
    struct stat result;
    if (fstat(fileno(output->file), &result) != 0) {
        return fail_untouched(output, errno);
    }
    for (int looks = 1;; looks++) {
        const bool last_look = looks > MOST_LOOKS;
        lock_whole_file(output->descriptor);
        sigset_t previous;
        block_signals(&previous);
        carriage taken;
        const bool looked = take_carriage(output->descriptor, &taken);
        if (!looked && fstat(output->descriptor, &taken.status) != 0) {
            const int error = errno;
            restore_signals(&previous);
            return fail_untouched(output, error);
        }
        if (output->directory >= 0 && !last_look &&
            !names_file(output->directory, output->base, taken.status)) {
            // Replaced or removed since the answer: the commit is against what the name is now.
            if (looked) {
                release_carriage(&taken);
            }
            restore_signals(&previous);
            const int error = reopen_output(output);
            if (error != 0) {
                return fail_untouched(output, error);
            }
            continue;
        }
        if (!S_ISREG(taken.status.st_mode)) {
            // The name was reopened onto a FIFO or a device: written as it comes, as a plain
            // write would, with the signals open.
            if (looked) {
                release_carriage(&taken);
            }
            restore_signals(&previous);
            return copy_over(output, result.st_size, false);
        }
        fault f;
        rename_outcome outcome = NOT_RENAMED;
        int left = 0;
        if (looked && refuses_plain_write(taken)) {
            f = fail_untouched(output, EPERM);
        } else {
            if (looked && taken.status.st_nlink == 1 && output->directory >= 0 &&
                same_directory(output->directory, output->temporary_directory) &&
                !is_mount_point(output->descriptor, output->directory)) {
                outcome = rename_over(output, taken, &left);
            }
            if (outcome == RENAMED) {
                f = succeed(output, left);
            } else if (outcome == NOT_RENAMED || last_look) {
                f = copy_over(output, result.st_size, true);
            }
        }
        if (looked) {
            release_carriage(&taken);
        }
        restore_signals(&previous);
        if (outcome != CHANGED || last_look) {
            return f;
        }
    }
}

}  // namespace

fault finish_output(output_file *output) {
    int error = std::fflush(output->file) == 0 ? 0 : errno;
    if (output->direct) {
        if (std::fclose(output->file) != 0 && error == 0) {
            error = errno;
        }
        output->file = nullptr;
        output->descriptor = -1;  // closed with the stream
        close_output(output);
        return output_fault(output->name, error);
    }
    // The moment the temporary file is complete; until the commit the old file is untouched.
    if (error == 0) {
        error = sync_file(fileno(output->file));
    }
    if (error != 0) {
        return fail_untouched(output, error);
    }
    return commit(output);
}
