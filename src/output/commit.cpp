// The commit: the complete result, synced in the temporary file, takes the old file's place.
//
// The old file may have changed in any way since the answer opened it: another process may
// have changed its mode, linked it, written into it, replaced or removed it. So everything is
// decided from the file as it is at the commit (replace_decision.h), with every signal held
// from that look to the end of the step it decides (no signal can leave the old file
// half-changed or a name behind), in these steps:
//
// 1. Lock. An open file description lock on the old file serialises the commits of runs that
//    write one file at once, so that they leave one whole result, not a mix. It is tried at
//    once; when another program holds a lock on the file, the run says so on the error stream
//    and waits with signals open, so that it can still be stopped.
// 2. Look. What the file carries is taken (owner, group, mode, links, size, times, flags,
//    extended flags and project ID, extended attributes). When the name no longer leads to
//    the file, the name is opened again and the commit starts over with what it reaches now.
// 3. Refuse early. An immutable or append-only file refuses a plain write: the run fails with
//    the old file as it was and nothing left.
// 4. Rename, only where it is known that nothing the file carries is lost: it has one name and
//    is not a mount point, the temporary file is beside it, and every extended attribute the
//    writer can list is one it can give (no file capability, which a write would remove; what
//    the writer cannot even list, trusted ones without CAP_SYS_ADMIN, is outside what its
//    replace sees, as for any rename). So a new output or a one-link file is renamed over,
//    whoever runs the program. The
//    temporary file is given all the look found (owner, group, attributes, mode with set-ID
//    bits as a plain write leaves them, flags, extended flags) and is checked to carry it;
//    only then is it named, and the two exchange names atomically. The file that came out is
//    checked to be the one looked at, unchanged, and the name to hold the result; then what
//    came out is removed. When the check fails the names are exchanged back and the commit
//    looks again; when the exchange is refused, it looks again and copies in place. (Without
//    an atomic exchange the temporary file is renamed over the old file straight after the
//    look.)
// 5. Copy in place otherwise. Room for the whole result is reserved first (the file-size
//    limit, then the blocks), so that a full disk or a quota is found while the old file is
//    byte for byte intact. The temporary file is given a name, so that a failure in the middle
//    of the writing (or SIGKILL then) keeps the whole result, and that name is made durable
//    (the file and its directory synced) before the first byte goes into the old file, so that
//    a power loss then keeps it too. The old file is written from its start (by this process,
//    or shared with the processes that wrote the result: output_state.h's in_place_copier),
//    cut to the result's length, and synced; when the name still leads to it, the temporary
//    file is removed, else the commit looks again at what the name leads to now, where it may
//    rename but never copies into a second file.
// Success is reported only when the output's name, followed again from the start, leads to the
// file that holds the result. A removal that fails is reported with what is left.
#include "output/commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "faults/report.h"
#include "output/file_carriage.h"
#include "output/in_place_copy.h"
#include "output/pending_removal.h"
#include "output/replace_decision.h"
#include "output/temporary_file.h"
#include "process/ending_signals.h"

namespace {

// What the old file carries, taken for the life of the value.
struct taken_carriage {
    carriage taken;
    bool whole;  // all of it was read; else only its status, where that could be read
    bool status_known;
    explicit taken_carriage(int descriptor) {
        whole = take_carriage(descriptor, &taken);
        status_known = whole || fstat(descriptor, &taken.status) == 0;
    }
    ~taken_carriage() {
        if (whole) {
            release_carriage(&taken);
        }
    }
    taken_carriage(const taken_carriage &) = delete;
    taken_carriage &operator=(const taken_carriage &) = delete;
};

// How many times a commit looks at a file that changed or left the name meanwhile: at the last
// look it copies in place, or gives up where the name leads elsewhere still.
constexpr int MOST_LOOKS = 8;

// Makes a rename into directory last; only a best effort (it may be unreadable).
void sync_directory(int directory) {
    const int readable = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable >= 0) {
        fsync(readable);
        close(readable);
    }
}

// Makes the temporary file's name durable: the file synced again (its link count and the new
// name are in the same journal transaction on ext4 and XFS), then its directory, where it can be
// read. Returns 0, or the errno of a sync that failed.
int make_name_durable(const output_file *output) {
    if (fsync(fileno(output->file)) != 0 && errno != EINVAL) {
        return errno;
    }
    const int readable =
        openat(output->temporary_directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) {
        return 0;  // an unreadable directory: the file's own sync is what there is
    }
    const int error = fsync(readable) == 0 || errno == EINVAL ? 0 : errno;
    close(readable);
    return error;
}

