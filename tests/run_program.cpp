#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

}  // namespace

program_run run_program(const std::string &program, const std::string &directory,
                        const std::string &answers, long address_space_limit) {
    // A program that ends before reading all answers must not end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int to_child[2];
    int from_child[2];
    int errors_from_child[2];
    check(pipe(to_child) == 0 && pipe(from_child) == 0 && pipe(errors_from_child) == 0, "pipe");
    const pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        dup2(errors_from_child[1], 2);
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1], errors_from_child[0],
                       errors_from_child[1]}) {
            close(fd);
        }
        if (chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        if (address_space_limit > 0) {
            struct rlimit limit = {static_cast<rlim_t>(address_space_limit),
                                   static_cast<rlim_t>(address_space_limit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    close(errors_from_child[1]);

    // Feed the answers and collect both streams together, so that no pipe fills up and stalls.
    program_run run;
    std::size_t fed = 0;
    fcntl(to_child[1], F_SETFL, O_NONBLOCK);
    int input = to_child[1];
    if (answers.empty()) {
        close(input);
        input = -1;
    }
    int open_streams = 2;
    char buffer[65536];
    while (open_streams > 0 || input >= 0) {
        struct pollfd fds[3] = {
            {from_child[0], POLLIN, 0}, {errors_from_child[0], POLLIN, 0}, {input, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            continue;
        }
        for (int i = 0; i < 2; i++) {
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
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

scratch_directory::scratch_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dt-test-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path = pattern;
}

scratch_directory::~scratch_directory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string scratch_directory::file(const std::string &name) const {
    return path + "/" + name;
}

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

bool file_exists(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}
