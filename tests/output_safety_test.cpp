// End-to-end: what becomes of the output, and of the file it replaces, when a run fails or is
// cut short: full disks, file-size limits, readers that go away, signals, exhausted memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "greymaps.h"
#include "run_program.h"
#include "skipping.h"
#include "transcript.h"

namespace {

const std::string PROGRAM = PROGRAM_PATH;

// A small file system of its own, which fills up; unmounted with the value.
struct small_file_system {
    scratch_directory dir;
    bool mounted = false;
    explicit small_file_system(const char *size) {
        mounted = std::system(("mount -t tmpfs -o size=" + std::string(size) + " tmpfs " +
                               dir.path + " 2>/dev/null")
                                  .c_str()) == 0;
    }
    ~small_file_system() {
        if (mounted) {
            std::system(("umount " + dir.path).c_str());
        }
    }
};

// The shell's single quotes around text.
std::string quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs command with bash (at most 30 s); returns what it printed on both streams, and sets
// *status to its exit status.
std::string shell(const std::string &command, int *status = nullptr) {
    std::FILE *pipe = popen(("timeout 30 bash -c " + quoted(command) + " 2>&1").c_str(), "r");
    std::string text;
    char buffer[4096];
    std::size_t got;
    while (pipe != nullptr && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, got);
    }
    const int result = pipe == nullptr ? -1 : pclose(pipe);
    if (status != nullptr) {
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    }
    return text;
}

// All that a file carries besides its bytes: owner, group, mode, ACL and extended attributes.
std::string carried(const std::string &path) {
    return shell("stat -c '%u %g %a %h' " + quoted(path) + " && getfacl -cp " + quoted(path) +
                 " && getfattr -d -m - " + quoted(path));
}

// The result of the run with these answers, made in a directory of its own.
std::string reference_result(const std::string &input, const std::string &answers,
                             const std::string &output_name) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), input);
    run_program(PROGRAM, dir.path, answers);
    return read_file(dir.file(output_name));
}

// Tests that need root and the ACL and attribute tools: skipped elsewhere, required where
// DT_PRIVILEGED_TESTS_REQUIRED is set (CI).
class Privileged : public ::testing::Test {
   protected:
    void SetUp() override {
        const char *reason = nullptr;
        if (geteuid() != 0) {
            reason = "needs root (another user, bind mounts, sysctl, tmpfs)";
        } else if (std::system("command -v setfacl getfattr setfattr useradd >/dev/null") != 0) {
            reason = "needs setfacl, getfattr and useradd (Debian: acl, attr, passwd)";
        }
        if (reason != nullptr) {
            SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED", reason);
        }
    }
};

// A user made for one test and removed after it, with the group "users".
struct throwaway_user {
    std::string name = "dt-test-" + std::to_string(getpid());
    uid_t uid = 0;
    gid_t gid = 0;
    bool made = false;
    throwaway_user() {
        // Another test may hold the lock of the user database for a moment.
        for (int attempt = 0; attempt < 50 && !made; attempt++) {
            made =
                std::system(
                    ("useradd -M -N -s /usr/sbin/nologin " + name + " 2>/dev/null").c_str()) == 0;
            if (!made) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        const struct passwd *entry = made ? getpwnam(name.c_str()) : nullptr;
        if (entry != nullptr) {
            uid = entry->pw_uid;
            gid = entry->pw_gid;
        }
    }
    ~throwaway_user() {
        for (int attempt = 0; attempt < 50 && made; attempt++) {
            made = std::system(("userdel " + name + " 2>/dev/null").c_str()) != 0;
            if (made) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
};

// A scratch directory that another user may enter.
struct shared_directory : scratch_directory {
    shared_directory() {
        chmod(path.c_str(), 0755);
    }
};

}  // namespace

TEST(OutputSafety, FullDiskLeavesTheOldFileWholeAndNoTemporaryFile) {
    small_file_system disk("96k");
    if (!disk.mounted) {
        SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED",
                             "cannot mount a tmpfs here (needs root)");
    }
    const std::string input = noise_greymap(200, 200);  // 40 kB in, 40 kB out
    struct disk_case {
        const char *what;
        std::string input_name;
        std::string output_name;
    };
    const disk_case cases[] = {
        {"an existing output", "in.pgm", "out.pgm"},
        {"the input itself", "in.pgm", "in.pgm"},
        {"a new name", "in.pgm", "new.pgm"},
    };
    for (const disk_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(disk.dir.file("in.pgm"), input);
        write_file(disk.dir.file("out.pgm"), "existing");
        // Fill the disk but for a little, less than the output needs.
        write_file(disk.dir.file("filler"), std::string(96 * 1024 - 40000 - 8192 - 4096, 'f'));
        const std::vector<std::string> before = disk.dir.names();
        const program_run run = run_program(PROGRAM, disk.dir.path,
                                            c.input_name + "\n100\n180\n" + c.output_name + "\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, failed_write(c.output_name, "No space left on device"));
        EXPECT_EQ(read_file(disk.dir.file("in.pgm")), input);
        EXPECT_EQ(read_file(disk.dir.file("out.pgm")), "existing");
        EXPECT_EQ(disk.dir.names(), before);
        std::remove(disk.dir.file("filler").c_str());
    }
}

TEST(OutputSafety, FileSizeLimitIsReportedAndTheOldFileKept) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), noise_greymap(200, 200));
    write_file(dir.file("out.pgm"), "existing");
    run_options options;
    options.file_size_limit = 10000;
    const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n100\n180\nout.pgm\n", options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, failed_write("out.pgm", "File too large"));
    EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.pgm", "out.pgm"}));
}

