// What the end-to-end tests of the program share: the program, the limits a run is held to, and
// the samples of the small image in other layouts.
#ifndef DOUBLE_THRESHOLD_TESTS_PROGRAM_FIXTURES_H
#define DOUBLE_THRESHOLD_TESTS_PROGRAM_FIXTURES_H

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "greymaps.h"
#include "run_program.h"

inline const std::string PROGRAM = PROGRAM_PATH;

// The address space a run may use where hostile input must not cost memory. A sanitized
// program reserves its shadow memory up front, so there no limit is set.
#ifdef DT_SANITIZED
inline const long SMALL_ADDRESS_SPACE = 0;
#else
inline const long SMALL_ADDRESS_SPACE = 64L << 20;

#endif

// The memory a run holds beyond its data (the program, the C library's and the reader's
// buffers), in KB: more under a sanitizer.
#ifdef DT_SANITIZED
inline const long RUN_OVERHEAD_KB = 48 * 1024;
#else
inline const long RUN_OVERHEAD_KB = 16 * 1024;

#endif

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

// SMALL_PIXELS as the samples of other layouts: decimal text, or two bytes each.
inline std::string plain_samples(const std::string &separator) {
    std::string text;
    for (unsigned char c : SMALL_PIXELS) {
        text += std::to_string(c) + separator;
    }
    return text;
}

inline std::string word_samples() {
    std::string words;
    for (unsigned char c : SMALL_PIXELS) {
        words += '\0';
        words += static_cast<char>(c);
    }
    return words;
}

// A header for the 5 x 3 image, made exactly length bytes long by a comment.
inline std::string header_of_length(long length) {
    const std::string end = "\n5 3\n255\n";
    return "P5\n#" + std::string(length - 4 - end.size(), 'x') + end;
}

// Reads descriptor to its end.
inline std::string read_all(int descriptor) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(descriptor, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The exit status of child, waited for at most 30 seconds; -1 when it did not exit.
inline int exit_status(pid_t child) {
    const int status = wait_for_child(child, 30);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the program with arguments in directory, its standard streams on the descriptors
// given; ended by SIGALRM after 30 seconds, so that a hang ends the reads of its output.
inline pid_t start_with_streams(const std::vector<std::string> &arguments,
                                const std::string &directory, int input, int output, int errors) {
    std::vector<char *> argv = {const_cast<char *>(PROGRAM.c_str())};
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(input, 0);
        dup2(output, 1);
        dup2(errors, 2);
        if (chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        reset_child();
        alarm(30);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

#endif
