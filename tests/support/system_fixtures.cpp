/*
 * Gets its effects from system tools (mount, useradd, getfacl and others) run through std::system
 * or popen, and judges them by exit status. The mount and user fixtures note in a flag whether
 * their resource was obtained, and their destructors undo only what the flag records. Paths that
 * go to bash are wrapped by quoted first and the output comes back through shell.
 */
#include "system_fixtures.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "skipping.h"

small_file_system::small_file_system(const char *size) {
    mounted = std::system(("mount -t tmpfs -o size=" + std::string(size) + " tmpfs " + dir.path +
                           " 2>/dev/null")
                              .c_str()) == 0;
}

// The member dir is destroyed after this body, so the tmpfs is unmounted before its mount point is
// removed.
small_file_system::~small_file_system() {
    if (mounted) {
        std::system(("umount " + dir.path).c_str());
    }
}

std::string quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and reopens it: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string shell(const std::string &command, int *status) {
    std::FILE *pipe = popen(("timeout 30 bash -c " + quoted(command) + " 2>&1").c_str(), "r");
    std::string text;
    char buffer[4096];
    std::size_t got;
    while (pipe != nullptr && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, got);
    }
    // When popen fails, the -1 kept here does not count as a normal exit, so *status becomes -1,
    // as it does for a shell ended by a signal.
    const int result = pipe == nullptr ? -1 : pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    }
    return text;
}

std::string link_target(const std::string &path) {
    char target[4096];
    // readlink writes no NUL at the end, so the string is built from the returned length.
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length < 0 ? "" : std::string(target, static_cast<std::size_t>(length));
}

std::string carried(const std::string &path) {
    return shell("stat -c '%u %g %a %h' " + quoted(path) + " && getfacl -cp " + quoted(path) +
                 " && getfattr -d -m - " + quoted(path));
}

std::string reference_result(const std::string &program, const std::string &input,
                             const std::string &answers, const std::string &output_name) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), input);
    run_program(program, dir.path, answers);
    return read_file(dir.file(output_name));
}

void Privileged::SetUp() {
    const char *reason = nullptr;
    if (geteuid() != 0) {
        reason = "needs root (another user, bind mounts, sysctl, tmpfs)";
    } else if (std::system("command -v setfacl getfattr setfattr useradd >/dev/null") != 0) {
        reason = "needs setfacl, getfattr and useradd (Debian: acl, attr, passwd)";
    }
    if (reason != nullptr) {
        SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED", reason);
    }
}

// The process id in the name keeps test processes that run side by side apart. Check made before
// using uid and gid: without a user they stay 0, which is root's.
throwaway_user::throwaway_user() : name("dt-test-" + std::to_string(getpid())) {
    // Another test may hold the lock of the user database for a moment.
    for (int attempt = 0; attempt < 50 && !made; attempt++) {
        made = std::system(
                   ("useradd -M -N -s /usr/sbin/nologin " + name + " 2>/dev/null").c_str()) == 0;
        if (!made) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    const struct passwd *entry = made ? getpwnam(name.c_str()) : nullptr;
    if (entry != nullptr) {
        uid = entry->pw_uid;
        gid = entry->pw_gid;
    }
}

throwaway_user::~throwaway_user() {
    for (int attempt = 0; attempt < 50 && made; attempt++) {
        // made turns false once userdel succeeds, which ends the loop.
        made = std::system(("userdel " + name + " 2>/dev/null").c_str()) != 0;
        if (made) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

shared_directory::shared_directory() {
    chmod(path.c_str(), 0755);
}

// dir is declared before path, so the directory exists when path is computed from it.
reachable_program::reachable_program(const std::string &program) : path(dir.file("program")) {
    write_file(path, read_file(program));
    chmod(path.c_str(), 0755);
}