TEST(OutputSafety, FifoWhoseReaderGoesIsReportedNotASilentDeath) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), noise_greymap(1000, 1000));
    ASSERT_EQ(mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
    std::thread reader([&] {
        // Takes one byte of the output, then goes away.
        const int fifo = open(dir.file("out.fifo").c_str(), O_RDONLY);
        char byte;
        if (fifo >= 0 && read(fifo, &byte, 1) >= 0) {
            close(fifo);
        }
    });
    const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n100\n180\nout.fifo\n");
    reader.join();
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, failed_write("out.fifo", "Broken pipe"));
}

// A signal whose default is to end the process, arriving while the result is computed, removes
// the temporary file (or the new file created at the answer); the run ends by that signal and
// the old file stays. The program is held (SIGSTOP) while its file exists, so the signal always
// arrives inside that window.
TEST(OutputSafety, EndingSignalsRemoveTheTemporaryFile) {
    const int signals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,  SIGUSR2, SIGALRM,
                           SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT, SIGRTMIN, SIGRTMAX};
    for (const bool replaced : {true, false}) {
        for (const int signal_number : signals) {
            SCOPED_TRACE(std::string(replaced ? "replaced, signal " : "new, signal ") +
                         std::to_string(signal_number));
            scratch_directory dir;
            write_file(dir.file("in.pgm"), noise_greymap(3000, 3000));
            if (replaced) {
                write_file(dir.file("out.pgm"), "existing");
            }
            write_file(dir.file("answers"), "in.pgm\n100\n180\nout.pgm\n");
            const std::vector<std::string> before = dir.names();
            const pid_t child = start_program(PROGRAM, dir.path, dir.file("answers"));
            ASSERT_GE(child, 0);
            auto file_exists_now = [&] { return dir.names().size() > before.size(); };
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!file_exists_now() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            kill(child, SIGSTOP);
            const bool caught = file_exists_now();
            kill(child, signal_number);
            kill(child, SIGCONT);
            const int status = wait_for_child(child, 20);
            ASSERT_TRUE(caught) << "the run ended before it could be stopped";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
            if (replaced) {
                EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
            }
            EXPECT_EQ(dir.names(), before);
        }
    }
}

// SIGKILL cannot be caught, but even then a new output never holds part of a result: it stays
// empty until the complete result is renamed over it.
TEST(OutputSafety, KilledRunLeavesANewOutputEmpty) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), noise_greymap(3000, 3000));
    write_file(dir.file("answers"), "in.pgm\n100\n180\nout.pgm\n");
    const std::size_t before = dir.names().size();
    const pid_t child = start_program(PROGRAM, dir.path, dir.file("answers"));
    ASSERT_GE(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dir.names().size() < before + 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(child, SIGKILL);
    wait_for_child(child);
    ASSERT_EQ(dir.names().size(), before + 2)
        << "the output and a temporary file never both existed";
    EXPECT_TRUE(file_exists(dir.file("out.pgm")));
    EXPECT_EQ(read_file(dir.file("out.pgm")), "");
}

