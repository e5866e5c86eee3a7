#include "console/output_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The temporary file's name; the X's are replaced by random letters and digits.
constexpr char TEMPORARY_NAME[] = ".double-threshold-XXXXXX";

// What a signal or the exit removes: the temporary file, and a file created at the answer (only
// while it is still the file that was created). Set only while the signals are blocked.
struct pending_file {
    volatile sig_atomic_t pending;
    int directory;
    char base[NAME_MAX + 1];
    dev_t device;
    ino_t inode;
};
pending_file pending_temporary;
pending_file pending_created;

void remove_pending(pending_file *file) {
    if (file->pending) {
        struct stat status;
        if (fstatat(file->directory, file->base, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            status.st_dev == file->device && status.st_ino == file->inode) {
            unlinkat(file->directory, file->base, 0);
        }
        file->pending = 0;
    }
}

void remove_pending_files() {
    remove_pending(&pending_temporary);
    remove_pending(&pending_created);
}

// Whether a signal's default action ends the process; SIGKILL and SIGSTOP cannot be caught,
// SIGPIPE and SIGXFSZ are ignored by the program, so that a failed write reports its error.
bool ends_the_process(int signal_number) {
    switch (signal_number) {
        case SIGHUP:
        case SIGINT:
        case SIGQUIT:
        case SIGTERM:
        case SIGUSR1:
        case SIGUSR2:
        case SIGALRM:
        case SIGVTALRM:
        case SIGPROF:
        case SIGXCPU:
        case SIGIO:
        case SIGPWR:
        case SIGSTKFLT:
        case SIGABRT:
        case SIGTRAP:
        case SIGSYS:
            return true;
#ifndef DT_SANITIZED
        // The sanitizers report these faults themselves.
        case SIGSEGV:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
            return true;
#endif
        default:
            return signal_number >= SIGRTMIN && signal_number <= SIGRTMAX;
    }
}

void block_signals(sigset_t *previous) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, previous);
}

void restore_signals(const sigset_t *previous) {
    sigprocmask(SIG_SETMASK, previous, nullptr);
}

// Removes what is pending, then ends the process by the same signal as before.
void on_signal(int signal_number) {
    remove_pending_files();
    signal(signal_number, SIG_DFL);
    raise(signal_number);  // delivered when the handler returns
}

// Catches every signal that would end the process, except those that were ignored when the
// program started (as under nohup), which stay ignored. Once per process.
void catch_ending_signals() {
    static bool caught = false;
    if (caught) {
        return;
    }
    caught = true;
    std::atexit(remove_pending_files);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigfillset(&action.sa_mask);
    for (int s = 1; s < NSIG; s++) {
        struct sigaction old;
        if (ends_the_process(s) && sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            sigaction(s, &action, nullptr);
        }
    }
}

void set_pending(pending_file *file, int directory, const char *base, const struct stat &status) {
    sigset_t previous;
    block_signals(&previous);
    file->directory = directory;
    std::strcpy(file->base, base);
    file->device = status.st_dev;
    file->inode = status.st_ino;
    file->pending = 1;
    restore_signals(&previous);
}

// The descriptor that a name of one of the program's own descriptors stands for (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N, ...), or -1 for any other name.
int own_descriptor_named(const char *name) {
    if (std::strcmp(name, "/dev/stdin") == 0) {
        return 0;
    }
    if (std::strcmp(name, "/dev/stdout") == 0) {
        return 1;
    }
    if (std::strcmp(name, "/dev/stderr") == 0) {
        return 2;
    }
    char own[64];
    std::snprintf(own, sizeof own, "/proc/%ld/fd/", static_cast<long>(getpid()));
    const char *const prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", own};
    for (const char *prefix : prefixes) {
        const std::size_t length = std::strlen(prefix);
        if (std::strncmp(name, prefix, length) == 0) {
            const char *digits = name + length;
            char *end;
            errno = 0;
            const long number = std::strtol(digits, &end, 10);
            if (end != digits && *end == '\0' && digits[0] >= '0' && digits[0] <= '9' &&
                errno == 0 && number <= INT_MAX) {
                return static_cast<int>(number);
            }
        }
    }
    return -1;
}

