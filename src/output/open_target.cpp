#include "output/open_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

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

}  // namespace

namespace {

// open_as_plain_write's open: returns the descriptor, or -1 with errno set.
int plain_write_descriptor(const char *name, bool *created, const sigset_t *unblocked) {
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
        if (leads_nowhere) {
            descriptor = open(name, flags | O_CREAT, 0666);
        } else {
            // Nothing to record: the signals may come while a FIFO waits for its reader.
            sigset_t held;
            sigprocmask(SIG_SETMASK, unblocked, &held);
            descriptor = open(name, flags | O_CREAT, 0666);
            const int error = errno;
            sigprocmask(SIG_SETMASK, &held, nullptr);
            errno = error;
        }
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

}  // namespace

fault open_as_plain_write(const char *name, bool *created, const sigset_t *unblocked,
                          int *descriptor) {
    *descriptor = plain_write_descriptor(name, created, unblocked);
    return *descriptor >= 0 ? fault() : error_fault(FAULT_CANNOT_WRITE_OUTPUT, name, errno);
}

int find_directory(const char *name, const struct stat &opened, char base[NAME_MAX + 1], char *text,
                   bool *text_fits) {
    // Not on the stack, which may be small where every signal is held (a stack overflow then
    // ends the run without a word); one output is opened at a time.
    static char directory[OUTPUT_PATH_SIZE];
    static char link[OUTPUT_PATH_SIZE];
    *text_fits = false;
    const char *last = split_path(name, directory, sizeof directory);
    if (last == nullptr || std::strlen(last) > NAME_MAX) {
        return -1;
    }
    text[0] = '\0';
    *text_fits = follow_path_text(text, name);
    char current[NAME_MAX + 1];
    std::strcpy(current, last);
    int at = open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int hops = 0; at >= 0 && hops <= 40; hops++) {
        struct stat status;
        if (fstatat(at, current, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            break;
        }
        if (status.st_dev == opened.st_dev && status.st_ino == opened.st_ino) {
            std::strcpy(base, current);
            return at;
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
    return -1;
}