// The temporary file is synced before it is renamed over the old file, and the directory after.
TEST(OutputSafety, TemporaryFileIsSyncedBeforeTheRename) {
    if (std::system("command -v strace >/dev/null") != 0) {
        SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED",
                             "strace is not installed (Debian: strace)");
    }
    scratch_directory dir;
    write_file(dir.file("in.pgm"), noise_greymap(20, 10));
    write_file(dir.file("out.pgm"), "existing");
    int status = 0;
    // LeakSanitizer cannot run under ptrace.
    shell("cd " + dir.path +
              " && printf '%s\\n' in.pgm 100 180 out.pgm | "
              "ASAN_OPTIONS=detect_leaks=0 strace -f -o trace " +
              "-e trace=openat,fsync,fdatasync,rename,renameat,renameat2 " + PROGRAM +
              " >/dev/null",
          &status);
    ASSERT_EQ(status, 0);
    // The temporary file's descriptor, then its fsync, then the rename, in this order.
    const std::string trace = read_file(dir.file("trace"));
    const std::size_t created = trace.find(".double-threshold-");
    ASSERT_NE(created, std::string::npos) << trace;
    const std::size_t line_end = trace.find('\n', created);
    const std::size_t equals = trace.rfind("= ", line_end);
    const std::string descriptor = trace.substr(equals + 2, line_end - equals - 2);
    const std::size_t synced = trace.find("fsync(" + descriptor + ")", created);
    const std::size_t renamed = trace.find("rename", created);
    ASSERT_NE(renamed, std::string::npos) << trace;
    EXPECT_LT(synced, renamed) << trace;
    EXPECT_NE(trace.find("fsync(", renamed), std::string::npos) << "no sync of the directory";
}

// A relative link leads from the directory that holds it: d/out.pgm -> real.pgm is d/real.pgm,
// whatever the working directory holds.
TEST(OutputSafety, RelativeLinkInASubdirectoryLeadsFromThere) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), noise_greymap(20, 10));
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
    write_file(dir.file("real.pgm"), "decoy");
    write_file(dir.file("d/real.pgm"), "existing");
    ASSERT_EQ(symlink("real.pgm", dir.file("d/out.pgm").c_str()), 0);
    ASSERT_EQ(symlink("nothing.pgm", dir.file("d/new.pgm").c_str()), 0);
    const program_run replaced = run_program(PROGRAM, dir.path, "in.pgm\n100\n180\nd/out.pgm\n");
    const program_run created = run_program(PROGRAM, dir.path, "in.pgm\n100\n180\nd/new.pgm\n");
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(created.status, 0);
    EXPECT_EQ(read_file(dir.file("real.pgm")), "decoy");
    EXPECT_EQ(read_file(dir.file("d/real.pgm")).substr(0, 4), "P5 \n");
    EXPECT_EQ(read_file(dir.file("d/nothing.pgm")).substr(0, 4), "P5 \n");
    struct stat status;
    ASSERT_EQ(lstat(dir.file("d/out.pgm").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"d", "in.pgm", "real.pgm"}));
    EXPECT_FALSE(file_exists(dir.file("nothing.pgm")));
}

// The target of the link at path, or "" where there is none.
std::string link_target(const std::string &path) {
    char target[4096];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length < 0 ? "" : std::string(target, static_cast<std::size_t>(length));
}

