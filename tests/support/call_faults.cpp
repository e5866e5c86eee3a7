// A library preloaded into the program (LD_PRELOAD) that makes chosen system calls fail, or runs
// a command right before them, so that every failure path of the output and every "another
// process acted at this instant" is a test and not a chance. The rules come from the
// environment variable DT_CALL_FAULTS, one a line:
//
//   CALL[@TEXT][#N]=ERRNO      the call fails with ERRNO (a name such as EIO) and does nothing
//   CALL[@TEXT][#N]!COMMAND    /bin/sh -c COMMAND runs first (DT_PID holds the program's pid,
//                              DT_CALL the call's name, DT_CALL_PATHS its paths as TEXT is
//                              matched against them, one a line), then the call is made
//   CALL[@TEXT][#N]~MICROSECONDS  the call waits so long first, then is made
//   CALL[@TEXT][#N]?DIR        a gate: while DIR/hold exists, the call waits until it can take
//                              a token (renames DIR/token away, one call a token), or until
//                              DIR/hold is gone; then the call is made
//
// CALL is the function the program calls (renameat2, fsync, ...) or one of the narrower names
// open_tmpfile (openat with O_TMPFILE), open_create (open or openat with O_CREAT, not
// O_TMPFILE) and linkat_empty (linkat with AT_EMPTY_PATH), or * for every call the library
// takes (by its own name, not the narrower ones). TEXT, when given, must occur in the call's
// path, as given or joined to the path of the directory it is relative to (for calls on a
// descriptor: in the path /proc/self/fd shows for it). #N picks the N-th call that matches
// (from 1); without it every one does. Each rule keeps its own count.
// When the library is loaded it writes "call-faults: ready" to the file DT_CALL_FAULTS_LOADED
// names, if any, so that a test can tell that it took effect.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int MOST_RULES = 16;
constexpr int TEXT_SIZE = 256;
constexpr int COMMAND_SIZE = 1024;
constexpr std::size_t PATH_SIZE = 4096;

struct rule {
    char call[32];
    char text[TEXT_SIZE];  // "" for any path
    long nth;              // 0: every match
    int error;             // fail with this, or 0 to run command
    bool gate;             // command is a gate's directory
    long delay;            // microseconds to wait before the call, or 0
    char command[COMMAND_SIZE];
    std::atomic<long> seen;
};

rule rules[MOST_RULES];
int rule_count = 0;