// Opens name for writing as a plain open would (O_CREAT with 0666, but without O_TRUNC), so the
// kernel checks it. Sets *created when this open made the file. Returns the descriptor, or -1
// with errno set.
int open_as_plain_write(const char *name, bool *created) {
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    for (;;) {
        int descriptor = open(name, flags | O_CREAT | O_EXCL, 0666);
        if (descriptor >= 0) {
            *created = true;
            return descriptor;
        }
        if (errno != EEXIST) {
            return -1;
        }
        // The name exists, perhaps as a link to nowhere, through which a plain create creates
        // the file it names.
        struct stat status;
        const bool leads_nowhere = stat(name, &status) != 0 && errno == ENOENT;
        descriptor = open(name, flags | O_CREAT, 0666);
        if (descriptor >= 0) {
            *created = leads_nowhere;
            return descriptor;
        }
        if (errno == ENXIO) {
            // A socket cannot be opened by its name under /proc; the descriptor it names can
            // be written all the same, as a shell does with /dev/fd/N.
            const int own = own_descriptor_named(name);
            const int access = own >= 0 ? fcntl(own, F_GETFL) & O_ACCMODE : -1;
            if (access == O_WRONLY || access == O_RDWR) {
                *created = false;
                return fcntl(own, F_DUPFD_CLOEXEC, 3);
            }
            errno = ENXIO;
            return -1;
        }
        if (errno != ENOENT) {
            return -1;
        }
        // Gone again in between: start over.
    }
}

// Splits path into a directory part (copied into directory, "." when there is none) and the
// last component. Returns that component, or nullptr when the directory part does not fit.
const char *split_path(const char *path, char *directory, std::size_t size) {
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(directory, ".");
        return path;
    }
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (length >= size) {
        return nullptr;
    }
    std::memcpy(directory, path, length);
    directory[length] = '\0';
    return slash + 1;
}

// Appends the directory part of link (up to its last '/') to the text of a path; an absolute
// link replaces it. Returns false when the text does not fit.
bool follow_path_text(char *text, const char *link) {
    const char *slash = std::strrchr(link, '/');
    const std::size_t keep = link[0] == '/' ? 0 : std::strlen(text);
    const std::size_t add = slash == nullptr ? 0 : static_cast<std::size_t>(slash - link) + 1;
    if (keep + add >= static_cast<std::size_t>(OUTPUT_PATH_SIZE)) {
        return false;
    }
    std::memcpy(text + keep, link, add);
    text[keep + add] = '\0';
    return true;
}

