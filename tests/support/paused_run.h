// A run of the program held at the moment its result is complete. The program writes the result
// into a temporary file and syncs it once, right before it puts the result in place; under
// strace that first fsync is held for 3 s, during which a test changes what the run will meet.
#ifndef DOUBLE_THRESHOLD_TESTS_PAUSED_RUN_H
#define DOUBLE_THRESHOLD_TESTS_PAUSED_RUN_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "run_program.h"

// The path of strace, or "" where it is not installed.
std::string strace_path();

// How a paused run is started, beyond its answers.
struct pause_options {
    long user = -1;  // a user id to run as (with its group, no others), when not negative
    long group = -1;
    bool hangup_ignored = false;           // SIGHUP ignored from the start, as under nohup
    std::vector<std::string> environment;  // "NAME=value" entries added to the test's own
};

// Starts program in directory under strace, with answers on standard input, and waits (at most
// 20 s) until it sits in its first fsync. Every signal is at its default and unblocked (but
// SIGHUP when hangup_ignored), LeakSanitizer is off (it cannot run under ptrace). The run is
// killed when the value goes before finish.
class paused_run {
   public:
    paused_run(const std::string &program, const std::string &directory, const std::string &answers,
               const pause_options &options = pause_options());
    paused_run(const paused_run &) = delete;
    paused_run &operator=(const paused_run &) = delete;
    ~paused_run();

    // Whether the run was seen held in its first fsync.
    bool paused() const {
        return paused_;
    }
    // Sends signal_number to the program (not to strace); it comes when the fsync is let go.
    void send(int signal_number) const;
    // Waits at most seconds for the run to end, killing it then; its transcript, status and
    // ending signal (strace ends as the program did).
    program_run finish(double seconds = 20);

   private:
    void kill_all();
    bool ended(bool block);

    scratch_directory files_;  // answers, standard output, error stream
    std::string children_;     // the /proc file that lists strace's children
    pid_t strace_ = -1;
    pid_t tracee_ = -1;
    int wait_status_ = 0;
    bool ended_ = false;
    bool paused_ = false;
};

#endif
