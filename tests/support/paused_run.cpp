/*
 * Starts the program under strace, which delays its first fsync, and watches /proc until the
 * program is seen inside that call. The constructor prepares files and environment, forks and
 * polls; it returns with paused_ set, or without it when strace ended or 20 s passed. The test
 * then acts, may call send, and calls finish, which waits and collects the output files. Reaping
 * goes through ended, which keeps the wait status for finish.
 */
#include "paused_run.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char **environ;

namespace {

// The first number in text, or -1.
long first_number(const std::string &text) {
    std::istringstream stream(text);
    long number = -1;
    // The state of the stream decides, not the number: a failed read sets it to 0, which is a
    // valid system call number. The text "running" gives -1.
    return stream >> number ? number : -1;
}

}  // namespace

std::string strace_path() {
    const char *path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::string candidate = (directory.empty() ? "." : directory) + "/strace";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

paused_run::paused_run(const std::string &program, const std::string &directory,
                       const std::string &answers, const pause_options &options) {
    write_file(files_.file("answers"), answers);
    const std::string answers_path = files_.file("answers");
    const std::string output_path = files_.file("output");
    const std::string errors_path = files_.file("errors");
    // The first fsync held for 3 s (strace 6 counts the delay in microseconds).
    const std::vector<std::string> words = {
        strace_path(), "-f",          "-o", "/dev/null",
        "-e",          "trace=fsync", "-e", "inject=fsync:delay_enter=3000000:when=1",
        program};
    std::vector<std::string> entries;
    for (char **entry = environ; *entry != nullptr; entry++) {
        if (std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) {
            entries.push_back(*entry);
        }
    }
    // The inherited ASAN_OPTIONS was left out above and is joined again here with detect_leaks=0
    // at the end, where it overrides an earlier setting: "a=1" becomes "a=1:detect_leaks=0".
    const char *sanitizer = std::getenv("ASAN_OPTIONS");
    entries.push_back(
        "ASAN_OPTIONS=" + (sanitizer != nullptr ? std::string(sanitizer) + ":" : std::string()) +
        "detect_leaks=0");
    entries.insert(entries.end(), options.environment.begin(), options.environment.end());
    // Made before the fork: the child only execs.
    std::vector<char *> arguments;
    for (const std::string &word : words) {
        arguments.push_back(const_cast<char *>(word.c_str()));
    }
    arguments.push_back(nullptr);
    std::vector<char *> environment;
    for (const std::string &entry : entries) {
        environment.push_back(const_cast<char *>(entry.c_str()));
    }
    environment.push_back(nullptr);

    strace_ = fork();
    if (strace_ == 0) {
        // Opened while the child still has the test's user, since the files may be out of reach
        // after the change of user.
        const int in = open(answers_path.c_str(), O_RDONLY);
        const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errors = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || errors < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(errors, 2) < 0 || chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        for (int fd = 3; fd < 1024; fd++) {
            close(fd);
        }
        reset_child();
        // Must follow reset_child, which would set SIGHUP back to its default; an ignored signal
        // stays ignored across exec.
        if (options.hangup_ignored) {
            signal(SIGHUP, SIG_IGN);
        }
        // setuid comes last, because without root the two calls before it would fail.
        if (options.user >= 0 &&
            (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.group)) != 0 ||
             setuid(static_cast<uid_t>(options.user)) != 0)) {
            _exit(126);
        }
        execve(arguments[0], arguments.data(), environment.data());
        _exit(127);
    }
    if (strace_ < 0) {
        return;
    }
    // The program is strace's child (strace makes and ends children of its own to probe the
    // kernel first); held, it sits at the entry of fsync.
    children_ =
        "/proc/" + std::to_string(strace_) + "/task/" + std::to_string(strace_) + "/children";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!paused_ && !ended(false) && std::chrono::steady_clock::now() < deadline) {
        std::istringstream listed(read_file(children_));
        long child = 0;
        while (!paused_ && listed >> child) {
            // For a blocked process this file begins with the number of its system call. A child
            // that has gone meanwhile reads as empty text and counts as -1.
            paused_ =
                first_number(read_file("/proc/" + std::to_string(child) + "/syscall")) == SYS_fsync;
            tracee_ = paused_ ? static_cast<pid_t>(child) : tracee_;
        }
        if (!paused_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

paused_run::~paused_run() {
    if (strace_ > 0 && !ended(false)) {
        kill_all();
        ended(true);
    }
}

void paused_run::send(int signal_number) const {
    // Where no program was seen in fsync, tracee_ is -1, and kill with -1 would signal every
    // process the test may reach.
    if (tracee_ > 0 && !ended_) {
        kill(tracee_, signal_number);
    }
}

program_run paused_run::finish(double seconds) {
    program_run run;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (strace_ > 0 && !ended(false)) {
        if (!run.killed && std::chrono::steady_clock::now() > deadline) {
            kill_all();
            run.killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.output = read_file(files_.file("output"));
    run.errors = read_file(files_.file("errors"));
    // A run ended by signal 15 gives status -1 and signal 15; one that exits with 3 gives status 3
    // and signal 0.
    run.status = WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : -1;
    run.signal = WIFSIGNALED(wait_status_) ? WTERMSIG(wait_status_) : 0;
    return run;
}

void paused_run::kill_all() {
    // The program first: strace killed would let it go on untraced.
    std::istringstream listed(read_file(children_));
    long child = 0;
    while (listed >> child) {
        kill(static_cast<pid_t>(child), SIGKILL);
    }
    // Both callers have just seen that strace is not yet reaped, so its id cannot belong to
    // another process.
    kill(strace_, SIGKILL);
}

bool paused_run::ended(bool block) {
    // ended_ is checked first: once strace is reaped, a second waitpid would fail.
    if (!ended_ && waitpid(strace_, &wait_status_, block ? 0 : WNOHANG) == strace_) {
        ended_ = true;
    }
    return ended_;
}
