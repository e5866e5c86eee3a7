// Runs the built program as a user would: answers on standard input, in a given directory.
#ifndef DOUBLE_THRESHOLD_TESTS_RUN_PROGRAM_H
#define DOUBLE_THRESHOLD_TESTS_RUN_PROGRAM_H

#include <string>
#include <vector>

struct program_run {
    std::string output;         // everything written on standard output
    std::string errors;         // everything written on the error stream
    int status = -1;            // exit status, or -1 when the program did not exit normally
    int signal = 0;             // the signal that ended it, or 0
    bool killed = false;        // it outlived its time limit and was killed
    long peak_resident_kb = 0;  // the most memory it held at once
};

// How the program is started, beyond its answers.
struct run_options {
    long address_space_limit = 0;  // bytes of RLIMIT_AS, when positive
    long file_size_limit = 0;      // bytes of RLIMIT_FSIZE, when positive
    double time_limit = 30;        // seconds, after which the program is killed
    std::string standard_output;   // a file to write standard output to, "-" to close it, or
                                   // empty for a pipe whose text is returned
    long user = -1;                // a user id to run as (with its group), when not negative
    long group = -1;
    bool environment_given = false;
    std::vector<std::string> environment;  // used when environment_given
    std::vector<std::string> arguments;    // given to the program after its name
};

// Runs program in directory with answers on standard input. A positive address_space_limit
// (bytes) is set as the child's RLIMIT_AS before it starts.
program_run run_program(const std::string &program, const std::string &directory,
                        const std::string &answers, long address_space_limit = 0);

// The same, with the options given.
program_run run_program(const std::string &program, const std::string &directory,
                        const std::string &answers, const run_options &options);

// A new empty directory under the system's temporary directory, removed with its files when
// the value goes out of scope.
struct scratch_directory {
    std::string path;
    scratch_directory();
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;
    ~scratch_directory();
    std::string file(const std::string &name) const;
    // The names of the files it holds, sorted.
    std::vector<std::string> names() const;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

#endif
