// Runs the built program as a user would: answers on standard input, in a given directory.
#ifndef DOUBLE_THRESHOLD_TESTS_RUN_PROGRAM_H
#define DOUBLE_THRESHOLD_TESTS_RUN_PROGRAM_H

#include <sys/types.h>

#include <string>
#include <thread>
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
    long address_space_limit = 0;     // bytes of RLIMIT_AS, when positive
    long file_size_limit = 0;         // bytes of RLIMIT_FSIZE, when positive
    double time_limit = 30;           // seconds, after which the program is killed
    std::string standard_output;      // a file to write standard output to, "-" to close it, or
                                      // empty for a pipe whose text is returned
    bool errors_into_output = false;  // standard error on standard output's pipe (2>&1)
    long user = -1;                   // a user id to run as (with its group), when not negative
    long group = -1;
    bool environment_given = false;
    std::vector<std::string> environment;  // used when environment_given
    std::vector<std::string> arguments;    // given to the program after its name
    std::string cgroup;  // a cgroup directory the program joins before it starts, when given
};

// In a child process before it execs the program: no core file among the files a test checks,
// every signal at its default and unblocked (the tests ignore SIGPIPE, which a child would
// inherit).
void reset_child();

// Runs program in directory with answers on standard input. A positive address_space_limit
// (bytes) is set as the child's RLIMIT_AS before it starts.
program_run run_program(const std::string &program, const std::string &directory,
                        const std::string &answers, long address_space_limit = 0);

// The same, with the options given.
program_run run_program(const std::string &program, const std::string &directory,
                        const std::string &answers, const run_options &options);

// Starts program in directory with standard input from the file answers_path, standard output
// on /dev/null and, when descriptor_4 is not negative, a copy of it as descriptor 4; every
// signal at its default and unblocked, no core dumps, and SIGALRM after time_limit seconds.
// Returns the child's process id, or -1.
pid_t start_program(const std::string &program, const std::string &directory,
                    const std::string &answers_path, int descriptor_4 = -1,
                    unsigned time_limit = 30);

// Waits for child for at most seconds, killing it then; its wait status.
int wait_for_child(pid_t child, double seconds = 30);

// Makes a FIFO at path and starts a thread that writes bytes into it, then, when endless, zeros
// until the reader goes; the FIFO is closed at the end. The thread gives up when no reader
// opens the FIFO within 10 seconds. Join the thread after the run.
std::thread feed_fifo(const std::string &path, const std::string &bytes, bool endless = false);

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