// Finds the directory that holds the file the open reached, and its name there, following
// the symbolic links of the last component as the open did; the result is checked against the
// open file, so a name that was changed meanwhile gives none. Sets output->directory (or -1)
// and output->base; text gets the directory's path ending in '/', or "" for the working
// directory, for messages; text_fits is cleared when it did not fit.
void find_directory(output_file *output, char *text, bool *text_fits) {
    output->directory = -1;
    char directory[OUTPUT_PATH_SIZE];
    char link[OUTPUT_PATH_SIZE];
    const char *base = split_path(output->name, directory, sizeof directory);
    if (base == nullptr || std::strlen(base) > NAME_MAX) {
        return;
    }
    text[0] = '\0';
    *text_fits = follow_path_text(text, output->name);
    char current[NAME_MAX + 1];
    std::strcpy(current, base);
    int at = open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int hops = 0; at >= 0 && hops <= 40; hops++) {
        struct stat status;
        if (fstatat(at, current, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            break;
        }
        if (status.st_dev == output->status.st_dev && status.st_ino == output->status.st_ino) {
            output->directory = at;
            std::strcpy(output->base, current);
            return;
        }
        if (!S_ISLNK(status.st_mode)) {
            break;
        }
        const ssize_t length = readlinkat(at, current, link, sizeof link - 1);
        if (length <= 0) {
            break;
        }
        link[length] = '\0';
        *text_fits = *text_fits && follow_path_text(text, link);
        const char *next = split_path(link, directory, sizeof directory);
        if (next == nullptr || std::strlen(next) > NAME_MAX) {
            break;
        }
        std::strcpy(current, next);
        // A relative link leads from the directory that holds it.
        const int next_at = openat(at, directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(at);
        at = next_at;
    }
    if (at >= 0) {
        close(at);
    }
}

// Creates a temporary file, readable and writable by the owner only, in directory with a
// random name, which is put into base. Returns its descriptor, or -1 with errno set.
int create_temporary(int directory, char *base) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        std::memcpy(base, TEMPORARY_NAME, sizeof TEMPORARY_NAME);
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            for (unsigned char &r : random) {
                r = static_cast<unsigned char>(std::rand());
            }
        }
        char *x = base + sizeof TEMPORARY_NAME - 1 - sizeof random;
        for (std::size_t i = 0; i < sizeof random; i++) {
            x[i] = letters[random[i] % (sizeof letters - 1)];
        }
        const int descriptor =
            openat(directory, base, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
        if (descriptor >= 0 || errno != EEXIST) {
            return descriptor;
        }
    }
    errno = EEXIST;
    return -1;
}

// Creates the temporary file beside the output, or when its directory does not allow that, in
// $TMPDIR or /tmp. Returns its descriptor, or -1 with errno set.
int place_temporary(output_file *output, const char *text, bool text_fits) {
    if (output->directory >= 0 && text_fits) {
        const int descriptor = create_temporary(output->directory, output->temporary_base);
        if (descriptor >= 0) {
            output->temporary_directory = output->directory;
            std::snprintf(output->temporary_path, sizeof output->temporary_path, "%s%s", text,
                          output->temporary_base);
            return descriptor;
        }
        if (errno != EACCES && errno != EPERM) {
            return -1;
        }
    }
    const char *elsewhere = std::getenv("TMPDIR");
    if (elsewhere == nullptr || elsewhere[0] != '/') {
        elsewhere = "/tmp";
    }
    const int at = open(elsewhere, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) {
        return -1;
    }
    const int descriptor = create_temporary(at, output->temporary_base);
    if (descriptor < 0) {
        const int error = errno;
        close(at);
        errno = error;
        return -1;
    }
    output->temporary_directory = at;
    std::snprintf(output->temporary_path, sizeof output->temporary_path, "%s/%s", elsewhere,
                  output->temporary_base);
    return descriptor;
}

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
            return false;
        }
    }
}

bool holds_name(const char *names, ssize_t length, const char *name) {
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        if (std::strcmp(names + at, name) == 0) {
            return true;
        }
    }
    return false;
}

// Gives the temporary file exactly the extended attributes of the old file (the ACL among
// them), removing those it got on its own (a default ACL's). Returns false when it cannot.
bool copy_attributes(int from, int to) {
    char *names = nullptr;
    char *own = nullptr;
    ssize_t length;
    ssize_t own_length;
    bool copied = list_attributes(from, &names, &length) && list_attributes(to, &own, &own_length);
    for (ssize_t at = 0; copied && at < own_length;
         at += static_cast<ssize_t>(std::strlen(own + at)) + 1) {
        copied = holds_name(names, length, own + at) || fremovexattr(to, own + at) == 0;
    }
    for (ssize_t at = 0; copied && at < length;
         at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        const ssize_t size = fgetxattr(from, names + at, nullptr, 0);
        void *value = size > 0 ? std::malloc(static_cast<std::size_t>(size)) : nullptr;
        const ssize_t got = size > 0 && value != nullptr
                                ? fgetxattr(from, names + at, value, static_cast<std::size_t>(size))
                                : size;
        copied = got >= 0 && (size == 0 || value != nullptr) &&
                 fsetxattr(to, names + at, value, static_cast<std::size_t>(got), 0) == 0;
        std::free(value);
    }
    std::free(names);
    std::free(own);
    return copied;
}

