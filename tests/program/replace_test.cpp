// End-to-end: how a run puts its result in place of an existing output, and what it does when
// others act on that file, its names or its directory at the moment the result is complete
// (the run held there under strace, see paused_run.h).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "greymaps.h"
#include "paused_run.h"
#include "run_program.h"
#include "skipping.h"
#include "system_fixtures.h"
#include "transcript.h"

namespace {

const std::string PROGRAM = PROGRAM_PATH;
const std::string ANSWERS = "in.pgm\n100\n180\nout.pgm\n";
// The transcript of a run ended at the pause: the prompts, and the line end after the last.
const std::string ENDED_AT_THE_PAUSE = prompts_up_to(4) + "\n";

// Whether the file at path holds exactly bytes; where not, what it holds, in short.
::testing::AssertionResult holds(const std::string &path, const std::string &bytes) {
    if (!file_exists(path)) {
        return ::testing::AssertionFailure() << path << " does not exist";
    }
    const std::string got = read_file(path);
    if (got == bytes) {
        return ::testing::AssertionSuccess();
    }
    const std::size_t at =
        std::mismatch(got.begin(), got.begin() + std::min(got.size(), bytes.size()), bytes.begin())
            .first -
        got.begin();
    return ::testing::AssertionFailure()
           << path << " holds " << got.size() << " bytes, not " << bytes.size()
           << "; they differ from byte " << at << ", which begins \"" << got.substr(0, 24) << "\"";
}

// Permission bits in octal, as "0644".
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The permission bits of the file at path; "" where there is none.
std::string mode_of(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? octal(status.st_mode) : "";
}

long inode_of(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_ino) : -1;
}

// The names, with name among them.
std::vector<std::string> with(std::vector<std::string> names, const std::string &name) {
    names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// Runs command in directory with bash; "" and status 0 when all went well.
std::string in_directory(const std::string &directory, const std::string &command) {
    int status = 0;
    const std::string said = shell("cd " + quoted(directory) + " && " + command, &status);
    return status == 0 ? said : said + "(status " + std::to_string(status) + ")";
}

// A shell command run when the value goes, whatever the test asserted before: the undoing of
// chattr +i (on all the directory holds, a file that took the flag over among them), without
// which the scratch directory cannot be removed.
struct command_at_end {
    std::string command;
    ~command_at_end() {
        if (!command.empty()) {
            shell(command);
        }
    }
};

// Whether chattr +i works on a file and on a directory under path.
bool immutable_works(const std::string &path) {
    int status = 0;
    shell("cd " + quoted(path) +
              " && mkdir probe && touch probe/f && chattr +i probe/f && chattr -i probe/f && "
              "chattr +i probe && chattr -i probe; s=$?; rm -rf probe; exit $s",
          &status);
    return status == 0;
}

// A scratch directory where chattr +i works: under the temporary directory or, where that file
// system does not allow it, on a tmpfs of its own. dir is null where neither does.
struct immutable_capable {
    scratch_directory plain;
    std::unique_ptr<small_file_system> disk;
    const scratch_directory *dir = nullptr;
    immutable_capable() {
        if (immutable_works(plain.path)) {
            dir = &plain;
            return;
        }
        disk = std::make_unique<small_file_system>("8m");
        if (disk->mounted && immutable_works(disk->dir.path)) {
            dir = &disk->dir;
        }
    }
};

// Runs held at their first fsync: skipped where strace is missing, required in CI.
class PausedReplace : public ::testing::Test {
   protected:
    void SetUp() override {
        if (strace_path().empty()) {
            SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED", "needs strace (Debian: strace)");
        }
    }
};

// The same, as root, with chattr.
class PrivilegedPaused : public Privileged {
   protected:
    void SetUp() override {
        Privileged::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (strace_path().empty() || std::system("command -v chattr >/dev/null") != 0) {
            SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED",
                                 "needs strace and chattr (Debian: strace, e2fsprogs)");
        }
    }
};

}  // namespace