// A link loop as the output (a link to itself, two links to each other, a loop in the
// directory part) is refused as the system refuses to open it; the links stay as they were,
// an old file with them, and nothing is left behind.
TEST(OutputSafety, LinkLoopAsTheOutputIsRefusedAndLeftAsItIs) {
    struct loop_case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> links;  // name, target
        std::string output;
    };
    const loop_case cases[] = {
        {"a link to itself", {{"out.pgm", "out.pgm"}}, "out.pgm"},
        {"two links to each other", {{"a.pgm", "b.pgm"}, {"b.pgm", "a.pgm"}}, "a.pgm"},
        {"through a link to a directory", {{"d", "."}, {"out.pgm", "d/out.pgm"}}, "out.pgm"},
        {"a loop in the directory part", {{"d", "d"}}, "d/out.pgm"},
    };
    for (const loop_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), noise_greymap(20, 10));
        write_file(dir.file("old.pgm"), "existing");
        for (const auto &link : c.links) {
            ASSERT_EQ(symlink(link.second.c_str(), dir.file(link.first).c_str()), 0);
        }
        const std::vector<std::string> before = dir.names();
        const program_run run =
            run_program(PROGRAM, dir.path, "in.pgm\n100\n180\n" + c.output + "\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, failed_write(c.output, "Too many levels of symbolic links"));
        EXPECT_EQ(run.errors, ERROR_PREFIX + "cannot write output image " + c.output +
                                  ": Too many levels of symbolic links\n");
        EXPECT_EQ(dir.names(), before);
        for (const auto &link : c.links) {
            EXPECT_EQ(link_target(dir.file(link.first)), link.second) << link.first;
        }
        EXPECT_EQ(read_file(dir.file("old.pgm")), "existing");
    }
}

// A name whose directory part is as long as a plain create allows works: the temporary name is
// made relative to the directory, never a longer path.
TEST(OutputSafety, LongDirectoryPartsWorkAsForAPlainCreate) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), noise_greymap(20, 10));
    std::string directory;
    while (directory.size() < 4072) {
        const std::size_t room = 4072 - directory.size();
        std::string part(room > 201 ? 200 : room - 1, 'd');
        directory += (directory.empty() ? "" : "/") + part;
        ASSERT_EQ(mkdir(dir.file(directory).c_str(), 0755), 0) << directory.size();
    }
    ASSERT_EQ(directory.size(), 4072u);
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing" : "new");
        const program_run run =
            run_program(PROGRAM, dir.path, "in.pgm\n100\n180\n" + directory + "/out.pgm\n");
        EXPECT_EQ(run.status, 0) << run.output.substr(run.output.size() - 100);
        int status = 0;
        const std::string listing =
            shell("cd " + dir.path + "/" + directory + " && ls -A", &status);
        EXPECT_EQ(listing, "out.pgm\n");
    }
}

// A failure found only when the file is finished (the buffered bytes of a 2 x 1 image under a
// 50-byte file-size limit) leaves no temporary file, no new file, and an old file as it was.
TEST(OutputSafety, FailureFoundWhenTheFileIsFinishedLeavesNothingBehind) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing" : "new");
        scratch_directory dir;
        write_file(dir.file("in.pgm"), noise_greymap(2, 1));
        if (existing) {
            write_file(dir.file("out.pgm"), "existing");
        }
        const std::vector<std::string> before = dir.names();
        run_options options;
        options.file_size_limit = 50;
        const program_run run =
            run_program(PROGRAM, dir.path, "in.pgm\n100\n180\nout.pgm\n", options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, failed_write("out.pgm", "File too large"));
        if (existing) {
            EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
        }
        EXPECT_EQ(dir.names(), before);
    }
}