// Takes the open file description lock on the whole output file: at once where it is free;
// else, after saying that the run waits for another program, when it comes. A file system
// without such locks is no fault.
void lock_whole_file(const output_file *output) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(output->descriptor, F_OFD_SETLK, &lock) == 0 ||
        (errno != EAGAIN && errno != EACCES)) {
        return;
    }
    report_waiting_for_lock(output->name);
    while (fcntl(output->descriptor, F_OFD_SETLKW, &lock) != 0 && errno == EINTR) {
    }
}

// Whether name in directory is the file of status (not following a link).
bool names_file(int directory, const char *name, const struct stat &status) {
    struct stat now;
    return fstatat(directory, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == status.st_dev && now.st_ino == status.st_ino;
}

// Whether the output's name leads to the file of status: the answer's name resolved again from
// the start, as an open would follow it, and, where the directory it led to is known, the
// file's name there. The directory alone is not enough: it may have been moved away and another
// made in its place, where the name now leads.
bool name_leads_to(const output_file *output, const struct stat &status) {
    struct stat now;
    if (stat(output->name, &now) != 0 || now.st_dev != status.st_dev ||
        now.st_ino != status.st_ino) {
        return false;
    }
    return output->directory < 0 || names_file(output->directory, output->base, status);
}

// Whether two directory descriptors are one directory.
bool same_directory(int a, int b) {
    struct stat first;
    struct stat second;
    return a >= 0 && b >= 0 && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whether the old file may be the root of a mount of its own (a bind-mounted file), or on
// another mount than its directory, which a rename cannot replace: true unless it is known not
// to be.
bool may_be_mount_point(int descriptor, int directory) {
    struct statx file;
    struct statx holder;
    if (statx(descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &file) != 0 ||
        (file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) {
        return true;
    }
    if ((file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
        return true;
    }
    // Not a mount's root; on the directory's mount, where both say which mount they are on.
    return statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &holder) == 0 &&
           (file.stx_mask & holder.stx_mask & STATX_MNT_ID) != 0 &&
           file.stx_mnt_id != holder.stx_mnt_id;
}

// What the look at the old file found, for the decision.
replace_look look_at(const output_file *output, const carriage &taken, bool looked, int looks,
                     bool sees_trusted, bool exchange_refused) {
    replace_look look;
    look.name_leads_to_file = name_leads_to(output, taken.status);
    look.last_look = looks >= MOST_LOOKS;
    look.regular = S_ISREG(taken.status.st_mode);
    look.refuses_write = looked && refuses_plain_write(taken);
    look.carriage_read = looked;
    look.one_link = taken.status.st_nlink == 1;
    look.mount_point =
        output->directory < 0 || may_be_mount_point(output->descriptor, output->directory);
    look.temporary_beside = same_directory(output->directory, output->temporary_directory);
    look.attributes_known = looked && rename_keeps_attributes(taken, sees_trusted);
    look.exchange_refused = exchange_refused;
    return look;
}

// What came of a step of the commit.
enum step_end {
    STEP_DONE,        // the commit ends with the fault given (none on success)
    STEP_LOOK_AGAIN,  // the file changed: look again
    STEP_REOPEN,      // the name leads elsewhere now: open it again, and look at that
    STEP_COPY,        // a rename cannot be done: copy in place
};

// The fault of a commit that changed nothing: the temporary file (and a file created at the
// answer, while still the run's) removed; or, where the temporary file is kept, the fault
// that names it.
fault fail_untouched(output_file *output, const fault &f) {
    if (output->temporary_kept) {
        clear_pending(&pending_created);
        close_output(output);
        fault kept = error_fault(FAULT_RESULT_KEPT, output->name, f.error);
        kept.path = output->temporary_path;
        return kept;
    }
    return discard_output(output, f);
}

// fail_untouched for a failure of errno error.
fault fail_untouched(output_file *output, int error) {
    return fail_untouched(output, error_fault(FAULT_CANNOT_WRITE_OUTPUT, output->name, error));
}

// The result is in place; a temporary name still pending is removed. Reports what could not
// be removed: left is the errno of the removal of what is under the temporary name, 0 when
// that was removed.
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

// Removes the old file, now under the temporary name, if it is still there. Returns 0 or the
// errno of a removal that failed.
int remove_old(const output_file *output, const struct stat &old) {
    if (!names_file(output->temporary_directory, output->temporary_base, old)) {
        return 0;
    }
    return unlinkat(output->temporary_directory, output->temporary_base, 0) == 0 ? 0 : errno;
}

// Whether, after the exchange, the name holds the result and what came out under the
// temporary name is the file of the look taken, unchanged.
bool came_out_unchanged(const output_file *output, const carriage &taken,
                        const struct stat &result) {
    if (!name_leads_to(output, result) ||
        !names_file(output->temporary_directory, output->temporary_base, taken.status)) {
        return false;
    }
    carriage after;
    if (!take_carriage(output->descriptor, &after)) {
        return false;
    }
    const bool same = same_carriage(taken, after);
    release_carriage(&after);
    return same;
}

// Step 4, with the signals held: renames the temporary file over the old file of the look
// taken. Sets *f when it ends the commit.
step_end rename_over(output_file *output, const carriage &taken, const struct stat &result,
                     bool *exchange_refused, fault *f) {
    const int temporary = fileno(output->file);
    if (!give_carriage(taken, temporary) || failed(name_temporary(output))) {
        return STEP_COPY;
    }
    const int from = output->temporary_directory;
    const int to = output->directory;
    exchange_outcome outcome = EXCHANGED;
    if (renameat2(from, output->temporary_base, to, output->base, RENAME_EXCHANGE) != 0) {
        outcome = errno == EINVAL || errno == ENOSYS ? EXCHANGE_UNSUPPORTED : EXCHANGE_FAILED;
    } else if (!came_out_unchanged(output, taken, result)) {
        outcome = EXCHANGED_CHANGED;
    }
    switch (after_exchange(outcome)) {
        case EXCHANGE_DONE:
            clear_pending(&pending_temporary);
            *f = succeed(output, remove_old(output, taken.status));
            return STEP_DONE;
        case EXCHANGE_BACK:
            if (renameat2(to, output->base, from, output->temporary_base, RENAME_EXCHANGE) != 0) {
                // Cannot happen short of the directory changing meanwhile: the result stays in
                // place, and what came out is what is left.
                clear_pending(&pending_temporary);
                *f = succeed(output, errno);
                return STEP_DONE;
            }
            return STEP_LOOK_AGAIN;
        case EXCHANGE_PLAIN_RENAME:
            if (renameat(from, output->temporary_base, to, output->base) != 0) {
                *exchange_refused = true;
                return STEP_LOOK_AGAIN;
            }
            clear_pending(&pending_temporary);
            if (!name_leads_to(output, result)) {
                // Replaced again in the instant after the rename: the result has no name of
                // the run's any more, and the commit looks again at what holds the name now.
                output->temporary_named = false;
                return STEP_REOPEN;
            }
            *f = succeed(output, 0);
            return STEP_DONE;
        case EXCHANGE_LOOK_AGAIN:
            break;
    }
    *exchange_refused = true;
    return STEP_LOOK_AGAIN;
}

// Step 5: copies the result of size bytes into the old file, whose status is old, with the
// signals held; a file that is not regular (positioned false) gets the bytes as they come, with
// the signals open, as a plain write would.
// Sets *f when it ends the commit.
step_end copy_over(output_file *output, off_t size, bool positioned, const struct stat &old,
                   fault *f) {
    const int temporary = fileno(output->file);
    if (positioned) {
        const fault reserved =
            reserve_room(output->descriptor, size, FAULT_CANNOT_WRITE_OUTPUT, output->name);
        if (failed(reserved)) {
            *f = fail_untouched(output, reserved);
            return STEP_DONE;
        }
    }
    const bool named = !failed(name_temporary(output));
    if (named && positioned) {
        // Durable before destructive: the result's name is on the disk before the first byte
        // goes into the old file, so that a power loss in the copy leaves the whole result
        // under it, not an orphan that recovery frees.
        const int error = make_name_durable(output);
        if (error != 0) {
            *f = fail_untouched(output, error);
            return STEP_DONE;
        }
    }
    clear_pending(&pending_temporary);  // from now on it may hold the only whole result
    const fault_kind kind = named ? FAULT_RESULT_KEPT : FAULT_RESULT_LOST;
    fault copied;
    if (positioned && output->copier != nullptr) {
        copied = output->copier(output->copier_context, temporary, output->descriptor, size, kind,
                                output->name);
        if (!failed(copied)) {
            copied = cut_and_sync(output->descriptor, size, kind, output->name);
        }
    } else {
        copied = copy_bytes(temporary, output->descriptor, size, positioned, kind, output->name);
    }
    if (failed(copied)) {
        clear_pending(&pending_created);  // it holds part of the result: no longer the run's
        close_output(output);
        *f = copied;
        f->path = output->temporary_path;
        return STEP_DONE;
    }
    if (positioned && !name_leads_to(output, old)) {
        // Moved away from the name during the copy: the result is named and kept, and the
        // commit looks again at what holds the name now.
        output->temporary_kept = named;
        if (!named) {
            close_output(output);
            *f = error_fault(FAULT_RESULT_LOST, output->name, ESTALE);
            return STEP_DONE;
        }
        return STEP_LOOK_AGAIN;
    }
    int left = 0;
    if (named && unlinkat(output->temporary_directory, output->temporary_base, 0) != 0) {
        left = errno;
    }
    *f = succeed(output, left);
    return STEP_DONE;
}

// The commit's end when the name was replaced at every look, or again after a copy in place
// went into a file that then left the name: the result is kept, named, and the failure says
// when such a copy changed a file.
fault give_up(output_file *output) {
    const bool named = !failed(name_temporary(output));
    clear_pending(&pending_temporary);
    clear_pending(&pending_created);
    close_output(output);
    const fault_kind kind = !named                   ? FAULT_RESULT_LOST
                            : output->temporary_kept ? FAULT_COPIED_AWAY
                                                     : FAULT_KEPT_CHANGING;
    fault f = error_fault(kind, output->name, ESTALE);
    f.path = output->temporary_path;
    return f;
}

// One look and the step it decides, with the signals held. Sets *f when it ends the commit.
step_end look_and_replace(output_file *output, const struct stat &result, int looks,
                          bool sees_trusted, bool *exchange_refused, fault *f) {
    const taken_carriage look(output->descriptor);
    if (!look.status_known) {
        *f = fail_untouched(output, errno);
        return STEP_DONE;
    }
    const carriage &taken = look.taken;
    switch (decide_replace(
        look_at(output, taken, look.whole, looks, sees_trusted, *exchange_refused))) {
        case REPLACE_LOOK_AGAIN:
            return STEP_REOPEN;
        case REPLACE_GIVE_UP:
            *f = give_up(output);
            return STEP_DONE;
        case REPLACE_REFUSE:
            *f = fail_untouched(output, EPERM);
            return STEP_DONE;
        case REPLACE_WRITE_THROUGH:
            return STEP_COPY;  // with the signals open, as a plain write would
        case REPLACE_RENAME: {
            const step_end end = rename_over(output, taken, result, exchange_refused, f);
            if (end != STEP_COPY) {
                return end;
            }
            break;  // what the temporary file cannot be given is kept by a copy
        }
        case REPLACE_COPY:
            break;
    }
    if (output->temporary_kept) {
        // A copy in place already went into a file that left the name: no second file is
        // written over while the name keeps moving.
        *f = give_up(output);
        return STEP_DONE;
    }
    return copy_over(output, result.st_size, true, taken.status, f);
}

}  // namespace

fault commit_output(output_file *output) {
    struct stat result;
    if (fstat(fileno(output->file), &result) != 0) {
        return fail_untouched(output, errno);
    }
    const bool sees_trusted = sees_trusted_attributes();
    bool exchange_refused = false;
    for (int looks = 1;; looks++) {
        lock_whole_file(output);
        fault f;
        step_end end;
        {
            const held_signals held;
            end = look_and_replace(output, result, looks, sees_trusted, &exchange_refused, &f);
        }
        if (end == STEP_DONE) {
            return f;
        }
        if (end == STEP_COPY) {
            // The name was opened again onto a FIFO or a device: written as it comes.
            struct stat target;
            if (fstat(output->descriptor, &target) != 0) {
                return fail_untouched(output, errno);
            }
            copy_over(output, result.st_size, false, target, &f);
            return f;
        }
        if (end == STEP_REOPEN) {
            // Replaced or removed meanwhile: the commit is against what the name leads to now.
            const fault reopened = reopen_output(output);
            if (failed(reopened)) {
                return fail_untouched(output, reopened);
            }
            exchange_refused = false;
        }
    }
}