// What others do to the old file at the moment the result is complete is honoured: a mode
// narrowed by its owner stays narrowed, a name added meanwhile gets the result too; a hangup
// that was ignored from the start (as under nohup) stays ignored.
namespace {

struct meanwhile_case {
    const char *name;    // of the test
    const char *during;  // run in the directory during the pause, or nullptr
    int signal_number;   // sent to the run during the pause, or 0
    bool hangup_ignored;
    const char *mode;         // of out.pgm after the run
    const char *second_name;  // another name of out.pgm after the run, or nullptr
};

const meanwhile_case MEANWHILE_CASES[] = {
    {"TheOwnerNarrowsTheMode", "chmod 0600 out.pgm", 0, false, "0600", nullptr},
    {"ASecondNameIsMade", "ln out.pgm other.pgm", 0, false, "0644", "other.pgm"},
    {"AHangupIgnoredFromTheStart", nullptr, SIGHUP, true, "0644", nullptr},
};

// Each case a test of its own, since each waits out a pause.
class PausedReplaceMeanwhile : public PausedReplace,
                               public ::testing::WithParamInterface<meanwhile_case> {};

}  // namespace

TEST_P(PausedReplaceMeanwhile, WhatIsDoneToTheOldFileIsHonoured) {
    const meanwhile_case &c = GetParam();
    const std::string input = noise_greymap(20, 10);
    const std::string expected = reference_result(PROGRAM, input, ANSWERS, "out.pgm");
    scratch_directory dir;
    write_file(dir.file("in.pgm"), input);
    write_file(dir.file("out.pgm"), "existing");
    ASSERT_EQ(chmod(dir.file("out.pgm").c_str(), 0644), 0);
    const std::vector<std::string> before = dir.names();
    pause_options options;
    options.hangup_ignored = c.hangup_ignored;
    paused_run run(PROGRAM, dir.path, ANSWERS, options);
    ASSERT_TRUE(run.paused());
    if (c.during != nullptr) {
        EXPECT_EQ(in_directory(dir.path, c.during), "");
    }
    if (c.signal_number != 0) {
        run.send(c.signal_number);
    }
    const program_run ended = run.finish();
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.errors, "");
    EXPECT_EQ(ended.output, successful_run("out.pgm"));
    EXPECT_TRUE(holds(dir.file("out.pgm"), expected));
    EXPECT_EQ(mode_of(dir.file("out.pgm")), c.mode);
    if (c.second_name != nullptr) {
        EXPECT_EQ(dir.names(), with(before, c.second_name));
        EXPECT_TRUE(holds(dir.file(c.second_name), expected));
        EXPECT_EQ(inode_of(dir.file(c.second_name)), inode_of(dir.file("out.pgm")));
    } else {
        EXPECT_EQ(dir.names(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PausedReplaceMeanwhile, ::testing::ValuesIn(MEANWHILE_CASES),
                         [](const ::testing::TestParamInfo<meanwhile_case> &param_info) {
                             return std::string(param_info.param.name);
                         });

// A new output that another process wrote into, or put another file at, before the run was
// ended by a signal, is theirs and stays; left alone, it goes with the run.
namespace {

struct taken_case {
    const char *name;    // of the test
    const char *during;  // run in the directory during the pause, or nullptr
    bool taken;          // out.pgm then holds "theirs", else it is gone
};

const taken_case TAKEN_CASES[] = {
    {"AppendedToByAnother", "printf theirs >> out.pgm", true},
    {"ReplacedByAnotherFile", "printf theirs > other && mv other out.pgm", true},
    {"LeftAlone", nullptr, false},
};

class PausedReplaceTaken : public PausedReplace,
                           public ::testing::WithParamInterface<taken_case> {};

}  // namespace

TEST_P(PausedReplaceTaken, NewOutputTakenByAnotherStaysWhenTheRunIsEnded) {
    const taken_case &c = GetParam();
    scratch_directory dir;
    write_file(dir.file("in.pgm"), noise_greymap(20, 10));
    const std::vector<std::string> before = dir.names();
    paused_run run(PROGRAM, dir.path, ANSWERS);
    ASSERT_TRUE(run.paused());
    if (c.during != nullptr) {
        EXPECT_EQ(in_directory(dir.path, c.during), "");
    }
    run.send(SIGTERM);
    const program_run ended = run.finish();
    EXPECT_EQ(ended.signal, SIGTERM);
    EXPECT_EQ(ended.errors, "");
    EXPECT_EQ(ended.output, ENDED_AT_THE_PAUSE);
    if (c.taken) {
        EXPECT_TRUE(holds(dir.file("out.pgm"), "theirs"));
        EXPECT_EQ(dir.names(), with(before, "out.pgm"));
    } else {
        EXPECT_EQ(dir.names(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PausedReplaceTaken, ::testing::ValuesIn(TAKEN_CASES),
                         [](const ::testing::TestParamInfo<taken_case> &param_info) {
                             return std::string(param_info.param.name);
                         });

// SIGKILL cannot be caught: even then the old file is as it was, a new output is empty, and no
// temporary file is left under any name.
TEST_F(PausedReplace, KilledRunLeavesTheOldFileOrAnEmptyNewOne) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing" : "new");
        scratch_directory dir;
        write_file(dir.file("in.pgm"), noise_greymap(20, 10));
        if (existing) {
            write_file(dir.file("out.pgm"), "existing");
        }
        const std::vector<std::string> before = dir.names();
        paused_run run(PROGRAM, dir.path, ANSWERS);
        ASSERT_TRUE(run.paused());
        run.send(SIGKILL);
        const program_run ended = run.finish();
        EXPECT_EQ(ended.signal, SIGKILL);  // strace may say so on the error stream
        EXPECT_EQ(ended.output, ENDED_AT_THE_PAUSE);
        EXPECT_TRUE(holds(dir.file("out.pgm"), existing ? "existing" : ""));
        EXPECT_EQ(dir.names(), existing ? before : with(before, "out.pgm"));
    }
}

// Runs at once onto one file with two names: each succeeds, and both names end holding the
// same one whole result, never a mixture (each run's lower threshold, recorded in the header,
// tells the results apart). Results of 2 MB take long enough to copy that copies in place
// overlap.
TEST(Replace, ConcurrentRunsLeaveOneWholeResultUnderBothNames) {
    constexpr int RUNS = 32;
    const std::string input = noise_greymap(1500, 1500);
    std::vector<std::string> answers;
    std::vector<std::string> expected;
    for (int k = 0; k < RUNS; k++) {
        answers.push_back("in.pgm\n" + std::to_string(10 + k) + "\n180\nout.pgm\n");
        expected.push_back(reference_result(PROGRAM, input, answers.back(), "out.pgm"));
    }
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        scratch_directory dir;
        write_file(dir.file("in.pgm"), input);
        write_file(dir.file("out.pgm"), "existing");
        ASSERT_EQ(link(dir.file("out.pgm").c_str(), dir.file("other.pgm").c_str()), 0);
        const std::vector<std::string> before = dir.names();
        std::vector<program_run> runs(RUNS);
        std::vector<std::thread> threads;
        for (int k = 0; k < RUNS; k++) {
            threads.emplace_back([&, k] { runs[k] = run_program(PROGRAM, dir.path, answers[k]); });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        for (int k = 0; k < RUNS; k++) {
            EXPECT_EQ(runs[k].status, 0) << "run " << k;
            EXPECT_EQ(runs[k].output, successful_run("out.pgm")) << "run " << k;
        }
        const std::string result = read_file(dir.file("out.pgm"));
        EXPECT_NE(std::find(expected.begin(), expected.end(), result), expected.end())
            << "out.pgm holds none of the results";
        EXPECT_TRUE(holds(dir.file("other.pgm"), result));
        EXPECT_EQ(inode_of(dir.file("other.pgm")), inode_of(dir.file("out.pgm")));
        EXPECT_EQ(dir.names(), before);
    }
}

// Replaces without a pause, each where a careless one goes wrong: a copy in place that does not
// empty a longer old file first; a failure that leaves the file created through a link to
// nowhere; a default ACL of the directory that the result gets but the old file did not have.
TEST(Replace, PlainReplacesLeaveExactlyWhatTheyShould) {
    if (std::system("command -v setfacl getfacl >/dev/null") != 0) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "needs setfacl and getfacl (Debian: acl)");
    }
    struct plain_case {
        const char *what;
        const char *output;       // the name answered
        const char *setup;        // run in the directory, which holds in.pgm
        long file_size_limit;     // bytes, when positive: the run fails with "File too large"
        const char *second_name;  // another name that gets the result, or nullptr
        const char *kept;         // a command whose output the run does not change
    };
    const plain_case cases[] = {
        {"an old file longer than the result, with a second name", "old.pgm",
         "head -c 100000 /dev/zero | tr '\\0' o > old.pgm && ln old.pgm other.pgm", 0, "other.pgm",
         "stat -c '%i %h %a' old.pgm other.pgm"},
        {"a link to nowhere, under a file-size limit", "out.pgm", "ln -s nothing.pgm out.pgm", 50,
         nullptr, "readlink out.pgm"},
        {"a default ACL set on the directory after the file was made", "out.pgm",
         "printf existing > out.pgm && setfacl -d -m u:nobody:rw .", 0, nullptr,
         "getfacl -c out.pgm"},
    };
    const std::string input = noise_greymap(20, 10);
    for (const plain_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answers = "in.pgm\n100\n180\n" + std::string(c.output) + "\n";
        const std::string expected = reference_result(PROGRAM, input, answers, c.output);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), input);
        ASSERT_EQ(in_directory(dir.path, c.setup), "");
        const std::vector<std::string> before = dir.names();
        const std::string kept = in_directory(dir.path, c.kept);
        run_options options;
        options.file_size_limit = c.file_size_limit;
        const program_run run = run_program(PROGRAM, dir.path, answers, options);
        if (c.file_size_limit > 0) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.output, failed_write(c.output, "File too large"));
        } else {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.output, successful_run(c.output));
            EXPECT_TRUE(holds(dir.file(c.output), expected));
        }
        if (c.second_name != nullptr) {
            EXPECT_TRUE(holds(dir.file(c.second_name), expected));
        }
        EXPECT_EQ(in_directory(dir.path, c.kept), kept);
        EXPECT_EQ(dir.names(), before);
    }
}

