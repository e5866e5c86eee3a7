// Fixtures of the end-to-end tests that use the system itself: small file systems, the shell,
// other users, and all that a file carries.
#ifndef DOUBLE_THRESHOLD_TESTS_SYSTEM_FIXTURES_H
#define DOUBLE_THRESHOLD_TESTS_SYSTEM_FIXTURES_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

#include "run_program.h"

// A small file system of its own (a tmpfs of size, as "96k"), which fills up; unmounted with
// the value. mounted is false where it cannot be mounted (it needs root).
struct small_file_system {
    scratch_directory dir;
    bool mounted = false;
    explicit small_file_system(const char *size);
    small_file_system(const small_file_system &) = delete;
    small_file_system &operator=(const small_file_system &) = delete;
    ~small_file_system();
};

// The shell's single quotes around text.
std::string quoted(const std::string &text);

// Runs command with bash (at most 30 s); returns what it printed on both streams, and sets
// *status to its exit status.
std::string shell(const std::string &command, int *status = nullptr);

// The target of the link at path, or "" where there is none.
std::string link_target(const std::string &path);

// All that a file carries besides its bytes: owner, group, mode, link count, ACL and extended
// attributes.
std::string carried(const std::string &path);

// The result of program's run with these answers, made in a directory of its own that holds
// input as in.pgm.
std::string reference_result(const std::string &program, const std::string &input,
                             const std::string &answers, const std::string &output_name);

// Tests that need root and the ACL and attribute tools: skipped elsewhere, required where
// DT_PRIVILEGED_TESTS_REQUIRED is set (CI).
class Privileged : public ::testing::Test {
   protected:
    void SetUp() override;
};

// A user made for one test and removed after it, with the group "users".
struct throwaway_user {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    bool made = false;
    throwaway_user();
    throwaway_user(const throwaway_user &) = delete;
    throwaway_user &operator=(const throwaway_user &) = delete;
    ~throwaway_user();
};

// A scratch directory that another user may enter.
struct shared_directory : scratch_directory {
    shared_directory();
};

// A copy of program that every user can run: the build tree may lie in a home directory that
// only its owner can enter.
struct reachable_program {
    shared_directory dir;
    std::string path;
    explicit reachable_program(const std::string &program);
};

#endif