// Gives the temporary file the old file's inode flags (no-dump, no-COW, ...). Returns false
// when they differ and cannot be set.
bool copy_flags(int from, int to) {
    int old_flags = 0;
    int new_flags = 0;
    if (ioctl(from, FS_IOC_GETFLAGS, &old_flags) != 0) {
        return true;  // no flags on this file system
    }
    if (ioctl(to, FS_IOC_GETFLAGS, &new_flags) == 0 && new_flags == old_flags) {
        return true;
    }
    return ioctl(to, FS_IOC_SETFLAGS, &old_flags) == 0 &&
           ioctl(to, FS_IOC_GETFLAGS, &new_flags) == 0 && new_flags == old_flags;
}

// Whether the old file is the root of a mount of its own (a bind-mounted file), which a rename
// cannot replace.
bool is_mount_point(const output_file *output) {
    struct statx file;
    struct statx directory;
    if (statx(output->descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &file) != 0) {
        return false;  // the rename will tell
    }
    if ((file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
        return true;
    }
    return statx(output->directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &directory) == 0 &&
           (file.stx_mask & directory.stx_mask & STATX_MNT_ID) != 0 &&
           file.stx_mnt_id != directory.stx_mnt_id;
}

// Whether the complete temporary file may take the old file's place: it is beside it, nothing
// else holds the old file (one name, not a mount point), and it now carries the old file's
// owner, group, mode (special bits included), extended attributes and flags.
bool can_replace(output_file *output) {
    const struct stat &old = output->status;
    const int temporary = fileno(output->file);
    if (output->temporary_directory != output->directory || old.st_nlink != 1 ||
        is_mount_point(output)) {
        return false;
    }
    // Owner first (a change of owner clears the set-ID bits), then attributes, then the mode.
    struct stat now;
    return fchown(temporary, old.st_uid, old.st_gid) == 0 &&
           copy_attributes(output->descriptor, temporary) &&
           copy_flags(output->descriptor, temporary) &&
           fchmod(temporary, old.st_mode & 07777) == 0 && fstat(temporary, &now) == 0 &&
           now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
           (now.st_mode & 07777) == (old.st_mode & 07777);
}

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

// Copies the whole temporary file into the old file: emptied, written, synced. Returns 0 or
// the errno.
int copy_in_place(output_file *output) {
    const int from = fileno(output->file);
    if (ftruncate(output->descriptor, 0) != 0) {
        return errno;
    }
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(from, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = pwrite(output->descriptor, buffer + done,
                                       static_cast<std::size_t>(got - done), offset + done);
            if (put < 0 && errno != EINTR) {
                return errno;
            }
            done += put > 0 ? put : 0;
        }
        offset += got;
    }
    return sync_file(output->descriptor);
}

void close_all(output_file *output) {
    if (output->file != nullptr) {
        std::fclose(output->file);
        output->file = nullptr;
        if (output->direct) {
            output->descriptor = -1;  // the stream's own
        }
    }
    if (output->descriptor >= 0) {
        close(output->descriptor);
    }
    output->descriptor = -1;
    if (output->temporary_directory >= 0 && output->temporary_directory != output->directory) {
        close(output->temporary_directory);
    }
    output->temporary_directory = -1;
    if (output->directory >= 0) {
        close(output->directory);
    }
    output->directory = -1;
}

// The fault of the output called name, for errno error; none for 0.
fault output_fault(const char *name, int error) {
    if (error == 0) {
        return fault();
    }
    fault f = make_fault(FAULT_CANNOT_WRITE_OUTPUT, name);
    f.error = error;
    return f;
}

}  // namespace