// A replace that cannot be done leaves the old file whole under every name, and no temporary
// file: a copy in place for which the disk has no room (the old file has a second name), and
// an old file made immutable at the moment the result is complete.
TEST_F(PrivilegedPaused, FailedReplaceLeavesTheOldFileUnderEveryName) {
    struct failure_case {
        const char *what;
        const char *disk;         // the directory is a tmpfs of this size, or nullptr
        std::size_t old_size;     // bytes of the old file
        const char *second_name;  // another name of it, or nullptr
        long side;                // the input is side x side
        const char *during;       // run in the directory during a pause, or nullptr: no pause
        const char *undo;         // run in the directory at the end
        const char *reason;
    };
    const failure_case cases[] = {
        {"a copy in place that cannot fit", "1400k", 300000, "other.pgm", 1000, nullptr, nullptr,
         "No space left on device"},
        {"the old file made immutable", nullptr, 8, nullptr, 20, "chattr +i old.pgm",
         "chattr -R -i .", "Operation not permitted"},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory input_dir;
        write_file(input_dir.file("in.pgm"), noise_greymap(c.side, c.side));
        const std::string answers = input_dir.file("in.pgm") + "\n100\n180\nold.pgm\n";
        std::unique_ptr<small_file_system> disk;
        std::unique_ptr<immutable_capable> capable;
        const scratch_directory *dir = nullptr;
        if (c.disk != nullptr) {
            disk = std::make_unique<small_file_system>(c.disk);
            dir = disk->mounted ? &disk->dir : nullptr;
        } else {
            capable = std::make_unique<immutable_capable>();
            dir = capable->dir;
        }
        if (dir == nullptr) {
            SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED",
                                 "neither a tmpfs nor the temporary directory allows this here");
        }
        command_at_end undo;
        if (c.undo != nullptr) {
            undo.command = "cd " + quoted(dir->path) + " && " + c.undo;
        }
        const std::string old(c.old_size, 'o');
        write_file(dir->file("old.pgm"), old);
        if (c.second_name != nullptr) {
            ASSERT_EQ(link(dir->file("old.pgm").c_str(), dir->file(c.second_name).c_str()), 0);
        }
        const std::vector<std::string> before = dir->names();
        program_run ended;
        if (c.during == nullptr) {
            ended = run_program(PROGRAM, dir->path, answers);
        } else {
            paused_run run(PROGRAM, dir->path, answers);
            ASSERT_TRUE(run.paused());
            EXPECT_EQ(in_directory(dir->path, c.during), "");
            ended = run.finish();
        }
        EXPECT_EQ(ended.status, 1);
        EXPECT_EQ(ended.errors,
                  ERROR_PREFIX + "cannot write output image old.pgm: " + c.reason + "\n");
        EXPECT_EQ(ended.output, failed_write("old.pgm", c.reason));
        EXPECT_TRUE(holds(dir->file("old.pgm"), old));
        if (c.second_name != nullptr) {
            EXPECT_TRUE(holds(dir->file(c.second_name), old));
        }
        EXPECT_EQ(dir->names(), before);
    }
}

