// End-to-end: what becomes of the output, and of the file it replaces, when a run fails or is
// cut short: full disks, file-size limits, readers that go away, signals, exhausted memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "faults/messages.h"
#include "run_program.h"

namespace {

const std::string PROGRAM = PROGRAM_PATH;

// A width x height greymap of noise with bright spots, its rows different.
std::string noise_greymap(long width, long height) {
    std::string bytes = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    unsigned long state = 12345;
    for (long i = 0; i < width * height; i++) {
        state = state * 6364136223846793005UL + 1442695040888963407UL;
        bytes += static_cast<char>(state >> 56);
    }
    return bytes;
}

std::string failed_write(const std::string &name, const std::string &reason) {
    return std::string("\n") + MSG_BANNER + MSG_PROMPT_INPUT + MSG_PROMPT_LOWER + MSG_PROMPT_UPPER +
           MSG_PROMPT_OUTPUT + "\n" + "cannot write output image " + name + ": " + reason + "\n";
}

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

}  // namespace

TEST(OutputSafety, FullDiskLeavesTheOldFileWholeAndNoTemporaryFile) {
    small_file_system disk("96k");
    if (!disk.mounted) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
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

// A signal while the result is computed or written removes the temporary file; the run ends by
// that signal and the old file stays. The program is held (SIGSTOP) while its temporary file
// exists, so the signal always arrives inside that window.
TEST(OutputSafety, SignalsRemoveTheTemporaryFile) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), noise_greymap(3000, 3000));
        write_file(dir.file("out.pgm"), "existing");
        write_file(dir.file("answers"), "in.pgm\n100\n180\nout.pgm\n");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int in = open(dir.file("answers").c_str(), O_RDONLY);
            const int out = open("/dev/null", O_WRONLY);
            dup2(in, 0);
            dup2(out, 1);
            if (chdir(dir.path.c_str()) != 0) {
                _exit(127);
            }
            signal(SIGINT, SIG_DFL);
            execl(PROGRAM.c_str(), PROGRAM.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        auto temporary_exists = [&] { return dir.names().size() > 3; };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!temporary_exists() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(child, SIGSTOP);
        const bool caught = temporary_exists();
        kill(child, signal_number);
        kill(child, SIGCONT);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(child, SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(caught) << "the run ended before it could be stopped";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
        EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"answers", "in.pgm", "out.pgm"}));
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
// Under every address-space limit a run ends in success with the right file, or in the
// out-of-memory line and status 1: never an abort. From a regular file and from a FIFO.
TEST(OutputSafety, EveryAddressSpaceLimitEndsInSuccessOrTheMemoryMessage) {
    const std::string input = noise_greymap(3000, 2000);
    scratch_directory reference_dir;
    write_file(reference_dir.file("in.pgm"), input);
    ASSERT_EQ(run_program(PROGRAM, reference_dir.path, "in.pgm\n100\n180\nout.pgm\n").status, 0);
    const std::string expected = read_file(reference_dir.file("out.pgm"));
    int successes = 0;
    int refusals = 0;
    for (const bool fifo : {false, true}) {
        for (long megabytes = 16; megabytes <= 132; megabytes += 4) {
            SCOPED_TRACE(std::string(fifo ? "FIFO, " : "file, ") + std::to_string(megabytes) +
                         " MB");
            scratch_directory dir;
            std::thread writer;
            if (fifo) {
                ASSERT_EQ(mkfifo(dir.file("in.pgm").c_str(), 0600), 0);
                writer = std::thread([&] {
                    // Gives up when the program never opens the FIFO or stops reading it.
                    int out = -1;
                    const auto deadline =
                        std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while ((out = open(dir.file("in.pgm").c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
                           std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    if (out < 0) {
                        return;
                    }
                    fcntl(out, F_SETFL, 0);
                    std::size_t done = 0;
                    ssize_t put;
                    while (done < input.size() &&
                           (put = write(out, input.data() + done, input.size() - done)) > 0) {
                        done += put;
                    }
                    close(out);
                });
            } else {
                write_file(dir.file("in.pgm"), input);
            }
            run_options options;
            options.address_space_limit = megabytes << 20;
            const program_run run =
                run_program(PROGRAM, dir.path, "in.pgm\n100\n180\nout.pgm\n", options);
            if (writer.joinable()) {
                writer.join();
            }
            EXPECT_EQ(run.errors, "");
            EXPECT_EQ(run.signal, 0);
            if (run.status == 0) {
                successes++;
                EXPECT_EQ(read_file(dir.file("out.pgm")), expected);
            } else {
                refusals++;
                EXPECT_EQ(run.status, 1);
                const std::string &out = run.output;
                const bool matrix =
                    out.size() > std::string(MSG_ALLOC_MATRIX_FAILED).size() &&
                    out.substr(out.size() - std::string(MSG_ALLOC_MATRIX_FAILED).size()) ==
                        MSG_ALLOC_MATRIX_FAILED;
                const bool vector =
                    out.size() > std::string(MSG_ALLOC_VECTOR_FAILED).size() &&
                    out.substr(out.size() - std::string(MSG_ALLOC_VECTOR_FAILED).size()) ==
                        MSG_ALLOC_VECTOR_FAILED;
                EXPECT_TRUE(matrix || vector)
                    << out.substr(out.size() > 200 ? out.size() - 200 : 0);
                EXPECT_FALSE(file_exists(dir.file("out.pgm")));
            }
        }
    }
    // The sweep spans both outcomes.
    EXPECT_GT(successes, 0);
    EXPECT_GT(refusals, 0);
}
#endif