fault prepare_output(const char *name, output_file *output) {
    output->name = name;
    output->direct = false;
    output->created = false;
    output->directory = -1;
    output->temporary_directory = -1;
    output->temporary_path[0] = '\0';
    output->file = nullptr;
    catch_ending_signals();
    // The file created now is removed by a signal from the moment it exists.
    sigset_t previous;
    block_signals(&previous);
    output->descriptor = open_as_plain_write(name, &output->created);
    if (output->descriptor < 0) {
        const int error = errno;
        restore_signals(&previous);
        return output_fault(name, error);
    }
    fstat(output->descriptor, &output->status);
    output->direct = !S_ISREG(output->status.st_mode);
    char text[OUTPUT_PATH_SIZE];
    bool text_fits = false;
    if (!output->direct) {
        find_directory(output, text, &text_fits);
    }
    if (output->created && output->directory >= 0) {
        pending_created.directory = output->directory;
        std::strcpy(pending_created.base, output->base);
        pending_created.device = output->status.st_dev;
        pending_created.inode = output->status.st_ino;
        pending_created.pending = 1;
    }
    restore_signals(&previous);

    if (output->direct) {
        output->file = fdopen(output->descriptor, "wb");
    } else {
        // Made and recorded with the signals held, so that no signal comes between.
        block_signals(&previous);
        const int temporary = place_temporary(output, text, text_fits);
        const int error = errno;
        if (temporary >= 0) {
            struct stat status;
            fstat(temporary, &status);
            set_pending(&pending_temporary, output->temporary_directory, output->temporary_base,
                        status);
        }
        restore_signals(&previous);
        errno = error;
        if (temporary >= 0) {
            output->file = fdopen(temporary, "w+b");
            if (output->file == nullptr) {
                close(temporary);
            }
        }
    }
    if (output->file == nullptr) {
        const int error = errno;
        discard_output(output);
        return output_fault(name, error);
    }
    return fault();
}

fault finish_output(output_file *output) {
    int error = std::fflush(output->file) == 0 ? 0 : errno;
    if (output->direct) {
        if (std::fclose(output->file) != 0 && error == 0) {
            error = errno;
        }
        output->file = nullptr;
        output->descriptor = -1;  // closed with the stream
        close_all(output);
        return output_fault(output->name, error);
    }
    if (error == 0) {
        error = sync_file(fileno(output->file));
    }
    if (error != 0) {
        discard_output(output);
        return output_fault(output->name, error);
    }

    // The result is complete: only now does the old file change.
    sigset_t previous;
    if (can_replace(output) && (error = sync_file(fileno(output->file))) == 0) {
        block_signals(&previous);
        struct stat now;
        const bool same =
            fstatat(output->directory, output->base, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == output->status.st_dev && now.st_ino == output->status.st_ino;
        if (same && renameat(output->temporary_directory, output->temporary_base, output->directory,
                             output->base) == 0) {
            pending_temporary.pending = 0;
            pending_created.pending = 0;
            restore_signals(&previous);
            sync_directory(output->directory);
            close_all(output);
            return fault();
        }
        restore_signals(&previous);
    }
    if (error != 0) {
        discard_output(output);
        return output_fault(output->name, error);
    }
    // Copied in place with the signals held, so that none leaves the old file half-written.
    block_signals(&previous);
    error = copy_in_place(output);
    if (error == 0) {
        remove_pending(&pending_temporary);
        pending_created.pending = 0;
    } else {
        pending_temporary.pending = 0;  // it holds the only whole result now
    }
    restore_signals(&previous);
    close_all(output);
    if (error == 0) {
        return fault();
    }
    // The copy in place failed: the temporary file, kept, holds the only whole result.
    fault f = output_fault(output->name, error);
    f.kind = FAULT_RESULT_KEPT;
    f.path = output->temporary_path;
    return f;
}

void discard_output(output_file *output) {
    sigset_t previous;
    block_signals(&previous);
    remove_pending_files();
    restore_signals(&previous);
    close_all(output);
}
