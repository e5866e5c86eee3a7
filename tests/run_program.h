// Runs the built program as a user would: answers on standard input, in a given directory.
#ifndef DOUBLE_THRESHOLD_TESTS_RUN_PROGRAM_H
#define DOUBLE_THRESHOLD_TESTS_RUN_PROGRAM_H

#include <string>

struct program_run {
    std::string output;  // everything written on standard output
    std::string errors;  // everything written on the error stream
    int status = -1;     // exit status, or -1 when the program did not exit normally
};

// Runs program in directory with answers on standard input. A positive address_space_limit
// (bytes) is set as the child's RLIMIT_AS before it starts.
program_run run_program(const std::string &program, const std::string &directory,
                        const std::string &answers, long address_space_limit = 0);

// A new empty directory under the system's temporary directory, removed with its files when
// the value goes out of scope.
struct scratch_directory {
    std::string path;
    scratch_directory();
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;
    ~scratch_directory();
    std::string file(const std::string &name) const;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

#endif