// A directory that can no longer take a new name when the result is complete (made read-only
// by its owner, or immutable by root) still gets the result into the old file, and keeps no
// temporary file, neither there nor in $TMPDIR.
TEST_F(PrivilegedPaused, DirectoryMadeReadOnlyMeanwhileStillGetsTheResult) {
    throwaway_user user;
    ASSERT_TRUE(user.made);
    const reachable_program program(PROGRAM);
    struct read_only_case {
        const char *what;
        bool as_user;  // the throwaway user owns the directory and runs the program
        const char *during;
        const char *undo;
    };
    const read_only_case cases[] = {
        {"the user's own directory made 0555", true, "chmod 0555 .", "chmod 0755 ."},
        {"the directory made immutable by root", false, "chattr +i .", "chattr -R -i ."},
    };
    const std::string input = noise_greymap(20, 10);
    const std::string expected = reference_result(PROGRAM, input, ANSWERS, "out.pgm");
    for (const read_only_case &c : cases) {
        SCOPED_TRACE(c.what);
        immutable_capable place;
        if (place.dir == nullptr) {
            SKIP_UNLESS_REQUIRED(
                "DT_PRIVILEGED_TESTS_REQUIRED",
                "chattr +i works neither in the temporary directory nor on a tmpfs");
        }
        const scratch_directory &dir = *place.dir;
        command_at_end undo{"cd " + quoted(dir.path) + " && " + c.undo};
        shared_directory temporary;
        write_file(dir.file("in.pgm"), input);
        write_file(dir.file("out.pgm"), "existing");
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
        ASSERT_EQ(chmod(dir.file("out.pgm").c_str(), 0644), 0);
        pause_options options;
        options.environment = {"TMPDIR=" + temporary.path};
        if (c.as_user) {
            for (const std::string &path : {dir.path, dir.file("out.pgm"), temporary.path}) {
                ASSERT_EQ(chown(path.c_str(), user.uid, user.gid), 0) << path;
            }
            options.user = user.uid;
            options.group = user.gid;
        }
        const std::vector<std::string> before = dir.names();
        paused_run run(program.path, dir.path, ANSWERS, options);
        ASSERT_TRUE(run.paused());
        EXPECT_EQ(in_directory(dir.path, c.during), "");
        const program_run ended = run.finish();
        EXPECT_EQ(ended.status, 0);
        EXPECT_EQ(ended.errors, "");
        EXPECT_EQ(ended.output, successful_run("out.pgm"));
        EXPECT_TRUE(holds(dir.file("out.pgm"), expected));
        EXPECT_EQ(mode_of(dir.file("out.pgm")), "0644");
        EXPECT_EQ(dir.names(), before);
        EXPECT_EQ(temporary.names(), std::vector<std::string>());
    }
}