TEST(OutputSafety, ReplacedFilesKeepTheirModeAndLinksStayLinks) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), noise_greymap(20, 10));
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    write_file(dir.file("sub/real.pgm"), "existing");
    ASSERT_EQ(chmod(dir.file("sub/real.pgm").c_str(), 0604), 0);
    ASSERT_EQ(symlink("sub/real.pgm", dir.file("link.pgm").c_str()), 0);
    ASSERT_EQ(symlink("sub/dangling.pgm", dir.file("dangling.pgm").c_str()), 0);
    const mode_t previous_mask = umask(027);
    const program_run replaced = run_program(PROGRAM, dir.path, "in.pgm\n100\n180\nlink.pgm\n");
    const program_run created = run_program(PROGRAM, dir.path, "in.pgm\n100\n180\nnew.pgm\n");
    const program_run through = run_program(PROGRAM, dir.path, "in.pgm\n100\n180\ndangling.pgm\n");
    umask(previous_mask);
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(created.status, 0);
    EXPECT_EQ(through.status, 0);
    struct stat status;
    ASSERT_EQ(lstat(dir.file("link.pgm").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(stat(dir.file("sub/real.pgm").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    EXPECT_EQ(read_file(dir.file("sub/real.pgm")).substr(0, 4), "P5 \n");
    ASSERT_EQ(stat(dir.file("new.pgm").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    ASSERT_EQ(lstat(dir.file("dangling.pgm").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(read_file(dir.file("sub/dangling.pgm")).substr(0, 4), "P5 \n");
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"dangling.pgm", "in.pgm", "link.pgm", "new.pgm", "sub"}));
}

// Nobody saw the dialogue when standard output could not be written: the run still writes the
// file, and ends with status 1.
TEST(OutputSafety, UnwritableStandardOutputEndsWithStatusOne) {
    scratch_directory reference_dir;
    write_file(reference_dir.file("in.pgm"), noise_greymap(20, 10));
    ASSERT_EQ(run_program(PROGRAM, reference_dir.path, "in.pgm\n100\n180\nout.pgm\n").status, 0);
    for (const std::string where : {"-", "/dev/full"}) {
        SCOPED_TRACE(where);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), noise_greymap(20, 10));
        run_options options;
        options.standard_output = where;
        const program_run run =
            run_program(PROGRAM, dir.path, "in.pgm\n100\n180\nout.pgm\n", options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(read_file(dir.file("out.pgm")), read_file(reference_dir.file("out.pgm")));
    }
}

#ifndef DT_SANITIZED
// Address-space limits are meaningless under a sanitizer, which reserves its shadow up front.
// Under every address-space limit, from where the program cannot even start to where the whole
// run fits, a run ends in success with the right file, or in one of the out-of-memory lines (on
// a line of its own) and status 1 with no output made: never an abort or a crash.
TEST(OutputSafety, EveryAddressSpaceLimitEndsInSuccessOrTheMemoryMessage) {
    struct sweep_case {
        const char *what;
        std::string input;
        long from_mb;
        long to_mb;
        long step_mb;
        bool fifo;
    };
    // 1500 x 4300 needs 50 MB of matrix and 2 MB of work planes; the buffer that moves its
    // pixels (1.5 MB) is the smallest window a limit must hit, so the steps are of 1 MB.
    std::string pixels(1500 * 4300, '\0');
    for (std::size_t i = 0; i < pixels.size(); i++) {
        pixels[i] = static_cast<char>(i * 7 % 256);
    }
    const sweep_case cases[] = {
        {"1500 x 4300 from a file", greymap("1500 4300", pixels), 36, 100, 1, false},
        {"3000 x 2000 from a file", noise_greymap(3000, 2000), 16, 132, 4, false},
        {"3000 x 2000 from a FIFO", noise_greymap(3000, 2000), 16, 132, 4, true},
    };
    const std::string answers = "in.pgm\n40\n100\nout.pgm\n";
    for (const sweep_case &c : cases) {
        const std::string expected = reference_result(c.input, answers, "out.pgm");
        ASSERT_GT(expected.size(), c.input.size() / 2) << c.what;
        scratch_directory dir;
        if (!c.fifo) {
            write_file(dir.file("in.pgm"), c.input);
        }
        int successes = 0;
        int exhausted = 0;
        for (long megabytes = c.from_mb; megabytes <= c.to_mb; megabytes += c.step_mb) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(megabytes) + " MB");
            std::remove(dir.file("out.pgm").c_str());
            std::thread writer;
            if (c.fifo) {
                std::remove(dir.file("in.pgm").c_str());
                writer = feed_fifo(dir.file("in.pgm"), c.input);
            }
            run_options options;
            options.address_space_limit = megabytes << 20;
            const program_run run = run_program(PROGRAM, dir.path, answers, options);
            if (writer.joinable()) {
                writer.join();
            }
            EXPECT_EQ(run.signal, 0);
            if (run.status == 0) {
                EXPECT_EQ(run.errors, "");
                successes++;
                EXPECT_EQ(run.output, successful_run("out.pgm"));
                EXPECT_EQ(read_file(dir.file("out.pgm")), expected);
            } else {
                exhausted++;
                EXPECT_EQ(run.status, 1);
                // Either allocation may be the one that finds the limit (where depends on what
                // the build links, libedit or not).
                const std::size_t last_line = run.output.rfind('\n', run.output.size() - 2) + 1;
                const std::string ending = run.output.substr(last_line);
                EXPECT_TRUE(ending == MATRIX_EXHAUSTED || ending == VECTOR_EXHAUSTED) << ending;
                EXPECT_EQ(run.errors, ERROR_PREFIX + ending);
                EXPECT_FALSE(file_exists(dir.file("out.pgm")));
            }
        }
        // The sweep reaches both ends.
        EXPECT_GT(successes, 0) << c.what;
        EXPECT_GT(exhausted, 0) << c.what;
    }
}
#endif

// With fs.protected_symlinks, a link that another user planted in a sticky world-writable
// directory is not followed: the run is refused as the shell's `>` is, and the file that the
// link leads to stays as it was, even for root.
TEST_F(Privileged, PlantedLinkInAStickyDirectoryIsRefusedAsByTheShell) {
    throwaway_user planter;
    ASSERT_TRUE(planter.made);
    const std::string previous = shell("sysctl -n fs.protected_symlinks");
    ASSERT_EQ(std::system("sysctl -q -w fs.protected_symlinks=1"), 0);
    shared_directory dir;
    write_file(dir.file("in.pgm"), noise_greymap(20, 10));
    write_file(dir.file("secret"), "root's secret");
    chmod(dir.file("secret").c_str(), 0600);
    ASSERT_EQ(mkdir(dir.file("sticky").c_str(), 01777), 0);
    chmod(dir.file("sticky").c_str(), 01777);
    ASSERT_EQ(shell("runuser -u " + planter.name + " -- ln -s " + dir.file("secret") + " " +
                    dir.file("sticky/out.pgm")),
              "");
    int shell_status = 0;
    shell("echo x > " + dir.file("sticky/out.pgm"), &shell_status);
    const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n100\n180\nsticky/out.pgm\n");
    std::system(("sysctl -q -w fs.protected_symlinks=" + previous).c_str());
    EXPECT_NE(shell_status, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, failed_write("sticky/out.pgm", "Permission denied"));
    EXPECT_EQ(read_file(dir.file("secret")), "root's secret");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.pgm", "secret", "sticky"}));
}

// A replaced file keeps all it carries, whether the result is renamed over it or copied into
// it: owner, group, mode with its special bits, ACL entries, extended attributes, other names.
// A failure found only when the file is finished (a file-size limit) leaves it as it was.
TEST_F(Privileged, ReplacedFilesKeepAllTheyCarry) {
    throwaway_user user;
    ASSERT_TRUE(user.made);
    struct carry_case {
        const char *what;
        const char *setup;  // run in the directory, on out.pgm
        bool as_user;       // run by the throwaway user, who owns the directory
    };
    const carry_case cases[] = {
        {"an ACL entry and a user xattr, group read only",
         "chmod 0640 out.pgm && setfacl -m u:nobody:rw out.pgm && setfattr -n user.origin -v "
         "camera out.pgm",
         false},
        {"set-user-ID", "chmod 04755 out.pgm", false},
        {"set-group-ID", "chgrp users out.pgm && chmod 02755 out.pgm", false},
        {"another owner and group", "chown nobody:nogroup out.pgm && chmod 0664 out.pgm", false},
        {"a group the user is not in", "chgrp root out.pgm && chmod 0640 out.pgm", true},
        {"a second name", "ln out.pgm other.pgm && chmod 0604 out.pgm", false},
        {"a second name, the user's", "ln out.pgm other.pgm", true},
    };
    const std::string input = noise_greymap(2, 1);
    const std::string answers = "in.pgm\n100\n180\nout.pgm\n";
    const std::string expected = reference_result(input, answers, "out.pgm");
    for (const carry_case &c : cases) {
        SCOPED_TRACE(c.what);
        shared_directory dir;
        write_file(dir.file("in.pgm"), input);
        write_file(dir.file("out.pgm"), "existing");
        run_options options;
        if (c.as_user) {
            ASSERT_EQ(chown(dir.path.c_str(), user.uid, user.gid), 0);
            ASSERT_EQ(chown(dir.file("out.pgm").c_str(), user.uid, user.gid), 0);
            options.user = user.uid;
            options.group = user.gid;
        }
        int status = 0;
        ASSERT_EQ(shell("cd " + dir.path + " && " + c.setup, &status), "");
        ASSERT_EQ(status, 0);
        const std::string before = carried(dir.file("out.pgm"));
        const std::vector<std::string> names = dir.names();

        run_options limited = options;
        limited.file_size_limit = 50;
        const program_run failed = run_program(PROGRAM, dir.path, answers, limited);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.output, failed_write("out.pgm", "File too large"));
        EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
        EXPECT_EQ(carried(dir.file("out.pgm")), before);
        EXPECT_EQ(dir.names(), names);

        const program_run run = run_program(PROGRAM, dir.path, answers, options);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(read_file(dir.file("out.pgm")), expected);
        EXPECT_EQ(carried(dir.file("out.pgm")), before);
        EXPECT_EQ(dir.names(), names);
        if (file_exists(dir.file("other.pgm"))) {
            EXPECT_EQ(read_file(dir.file("other.pgm")), expected);
        }
    }
}

