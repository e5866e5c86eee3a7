#include "output/temporary_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output/pending_removal.h"
#include "process/ending_signals.h"

namespace {

// The temporary file's name; the X's are replaced by random letters and digits.
constexpr char TEMPORARY_NAME[] = ".double-threshold-XXXXXX";
constexpr int RANDOM_LETTERS = 6;
static_assert(sizeof TEMPORARY_NAME <= sizeof output_file::temporary_base,
              "the temporary name fits its buffer");

// A new random temporary name into base.
void random_name(char *base) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::memcpy(base, TEMPORARY_NAME, sizeof TEMPORARY_NAME);
    unsigned char random[RANDOM_LETTERS];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        for (unsigned char &r : random) {
            r = static_cast<unsigned char>(std::rand());
        }
    }
    char *x = base + sizeof TEMPORARY_NAME - 1 - RANDOM_LETTERS;
    for (int i = 0; i < RANDOM_LETTERS; i++) {
        x[i] = letters[random[i] % (sizeof letters - 1)];
    }
}

// Creates a named temporary file in directory, its name put into base. Returns its descriptor,
// or -1 with errno set.
int create_named(int directory, char *base) {
    for (int attempt = 0; attempt < 100; attempt++) {
        random_name(base);
        const int descriptor =
            openat(directory, base, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
        if (descriptor >= 0 || errno != EEXIST) {
            return descriptor;
        }
    }
    errno = EEXIST;
    return -1;
}

// Creates the temporary file in directory: without a name where the file system can, else with
// one (*named set, the name in base). Returns its descriptor, or -1 with errno set.
int create_temporary(int directory, bool *named, char *base) {
    const int descriptor = openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        *named = false;
        return descriptor;
    }
    // A file system or kernel without unnamed files says so in one of these ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
    *named = true;
    return create_named(directory, base);
}

// Records the created temporary file in output, pending removal when it has a name.
void record(output_file *output, int at, int descriptor) {
    output->temporary_directory = at;
    if (output->temporary_named) {
        struct stat status;
        if (fstat(descriptor, &status) == 0) {
            set_pending(&pending_temporary, at, output->temporary_base, status, false);
        }
        const std::size_t used = std::strlen(output->temporary_path);
        std::snprintf(output->temporary_path + used, sizeof output->temporary_path - used, "%s",
                      output->temporary_base);
    }
}

}  // namespace

fault place_temporary(output_file *output, const char *text, bool text_fits, int *descriptor) {
    output->temporary_base[0] = '\0';
    if (output->directory >= 0 && text_fits) {
        *descriptor =
            create_temporary(output->directory, &output->temporary_named, output->temporary_base);
        if (*descriptor >= 0) {
            std::snprintf(output->temporary_path, sizeof output->temporary_path, "%s", text);
            record(output, output->directory, *descriptor);
            return fault();
        }
        if (errno != EACCES && errno != EPERM && errno != EROFS) {
            return error_fault(FAULT_CANNOT_WRITE_OUTPUT, output->name, errno);
        }
    }
    // The directory does not take new files: the result is copied in place from elsewhere.
    const char *elsewhere = std::getenv("TMPDIR");
    if (elsewhere == nullptr || elsewhere[0] != '/') {
        elsewhere = "/tmp";
    }
    std::snprintf(output->temporary_path, sizeof output->temporary_path, "%s", elsewhere);
    fault f = error_fault(FAULT_NO_TEMPORARY_FILE, output->name, 0);
    f.path = output->temporary_path;
    const int at = open(elsewhere, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) {
        f.error = errno;
        return f;
    }
    *descriptor = create_temporary(at, &output->temporary_named, output->temporary_base);
    if (*descriptor < 0) {
        f.error = errno;
        close(at);
        return f;
    }
    std::snprintf(output->temporary_path, sizeof output->temporary_path, "%s/", elsewhere);
    record(output, at, *descriptor);
    return fault();
}

namespace {

// Links the unnamed temporary file under a new random name, as name_temporary describes.
int link_temporary(output_file *output) {
    const int descriptor = fileno(output->file);
    char own[64];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", descriptor);
    for (int attempt = 0; attempt < 100; attempt++) {
        random_name(output->temporary_base);
        // By the descriptor itself where the caller may (CAP_DAC_READ_SEARCH), else through
        // /proc, which anyone may.
        int linked = linkat(descriptor, "", output->temporary_directory, output->temporary_base,
                            AT_EMPTY_PATH);
        if (linked != 0 && errno != EEXIST) {
            linked = linkat(AT_FDCWD, own, output->temporary_directory, output->temporary_base,
                            AT_SYMLINK_FOLLOW);
        }
        if (linked == 0) {
            output->temporary_named = true;
            record(output, output->temporary_directory, descriptor);
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

}  // namespace

fault name_temporary(output_file *output) {
    const held_signals held;
    const int error = output->temporary_named ? 0 : link_temporary(output);
    return error == 0 ? fault() : error_fault(FAULT_CANNOT_WRITE_OUTPUT, output->name, error);
}