// A user who is not root and replaces a file of theirs with set-ID bits loses the bits that a
// plain write (`cat in.pgm > out.pgm`) would clear, and keeps the others: whether the result is
// renamed over the file (one name) or copied into it (two names).
TEST_F(Privileged, SetIdBitsGoAsAPlainWriteClearsThem) {
    throwaway_user user;
    ASSERT_TRUE(user.made);
    const reachable_program program(PROGRAM);
    struct mode_case {
        mode_t before;
        const char *after;
    };
    // Set-group-ID without group execution marks mandatory locking, which a write leaves.
    const mode_case cases[] = {{04755, "0755"}, {02755, "0755"}, {06775, "0775"}, {02644, "2644"}};
    const std::string input = noise_greymap(20, 10);
    const std::string expected = reference_result(PROGRAM, input, ANSWERS, "out.pgm");
    run_options as_user;
    as_user.user = user.uid;
    as_user.group = user.gid;
    run_options plain_write = as_user;
    plain_write.arguments = {"-c", "cat in.pgm > plain.pgm"};
    for (const bool second_name : {false, true}) {
        for (const mode_case &c : cases) {
            SCOPED_TRACE(std::string(second_name ? "two names, " : "one name, ") + "mode " +
                         octal(c.before));
            shared_directory dir;
            write_file(dir.file("in.pgm"), input);
            for (const char *name : {"out.pgm", "plain.pgm"}) {
                write_file(dir.file(name), "existing");
                ASSERT_EQ(chown(dir.file(name).c_str(), user.uid, user.gid), 0);
                ASSERT_EQ(chmod(dir.file(name).c_str(), c.before), 0);
            }
            ASSERT_EQ(chown(dir.path.c_str(), user.uid, user.gid), 0);
            if (second_name) {
                ASSERT_EQ(link(dir.file("out.pgm").c_str(), dir.file("other.pgm").c_str()), 0);
            }
            const std::vector<std::string> before = dir.names();
            const program_run run = run_program(program.path, dir.path, ANSWERS, as_user);
            EXPECT_EQ(run_program("/bin/sh", dir.path, "", plain_write).status, 0);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.output, successful_run("out.pgm"));
            EXPECT_TRUE(holds(dir.file("out.pgm"), expected));
            EXPECT_EQ(mode_of(dir.file("out.pgm")), c.after);
            EXPECT_EQ(mode_of(dir.file("plain.pgm")), c.after);
            if (second_name) {
                EXPECT_TRUE(holds(dir.file("other.pgm"), expected));
                EXPECT_EQ(inode_of(dir.file("other.pgm")), inode_of(dir.file("out.pgm")));
            }
            EXPECT_EQ(dir.names(), before);
        }
    }
}

