/*
 * Runs a program as a child process for tests, feeds it input through a pipe and gathers its
 * output, errors, exit state and peak memory. The child applies the redirections, limits and user
 * change from the options before exec, while the parent drives the three pipes from one poll loop
 * and reaps the child once they are closed. Setup failures in the parent surface as exceptions,
 * but those the child detects appear as exit codes 126 or 127. The remaining helpers manage a
 * temporary directory and whole-file access.
 */
#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

}  // namespace

program_run run_program(const std::string &program, const std::string &directory,
                        const std::string &answers, long address_space_limit) {
    run_options options;
    options.address_space_limit = address_space_limit;
    return run_program(program, directory, answers, options);
}

program_run run_program(const std::string &program, const std::string &directory,
                        const std::string &answers, const run_options &options) {
    // A program that ends before reading all answers must not end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int to_child[2];
    int from_child[2];
    int errors_from_child[2];
    check(pipe(to_child) == 0 && pipe(from_child) == 0 && pipe(errors_from_child) == 0, "pipe");
    // Made before the fork: the child only execs.
    std::vector<char *> arguments = {const_cast<char *>(program.c_str())};
    for (const std::string &argument : options.arguments) {
        arguments.push_back(const_cast<char *>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    std::vector<char *> environment;
    for (const std::string &entry : options.environment) {
        environment.push_back(const_cast<char *>(entry.c_str()));
    }
    environment.push_back(nullptr);
    const pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        dup2(errors_from_child[1], 2);
        // With "-" the program starts without descriptor 1, so its writes there fail. A path is
        // opened before chdir, so a relative one resolves against the caller's directory. Either
        // way run.output stays empty.
        if (options.standard_output == "-") {
            close(1);
        } else if (!options.standard_output.empty()) {
            const int out =
                open(options.standard_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            close(out);
        }
        // Left open, the child's own copy of to_child[1] would keep its standard input from ever
        // reaching end of file.
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1], errors_from_child[0],
                       errors_from_child[1]}) {
            close(fd);
        }
        // Exec comes after this, so a relative program path is resolved from the new directory.
        if (chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        if (options.address_space_limit > 0) {
            struct rlimit limit = {static_cast<rlim_t>(options.address_space_limit),
                                   static_cast<rlim_t>(options.address_space_limit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.file_size_limit > 0) {
            struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                                   static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // A signal that dumps core leaves no core file among the files a test checks.
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        // Groups go first, because after setuid to an ordinary user the process may no longer
        // change them. A negative user skips the whole step.
        if (options.user >= 0 &&
            (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.group)) != 0 ||
             setuid(static_cast<uid_t>(options.user)) != 0)) {
            _exit(126);
        }
        // An ignored signal stays ignored across exec, so the default must be restored for the
        // program.
        signal(SIGPIPE, SIG_DFL);
        // A separate flag lets a test pass an entirely empty environment.
        if (options.environment_given) {
            execve(program.c_str(), arguments.data(), environment.data());
        } else {
            execv(program.c_str(), arguments.data());
        }
        _exit(127);
    }
    // While the parent held these write ends, its reads would never see end of file.
    close(to_child[0]);
    close(from_child[1]);
    close(errors_from_child[1]);

    // Feed the answers and collect both streams together, so that no pipe fills up and stalls.
    program_run run;
    std::size_t fed = 0;
    // A blocking write of long answers could stall the loop while the child waits for its output
    // to be drained.
    fcntl(to_child[1], F_SETFL, O_NONBLOCK);
    int input = to_child[1];
    if (answers.empty()) {
        close(input);
        // poll skips negative descriptors, so -1 marks a finished stream here and below.
        input = -1;
    }
    int open_streams = 2;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(options.time_limit * 1000));
    while (open_streams > 0 || input >= 0) {
        struct pollfd fds[3] = {
            {from_child[0], POLLIN, 0}, {errors_from_child[0], POLLIN, 0}, {input, POLLOUT, 0}};
        // A program that hangs is killed at its limit, so that the test fails in seconds.
        if (!run.killed && std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            run.killed = true;
        }
        // The 100 ms timeout brings the loop back to the deadline check even when the program is
        // silent.
        if (poll(fds, 3, 100) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; i++) {
            // A closed pipe without data may report POLLHUP alone; the read then returns 0 and
            // retires the stream.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    close(fds[i].fd);
                    (i == 0 ? from_child[0] : errors_from_child[0]) = -1;
                    open_streams--;
                } else {
                    (i == 0 ? run.output : run.errors).append(buffer, got);
                }
            }
        }
        if (input >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            // Writes may be partial: with 100000 bytes of answers and 65536 accepted, the next
            // round offers the remaining 34464.
            const ssize_t put = write(input, answers.data() + fed, answers.size() - fed);
            if (put > 0) {
                fed += put;
            }
            if (put < 0 || fed == answers.size()) {
                close(input);
                input = -1;
            }
        }
    }
    int status = 0;
    struct rusage usage = {};
    wait4(child, &status, 0, &usage);
    run.peak_resident_kb = usage.ru_maxrss;
    // A program killed at the deadline yields status -1, signal 9 and killed set.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

scratch_directory::scratch_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dt-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real directory name.
    check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path = pattern;
}

scratch_directory::~scratch_directory() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing filesystem_error out of the
    // destructor.
    std::filesystem::remove_all(path, ignored);
}

std::string scratch_directory::file(const std::string &name) const {
    return path + "/" + name;
}

std::vector<std::string> scratch_directory::names() const {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(path)) {
        found.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so sorting makes comparisons repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

std::string read_file(const std::string &path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream bytes;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    bytes << stream.rdbuf();
    return bytes.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream stream(path, std::ios::binary);
    stream << bytes;
}

bool file_exists(const std::string &path) {
    struct stat status;
    // stat follows symbolic links, so a dangling link counts as absent, while a directory counts
    // as existing.
    return stat(path.c_str(), &status) == 0;
}