// Under umask 077 in a directory with a default ACL, a new file gets what a plain create gives
// it (mask::rw-), not what a private temporary file would.
TEST_F(Privileged, NewFileGetsTheDefaultAclOfAPlainCreate) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), noise_greymap(20, 10));
    ASSERT_EQ(shell("setfacl -d -m u:nobody:rw " + dir.path), "");
    const mode_t previous = umask(077);
    const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n100\n180\nnew.pgm\n");
    umask(previous);
    shell("cd " + dir.path + " && umask 077 && : > plain");
    EXPECT_EQ(run.status, 0);
    const std::string acl = shell("getfacl -c " + dir.file("new.pgm"));
    EXPECT_NE(acl.find("mask::rw-"), std::string::npos) << acl;
    EXPECT_EQ(acl, shell("getfacl -c " + dir.file("plain")));
}

// A bind-mounted file (as a container's volume) cannot be renamed over: it is written in place,
// and the file mounted there gets the result.
TEST_F(Privileged, BindMountedFileIsWrittenInPlace) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), noise_greymap(20, 10));
    write_file(dir.file("source.pgm"), "existing");
    write_file(dir.file("out.pgm"), "mount point");
    ASSERT_EQ(mount(dir.file("source.pgm").c_str(), dir.file("out.pgm").c_str(), nullptr, MS_BIND,
                    nullptr),
              0);
    const program_run run = run_program(PROGRAM, dir.path, "in.pgm\n100\n180\nout.pgm\n");
    const std::string seen = read_file(dir.file("out.pgm"));
    umount(dir.file("out.pgm").c_str());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(seen, read_file(dir.file("source.pgm")));
    EXPECT_EQ(read_file(dir.file("source.pgm")).substr(0, 4), "P5 \n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.pgm", "out.pgm", "source.pgm"}));
}