// A file of the user's in a directory they cannot write gets the result through a temporary
// file made in $TMPDIR, which is gone after the run.
TEST_F(Privileged, UnwritableDirectoryTakesTheTemporaryFileFromTmpdir) {
    throwaway_user user;
    ASSERT_TRUE(user.made);
    const reachable_program program(PROGRAM);
    const std::string input = noise_greymap(20, 10);
    const std::string expected = reference_result(PROGRAM, input, ANSWERS, "out.pgm");
    shared_directory dir;
    shared_directory temporary;
    write_file(dir.file("in.pgm"), input);
    write_file(dir.file("out.pgm"), "existing");
    ASSERT_EQ(chmod(dir.file("out.pgm").c_str(), 0644), 0);
    ASSERT_EQ(chown(dir.file("out.pgm").c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(chown(temporary.path.c_str(), user.uid, user.gid), 0);
    const std::vector<std::string> before = dir.names();
    run_options options;
    options.user = user.uid;
    options.group = user.gid;
    options.environment_given = true;
    options.environment = {"TMPDIR=" + temporary.path};
    const program_run run = run_program(program.path, dir.path, ANSWERS, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, successful_run("out.pgm"));
    EXPECT_TRUE(holds(dir.file("out.pgm"), expected));
    EXPECT_EQ(mode_of(dir.file("out.pgm")), "0644");
    EXPECT_EQ(dir.names(), before);
    EXPECT_EQ(temporary.names(), std::vector<std::string>());
}
