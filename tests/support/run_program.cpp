/*
 * Starts programs for the tests with chosen streams, limits, user and environment, and reports how
 * they ended. run_program does it in one call: it forks, sets up the child, feeds and reads the
 * pipes in one poll loop, then reaps. start_program and wait_for_child split this for tests that
 * act while the program runs. The child tells of a failed step by its exit status: 125 for the
 * cgroup, 126 for the user, 127 for the directory or the exec. The rest feeds FIFOs and handles
 * scratch files.
 */
#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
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

// In a child before it execs: into directory (status 127 where it cannot), then as
// reset_child leaves it.
void prepare_child(const std::string &directory) {
    if (chdir(directory.c_str()) != 0) {
        _exit(127);
    }
    reset_child();
}

// In a child: moves it into the cgroup directory (status 125 where it cannot). Only calls that
// are safe after a fork in a process with threads.
void join_cgroup(const std::string &cgroup) {
    char digits[24];
    char *at = digits + sizeof digits;
    // Digits are stored from the end backwards: 4071 stores 1, 7, 0, 4 and leaves at on "4071",
    // length 4. The second condition yields at least one digit, and 24 places are enough for a
    // 64-bit number.
    for (long pid = getpid(); pid > 0 || at == digits + sizeof digits; pid /= 10) {
        *--at = static_cast<char>('0' + pid % 10);
    }
    const std::string procs = cgroup + "/cgroup.procs";
    const int fd = open(procs.c_str(), O_WRONLY);
    const ssize_t length = digits + sizeof digits - at;
    if (fd < 0 || write(fd, at, length) != length || close(fd) != 0) {
        _exit(125);
    }
}

}  // namespace

