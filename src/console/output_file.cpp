#include "console/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// The temporary file's name within the output's directory; mkstemp fills in the X's.
constexpr char TEMPORARY_NAME[] = ".double-threshold-XXXXXX";

// The temporary file that exists now, for removal on exit or on a signal. Set only while the
// signals are blocked, so a handler never sees a half-written name.
char pending_temporary[OUTPUT_PATH_SIZE];
volatile sig_atomic_t temporary_pending = 0;

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void remove_pending_temporary() {
    if (temporary_pending) {
        unlink(pending_temporary);
        temporary_pending = 0;
    }
}

// Removes the temporary file, then ends the process by the same signal as before.
void on_signal(int signal_number) {
    remove_pending_temporary();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void block_cleanup_signals(sigset_t *previous) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : CLEANUP_SIGNALS) {
        sigaddset(&set, s);
    }
    sigprocmask(SIG_BLOCK, &set, previous);
}

// Copies text into to (OUTPUT_PATH_SIZE bytes); false when it does not fit.
bool copy_path(char *to, const char *text) {
    const std::size_t length = std::strlen(text);
    if (length >= static_cast<std::size_t>(OUTPUT_PATH_SIZE)) {
        return false;
    }
    std::memcpy(to, text, length + 1);
    return true;
}

// The length of the directory part of path, up to and including its last '/'; 0 for none.
std::size_t directory_length(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

// Follows symbolic links from output->target to the file they lead to (which may not exist
// yet). Sets *status to that file's, and *exists. Returns 0 or the errno.
int follow_links(output_file *output, struct stat *status, bool *exists) {
    for (int hops = 0; hops < 40; hops++) {
        if (lstat(output->target, status) != 0) {
            *exists = false;
            return errno == ENOENT ? 0 : errno;
        }
        *exists = true;
        if (!S_ISLNK(status->st_mode)) {
            return 0;
        }
        char link[OUTPUT_PATH_SIZE];
        const ssize_t length = readlink(output->target, link, sizeof link - 1);
        if (length < 0) {
            return errno;
        }
        link[length] = '\0';
        // A relative link leads from the directory that holds it.
        const std::size_t keep = link[0] == '/' ? 0 : directory_length(output->target);
        if (keep + static_cast<std::size_t>(length) >= sizeof output->target) {
            return ENAMETOOLONG;
        }
        std::memcpy(output->target + keep, link, static_cast<std::size_t>(length) + 1);
    }
    return ELOOP;
}

// Syncs the directory that holds path, so that a rename into it lasts; only a best effort.
void sync_directory(const char *path) {
    char directory[OUTPUT_PATH_SIZE];
    const std::size_t length = directory_length(path);
    if (length == 0) {
        std::strcpy(directory, ".");
    } else {
        std::memcpy(directory, path, length);
        directory[length] = '\0';
    }
    const int descriptor = open(directory, O_RDONLY | O_DIRECTORY);
    if (descriptor >= 0) {
        fsync(descriptor);
        close(descriptor);
    }
}

}  // namespace

int prepare_output(const char *name, output_file *output) {
    output->name = name;
    output->direct = false;
    output->file = nullptr;
    if (name[0] == '\0') {
        return ENOENT;  // as a plain open would say
    }
    if (!copy_path(output->target, name)) {
        return ENAMETOOLONG;
    }
    struct stat status;
    bool exists;
    const int error = follow_links(output, &status, &exists);
    if (error != 0) {
        return error;
    }
    if (exists && !S_ISREG(status.st_mode)) {
        output->direct = true;
        return 0;
    }
    mode_t mode;
    if (exists) {
        // A file that a plain open could not write is not replaced either.
        if (access(output->target, W_OK) != 0) {
            return errno;
        }
        mode = status.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }

    const std::size_t keep = directory_length(output->target);
    if (keep + sizeof TEMPORARY_NAME > sizeof pending_temporary) {
        return ENAMETOOLONG;
    }
    static bool cleanup_registered = false;
    if (!cleanup_registered) {
        std::atexit(remove_pending_temporary);
        cleanup_registered = true;
    }
    sigset_t previous;
    block_cleanup_signals(&previous);
    std::memcpy(pending_temporary, output->target, keep);
    std::memcpy(pending_temporary + keep, TEMPORARY_NAME, sizeof TEMPORARY_NAME);
    const int descriptor = mkstemp(pending_temporary);
    int result = 0;
    if (descriptor < 0) {
        result = errno;
    } else {
        temporary_pending = 1;
        fchmod(descriptor, mode);
        if (exists) {
            // Keeps the owner where the process may (as root); otherwise the writer owns it.
            if (fchown(descriptor, status.st_uid, status.st_gid) == 0) {
                fchmod(descriptor, mode);
            }
        }
        output->file = fdopen(descriptor, "wb");
        if (output->file == nullptr) {
            result = errno;
            close(descriptor);
            remove_pending_temporary();
        }
    }
    if (result == 0) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        for (int s : CLEANUP_SIGNALS) {
            sigaction(s, &action, nullptr);
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

int open_output(output_file *output) {
    if (output->file == nullptr) {
        output->file = std::fopen(output->name, "wb");
        if (output->file == nullptr) {
            return errno;
        }
    }
    return 0;
}

int finish_output(output_file *output) {
    int error = 0;
    if (std::fflush(output->file) != 0) {
        error = errno;
    }
    // fsync of a file on a file system that cannot sync (EINVAL) is no fault of the file.
    if (error == 0 && !output->direct && fsync(fileno(output->file)) != 0 && errno != EINVAL) {
        error = errno;
    }
    if (std::fclose(output->file) != 0 && error == 0) {
        error = errno;
    }
    output->file = nullptr;
    if (output->direct) {
        return error;
    }
    sigset_t previous;
    block_cleanup_signals(&previous);
    if (error == 0 && rename(pending_temporary, output->target) != 0) {
        error = errno;
    }
    if (error != 0) {
        remove_pending_temporary();
    }
    temporary_pending = 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (error == 0) {
        sync_directory(output->target);
    }
    return error;
}

void discard_output(output_file *output) {
    if (output->file != nullptr) {
        std::fclose(output->file);
        output->file = nullptr;
    }
    if (!output->direct) {
        remove_pending_temporary();
    }
}