struct errno_name {
    const char *name;
    int value;
};
const errno_name ERRNO_NAMES[] = {
    {"EPERM", EPERM},     {"ENOENT", ENOENT},         {"EIO", EIO},       {"EBADF", EBADF},
    {"EAGAIN", EAGAIN},   {"ENOMEM", ENOMEM},         {"EACCES", EACCES}, {"EBUSY", EBUSY},
    {"EEXIST", EEXIST},   {"EXDEV", EXDEV},           {"EISDIR", EISDIR}, {"EINVAL", EINVAL},
    {"EFBIG", EFBIG},     {"ENOSPC", ENOSPC},         {"EROFS", EROFS},   {"EMLINK", EMLINK},
    {"ENOSYS", ENOSYS},   {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOTTY", ENOTTY}, {"EDQUOT", EDQUOT},
    {"ESTALE", ESTALE},   {"ENODATA", ENODATA},       {"ERANGE", ERANGE}, {"ETXTBSY", ETXTBSY},
    {"ENOTSUP", ENOTSUP}, {"EINTR", EINTR},
};

int errno_named(const char *name) {
    for (const errno_name &e : ERRNO_NAMES) {
        if (std::strcmp(e.name, name) == 0) {
            return e.value;
        }
    }
    std::fprintf(stderr, "call-faults: unknown errno %s\n", name);
    _exit(99);
}

// Copies at most size-1 bytes of [from, to) into out.
void copy_part(char *out, std::size_t size, const char *from, const char *to) {
    std::size_t length = static_cast<std::size_t>(to - from);
    if (length >= size) {
        length = size - 1;
    }
    std::memcpy(out, from, length);
    out[length] = '\0';
}

// Parses one rule from [from, to).
void parse_rule(const char *from, const char *to) {
    if (rule_count == MOST_RULES) {
        std::fprintf(stderr, "call-faults: too many rules\n");
        _exit(99);
    }
    rule &r = rules[rule_count++];
    const char *action = from;
    while (action < to && *action != '=' && *action != '!' && *action != '?' && *action != '~') {
        action++;
    }
    if (action == to) {
        std::fprintf(stderr, "call-faults: a rule without =, !, ? or ~\n");
        _exit(99);
    }
    const char *end_of_call = from;
    while (end_of_call < action && *end_of_call != '@' && *end_of_call != '#') {
        end_of_call++;
    }
    copy_part(r.call, sizeof r.call, from, end_of_call);
    const char *at = end_of_call;
    if (at < action && *at == '@') {
        const char *end_of_text = at + 1;
        while (end_of_text < action && *end_of_text != '#') {
            end_of_text++;
        }
        copy_part(r.text, sizeof r.text, at + 1, end_of_text);
        at = end_of_text;
    }
    if (at < action && *at == '#') {
        r.nth = std::strtol(at + 1, nullptr, 10);
    }
    if (*action == '=') {
        char name[32];
        copy_part(name, sizeof name, action + 1, to);
        r.error = errno_named(name);
    } else if (*action == '~') {
        r.delay = std::strtol(action + 1, nullptr, 10);
    } else {
        r.gate = *action == '?';
        copy_part(r.command, sizeof r.command, action + 1, to);
    }
}

__attribute__((constructor)) void load_rules() {
    const char *text = std::getenv("DT_CALL_FAULTS");
    if (text != nullptr) {
        const char *from = text;
        for (const char *at = text;; at++) {
            if (*at == '\n' || *at == '\0') {
                if (at > from) {
                    parse_rule(from, at);
                }
                from = at + 1;
                if (*at == '\0') {
                    break;
                }
            }
        }
    }
    const char *loaded = std::getenv("DT_CALL_FAULTS_LOADED");
    if (loaded != nullptr) {
        const int fd = ::open(loaded, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const char said[] = "call-faults: ready\n";
            if (::write(fd, said, sizeof said - 1) < 0) {
                // nothing to be done
            }
            ::close(fd);
        }
    }
}

// Whether this is the child that runs a command, whose own calls the rules leave alone.
bool in_command = false;

// Runs command with the shell, with the signals open, DT_PID set, and DT_CALL and DT_CALL_PATHS
// saying the call it comes before (its name, and the paths it acts on, one a line: path and
// second, when not null); waits for it.
void run_command(const char *command, const char *call, const char *path, const char *second) {
    char pid[24];
    std::snprintf(pid, sizeof pid, "%ld", static_cast<long>(getpid()));
    const pid_t child = fork();
    if (child == 0) {
        in_command = true;
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setenv("DT_PID", pid, 1);
        setenv("DT_CALL", call, 1);
        char paths[2 * PATH_SIZE];
        std::snprintf(paths, sizeof paths, second != nullptr ? "%s\n%s" : "%s", path, second);
        setenv("DT_CALL_PATHS", paths, 1);
        unsetenv("LD_PRELOAD");
        execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// Waits at the gate in directory, as the rules' comment at the top says.
void pass_gate(const char *directory) {
    char hold[COMMAND_SIZE + 16];
    char token[COMMAND_SIZE + 16];
    char taken[COMMAND_SIZE + 32];
    std::snprintf(hold, sizeof hold, "%s/hold", directory);
    std::snprintf(token, sizeof token, "%s/token", directory);
    std::snprintf(taken, sizeof taken, "%s/taken.%ld", directory, static_cast<long>(getpid()));
    while (access(hold, F_OK) == 0) {
        if (rename(token, taken) == 0) {
            unlink(taken);
            return;
        }
        usleep(2000);
    }
}

// The path /proc/self/fd shows for descriptor (the current directory for AT_FDCWD) into out;
// "" where there is none.
void descriptor_path(int descriptor, char *out) {
    out[0] = '\0';
    if (descriptor == AT_FDCWD) {
        if (getcwd(out, PATH_SIZE) == nullptr) {
            out[0] = '\0';
        }
        return;
    }
    char own[64];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(own, out, PATH_SIZE - 1);
    out[length < 0 ? 0 : length] = '\0';
}

// What a call acts on, as its rules see it: a descriptor (path null), or a path in the
// directory at (AT_FDCWD for the current one), and for a rename or a link a second path.
struct call_site {
    int at;
    const char *path;
    int second_at;
    const char *second_path;
    bool known = false;
    char full[PATH_SIZE];         // the descriptor's path, or path joined to its directory's
    char second_full[PATH_SIZE];  // second_path joined to its directory's, or ""

    call_site(int at_, const char *path_, int second_at_, const char *second_path_)
        : at(at_), path(path_), second_at(second_at_), second_path(second_path_) {}

    // path joined to the path of directory at (path itself when absolute, the directory's
    // when empty) into out.
    static void join(int at, const char *path, char *out) {
        if (path[0] == '/') {
            std::snprintf(out, PATH_SIZE, "%s", path);
            return;
        }
        descriptor_path(at, out);
        if (path[0] != '\0') {
            const std::size_t used = std::strlen(out);
            std::snprintf(out + used, PATH_SIZE - used, "/%s", path);
        }
    }
    void know() {
        if (known) {
            return;
        }
        known = true;
        if (path == nullptr) {
            descriptor_path(at, full);
        } else {
            join(at, path, full);
        }
        second_full[0] = '\0';
        if (second_path != nullptr) {
            join(second_at, second_path, second_full);
        }
    }
    // Whether text occurs in a path of the call: as given, or joined to its directory's.
    bool has(const char *text) {
        know();
        const auto in = [text](const char *p) {
            return p != nullptr && std::strstr(p, text) != nullptr;
        };
        return in(path) || in(second_path) || in(full) || in(second_full);
    }
};

// The narrower names, which a call has besides its own: not matched by *.
bool narrower(const char *call) {
    return std::strcmp(call, "open_create") == 0 || std::strcmp(call, "open_tmpfile") == 0 ||
           std::strcmp(call, "linkat_empty") == 0;
}

// Applies the rules for call on path in directory at (or on descriptor at, when path is null;
// at -1 for a call on neither), and on second_path in second_at for renames and links: returns
// -1 with errno set when the call is to fail, 0 when it is to be made (after any command).
int apply(const char *call, int at, const char *path = nullptr, int second_at = AT_FDCWD,
          const char *second_path = nullptr) {
    if (in_command) {
        return 0;
    }
    const int saved = errno;
    call_site site(at, path, second_at, second_path);
    for (int i = 0; i < rule_count; i++) {
        rule &r = rules[i];
        const bool any = std::strcmp(r.call, "*") == 0 && !narrower(call);
        if (!any && std::strcmp(r.call, call) != 0) {
            continue;
        }
        if (r.text[0] != '\0' && !site.has(r.text)) {
            continue;
        }
        const long count = ++r.seen;
        if (r.nth != 0 && count != r.nth) {
            continue;
        }
        if (r.error != 0) {
            errno = r.error;
            return -1;
        }
        if (r.delay > 0) {
            usleep(static_cast<useconds_t>(r.delay));
            continue;
        }
        if (r.gate) {
            pass_gate(r.command);
            continue;
        }
        site.know();
        run_command(r.command, call, site.full,
                    site.second_path != nullptr ? site.second_full : nullptr);
    }
    errno = saved;
    return 0;
}

template <typename F>
F next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (apply("open", AT_FDCWD, path) != 0 ||
        ((flags & O_CREAT) != 0 && apply("open_create", AT_FDCWD, path) != 0)) {
        return -1;
    }
    static auto real = next<int (*)(const char *, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return open(path, flags, mode);
}

int openat(int directory, const char *path, int flags, ...) {
    mode_t mode = 0;
    const bool temporary = (flags & O_TMPFILE) == O_TMPFILE;
    if ((flags & O_CREAT) != 0 || temporary) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    if (apply("openat", directory, path) != 0 ||
        (temporary && apply("open_tmpfile", directory, path) != 0) ||
        (!temporary && (flags & O_CREAT) != 0 && apply("open_create", directory, path) != 0)) {
        return -1;
    }
    static auto real = next<int (*)(int, const char *, int, ...)>("openat");
    return real(directory, path, flags, mode);
}

int openat64(int directory, const char *path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    return openat(directory, path, flags, mode);
}

int fstat(int descriptor, struct stat *status) {
    if (apply("fstat", descriptor) != 0) {
        return -1;
    }
    static auto real = next<int (*)(int, struct stat *)>("fstat");
    return real(descriptor, status);
}

int fstatat(int directory, const char *path, struct stat *status, int flags) {
    if (apply("fstatat", directory, path) != 0) {
        return -1;
    }
    static auto real = next<int (*)(int, const char *, struct stat *, int)>("fstatat");
    return real(directory, path, status, flags);
}

int renameat2(int from_directory, const char *from, int to_directory, const char *to,
              unsigned int flags) {
    if (apply("renameat2", from_directory, from, to_directory, to) != 0) {
        return -1;
    }
    static auto real = next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    return real(from_directory, from, to_directory, to, flags);
}

int renameat(int from_directory, const char *from, int to_directory, const char *to) {
    if (apply("renameat", from_directory, from, to_directory, to) != 0) {
        return -1;
    }
    static auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    return real(from_directory, from, to_directory, to);
}

int linkat(int from_directory, const char *from, int to_directory, const char *to, int flags) {
    if (apply("linkat", from_directory, from, to_directory, to) != 0 ||
        ((flags & AT_EMPTY_PATH) != 0 && apply("linkat_empty", to_directory, to) != 0)) {
        return -1;
    }
    static auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    return real(from_directory, from, to_directory, to, flags);
}

int unlinkat(int directory, const char *path, int flags) {
    if (apply("unlinkat", directory, path) != 0) {
        return -1;
    }
    static auto real = next<int (*)(int, const char *, int)>("unlinkat");
    return real(directory, path, flags);
}

int fsync(int descriptor) {
    if (apply("fsync", descriptor) != 0) {
        return -1;
    }
    static auto real = next<int (*)(int)>("fsync");
    return real(descriptor);
}

int fdatasync(int descriptor) {
    if (apply("fdatasync", descriptor) != 0) {
        return -1;
    }
    static auto real = next<int (*)(int)>("fdatasync");
    return real(descriptor);
}

int fchown(int descriptor, uid_t owner, gid_t group) {
    if (apply("fchown", descriptor) != 0) {
        return -1;
    }
    static auto real = next<int (*)(int, uid_t, gid_t)>("fchown");
    return real(descriptor, owner, group);
}

int fchmod(int descriptor, mode_t mode) {
    if (apply("fchmod", descriptor) != 0) {
        return -1;
    }
    static auto real = next<int (*)(int, mode_t)>("fchmod");
    return real(descriptor, mode);
}

int fsetxattr(int descriptor, const char *name, const void *value, size_t size, int flags) {
    if (apply("fsetxattr", descriptor) != 0) {
        return -1;
    }
    static auto real = next<int (*)(int, const char *, const void *, size_t, int)>("fsetxattr");
    return real(descriptor, name, value, size, flags);
}

ssize_t flistxattr(int descriptor, char *list, size_t size) {
    if (apply("flistxattr", descriptor) != 0) {
        return -1;
    }
    static auto real = next<ssize_t (*)(int, char *, size_t)>("flistxattr");
    return real(descriptor, list, size);
}

int fallocate(int descriptor, int mode, off_t offset, off_t length) {
    if (apply("fallocate", descriptor) != 0) {
        return -1;
    }
    static auto real = next<int (*)(int, int, off_t, off_t)>("fallocate");
    return real(descriptor, mode, offset, length);
}

int fallocate64(int descriptor, int mode, off_t offset, off_t length) {
    return fallocate(descriptor, mode, offset, length);
}

ssize_t pwrite(int descriptor, const void *bytes, size_t size, off_t offset) {
    if (apply("pwrite", descriptor) != 0) {
        return -1;
    }
    static auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return real(descriptor, bytes, size, offset);
}

ssize_t pwrite64(int descriptor, const void *bytes, size_t size, off_t offset) {
    return pwrite(descriptor, bytes, size, offset);
}

ssize_t pread(int descriptor, void *bytes, size_t size, off_t offset) {
    if (apply("pread", descriptor) != 0) {
        return -1;
    }
    static auto real = next<ssize_t (*)(int, void *, size_t, off_t)>("pread");
    return real(descriptor, bytes, size, offset);
}

ssize_t pread64(int descriptor, void *bytes, size_t size, off_t offset) {
    return pread(descriptor, bytes, size, offset);
}

int ftruncate(int descriptor, off_t length) {
    if (apply("ftruncate", descriptor) != 0) {
        return -1;
    }
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    return real(descriptor, length);
}

int ftruncate64(int descriptor, off_t length) {
    return ftruncate(descriptor, length);
}

int ioctl(int descriptor, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    const char *call = request == FS_IOC_SETFLAGS     ? "ioctl_setflags"
                       : request == FS_IOC_GETFLAGS   ? "ioctl_getflags"
                       : request == FS_IOC_FSSETXATTR ? "ioctl_fssetxattr"
                       : request == FS_IOC_FSGETXATTR ? "ioctl_fsgetxattr"
                                                      : "ioctl";
    if (apply(call, descriptor) != 0) {
        return -1;
    }
    static auto real = next<int (*)(int, unsigned long, ...)>("ioctl");
    return real(descriptor, request, argument);
}

int fcntl(int descriptor, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    const char *call = command == F_OFD_SETLK    ? "fcntl_setlk"
                       : command == F_OFD_SETLKW ? "fcntl_setlkw"
                                                 : "fcntl";
    if (apply(call, descriptor) != 0) {
        return -1;
    }
    static auto real = next<int (*)(int, int, ...)>("fcntl");
    return real(descriptor, command, argument);
}

// The input's stream: glibc's stdio seeks by an lseek of its own that no library can take the
// place of, so the calls the program makes are taken here.
int fseek(FILE *stream, long offset, int whence) {
    if (apply("fseek", fileno(stream)) != 0) {
        return -1;
    }
    static auto real = next<int (*)(FILE *, long, int)>("fseek");
    return real(stream, offset, whence);
}

long ftell(FILE *stream) {
    if (apply("ftell", fileno(stream)) != 0) {
        return -1;
    }
    static auto real = next<long (*)(FILE *)>("ftell");
    return real(stream);
}

int fcntl64(int descriptor, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    return fcntl(descriptor, command, argument);
}

int clock_gettime(clockid_t clock, struct timespec *time) {
    if (apply("clock_gettime", -1) != 0) {
        return -1;
    }
    static auto real = next<int (*)(clockid_t, struct timespec *)>("clock_gettime");
    return real(clock, time);
}

int fflush(FILE *stream) {
    if (apply("fflush", stream != nullptr ? fileno(stream) : -1) != 0) {
        return EOF;
    }
    static auto real = next<int (*)(FILE *)>("fflush");
    return real(stream);
}

int sigprocmask(int how, const sigset_t *set, sigset_t *old) {
    if (apply("sigprocmask", -1) != 0) {
        return -1;
    }
    static auto real = next<int (*)(int, const sigset_t *, sigset_t *)>("sigprocmask");
    return real(how, set, old);
}

}  // extern "C"