void reset_child() {
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Blocked and ignored signals would stay so across exec, such as the SIGPIPE that run_program
    // ignores. For SIGKILL and SIGSTOP signal just fails, as their handling cannot be changed.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; s++) {
        signal(s, SIG_DFL);
    }
}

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
        // Set before standard output is replaced below, so with errors_into_output the errors
        // reach run.output even when the output goes to a file.
        dup2(options.errors_into_output ? from_child[1] : errors_from_child[1], 2);
        // "-" runs the program with standard output closed. A relative path counts from the test's
        // directory, as the chdir comes later.
        if (options.standard_output == "-") {
            close(1);
        } else if (!options.standard_output.empty()) {
            const int out =
                open(options.standard_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            close(out);
        }
        // If the child kept the write end of its own input, it would never see the end of the
        // answers.
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1], errors_from_child[0],
                       errors_from_child[1]}) {
            close(fd);
        }
        prepare_child(directory);
        if (!options.cgroup.empty()) {
            join_cgroup(options.cgroup);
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
        // Done after the cgroup is joined, which may need the rights given up here. setuid is
        // last, because the group calls need root.
        if (options.user >= 0 &&
            (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.group)) != 0 ||
             setuid(static_cast<uid_t>(options.user)) != 0)) {
            _exit(126);
        }
        // The flag tells an empty environment, passed on as such, from none given, where the
        // test's own is inherited.
        if (options.environment_given) {
            execve(program.c_str(), arguments.data(), environment.data());
        } else {
            execv(program.c_str(), arguments.data());
        }
        _exit(127);
    }
    // While the parent held these write ends, its reads would never see the end of the streams.
    // With the read end closed too, a write after the program has gone fails instead of filling
    // the pipe.
    close(to_child[0]);
    close(from_child[1]);
    close(errors_from_child[1]);

    // Feed the answers and collect both streams together, so that no pipe fills up and stalls.
    program_run run;
    std::size_t fed = 0;
    // A blocking write of long answers could stall while the program itself waits for its output
    // to be read.
    fcntl(to_child[1], F_SETFL, O_NONBLOCK);
    int input = to_child[1];
    if (answers.empty()) {
        close(input);
        input = -1;
    }
    int open_streams = 2;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(options.time_limit * 1000));
    while (open_streams > 0 || input >= 0) {
        // poll passes over entries whose descriptor is -1, which is how closed streams drop out.
        struct pollfd fds[3] = {
            {from_child[0], POLLIN, 0}, {errors_from_child[0], POLLIN, 0}, {input, POLLOUT, 0}};
        // A program that hangs is killed at its limit, so that the test fails in seconds.
        if (!run.killed && std::chrono::steady_clock::now() > deadline) {
            // The child is not reaped before wait4, so the id is still its own. Its death closes
            // its ends of the pipes, which lets the loop finish in the usual way.
            kill(child, SIGKILL);
            run.killed = true;
        }
        if (poll(fds, 3, 100) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; i++) {
            // POLLHUP can come alone when a stream closes without data; read then returns 0 and
            // the stream is retired.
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
        // POLLERR means that the read end is gone; the write then fails and the remaining answers
        // are dropped. After a partial write, say 65536 of 100000 bytes, fed keeps the place for
        // the next round.
        if (input >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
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
    // wait4 gives the resource usage of this one child; Linux counts ru_maxrss in kilobytes.
    wait4(child, &status, 0, &usage);
    run.peak_resident_kb = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

pid_t start_program(const std::string &program, const std::string &directory,
                    const std::string &answers_path, int descriptor_4, unsigned time_limit) {
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(answers_path.c_str(), O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        // Descriptors 0 and 1 are put in place first, since in or out may itself be number 4 and
        // would be overwritten.
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            (descriptor_4 >= 0 && dup2(descriptor_4, 4) < 0)) {
            _exit(127);
        }
        // Nothing else of the test's stays open in the program.
        for (int fd = 3; fd < 1024; fd++) {
            if (fd != 4 || descriptor_4 < 0) {
                close(fd);
            }
        }
        prepare_child(directory);
        // A pending alarm survives exec, and reset_child has put SIGALRM at its default, so a
        // hanging program ends after time_limit seconds.
        alarm(time_limit);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return child;
}

// Returns the raw wait status, to be taken apart with WIFEXITED and its kin; a child killed at the
// deadline shows SIGKILL there. It polls because waitpid has no time limit.
int wait_for_child(pid_t child, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    int status = 0;
    bool killed = false;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

std::thread feed_fifo(const std::string &path, const std::string &bytes, bool endless) {
    // A reader that goes must not end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    check(mkfifo(path.c_str(), 0600) == 0, "mkfifo");
    // The thread works on copies, as it outlives this call; the caller has to join it.
    return std::thread([path, bytes, endless] {
        int fifo = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Without a reader the open fails at once, so the thread gives up after 10 s instead of
        // holding up the join for good.
        while ((fifo = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (fifo < 0) {
            return;
        }
        fcntl(fifo, F_SETFL, 0);
        std::size_t done = 0;
        ssize_t put = 0;
        while (done < bytes.size() &&
               (put = write(fifo, bytes.data() + done, bytes.size() - done)) > 0) {
            done += static_cast<std::size_t>(put);
        }
        const std::string zeros(65536, '\0');
        // Zeros follow only when all of bytes went out, and go on until the reader closes and the
        // write fails.
        while (endless && done == bytes.size() && write(fifo, zeros.data(), zeros.size()) > 0) {
        }
        close(fifo);
    });
}

scratch_directory::scratch_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dt-test-XXXXXX").string();
    // mkdtemp fills in the pattern in place, so it then holds the real name.
    check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path = pattern;
}

scratch_directory::~scratch_directory() {
    std::error_code ignored;
    // With an error code a failed removal does not throw; an exception leaving a destructor would
    // end the test program.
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
    // The iterator's order is unspecified; sorting makes lists comparable.
    std::sort(found.begin(), found.end());
    return found;
}

// A file that cannot be opened gives "", which the cgroup and /proc lookups count on. It reads to
// the end rather than by size, as /proc files commonly report size 0.
std::string read_file(const std::string &path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream stream(path, std::ios::binary);
    stream << bytes;
}

// stat follows links: a directory counts as existing, a link to nothing does not.
bool file_exists(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}