// When the copy in place fails (here the disk fills as the old file, another name of which
// exists, takes the result), the message names the temporary file, which holds the whole result.
TEST_F(Privileged, FailedCopyInPlaceKeepsTheWholeResultInTheTemporaryFile) {
    small_file_system disk("96k");
    ASSERT_TRUE(disk.mounted);
    const std::string input = noise_greymap(200, 200);
    const std::string answers = "in.pgm\n100\n180\nout.pgm\n";
    const std::string expected = reference_result(input, answers, "out.pgm");
    write_file(disk.dir.file("in.pgm"), input);
    write_file(disk.dir.file("out.pgm"), "existing");
    ASSERT_EQ(link(disk.dir.file("out.pgm").c_str(), disk.dir.file("other.pgm").c_str()), 0);
    // Room for the temporary file, not for a second copy of it.
    write_file(disk.dir.file("filler"), std::string(96 * 1024 - 40000 - 40000 - 8192, 'f'));
    const program_run run = run_program(PROGRAM, disk.dir.path, answers);
    EXPECT_EQ(run.status, 1);
    const std::string start =
        "cannot write output image out.pgm in place: No space left on "
        "device; the whole result is kept in ";
    const std::size_t at = run.output.find(start);
    ASSERT_NE(at, std::string::npos) << run.output;
    std::string temporary = run.output.substr(at + start.size());
    temporary.pop_back();  // the line end
    EXPECT_EQ(temporary.substr(0, 18), ".double-threshold-");
    EXPECT_EQ(read_file(disk.dir.file(temporary)), expected);
}
