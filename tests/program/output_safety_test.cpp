// End-to-end: what becomes of the output, and of the file it replaces, when a run fails or is
// cut short: full disks, file-size limits, readers that go away, signals, exhausted memory.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "greymaps.h"
#include "run_program.h"
#include "skipping.h"
#include "system_fixtures.h"
#include "transcript.h"

namespace {

const std::string PROGRAM = PROGRAM_PATH;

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

// An output FIFO that no reader opens keeps the run waiting at the answer, as it keeps a
// shell's `>` waiting, but a signal still ends it there.
TEST(OutputSafety, RunWaitingForAFifosReaderStillEndsBySignal) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), noise_greymap(20, 10));
    ASSERT_EQ(mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
    write_file(dir.file("answers"), "in.pgm\n100\n180\nout.fifo\n");
    const pid_t child = start_program(PROGRAM, dir.path, dir.file("answers"));
    ASSERT_GE(child, 0);
    // Waits until the run sits in the open of the FIFO.
    const std::string fifo_path = dir.file("out.fifo");
    bool waiting = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!waiting && std::chrono::steady_clock::now() < deadline) {
        const std::string wchan = read_file("/proc/" + std::to_string(child) + "/wchan");
        waiting = wchan.find("fifo") != std::string::npos ||
                  wchan.find("wait_for_partner") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(waiting) << "the run never waited for a reader";
    kill(child, SIGTERM);
    const int status = wait_for_child(child, 10);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"answers", "in.pgm", "out.fifo"}));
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

// How many of the open descriptors of process pid are of files in directory.
int descriptors_into(pid_t pid, const std::string &directory) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    int count = 0;
    DIR *listing = opendir(fds.c_str());
    for (const dirent *entry; listing != nullptr && (entry = readdir(listing)) != nullptr;) {
        char target[4096];
        const std::string link = fds + "/" + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target);
        if (length > 0 &&
            std::string(target, static_cast<std::size_t>(length)).rfind(directory + "/", 0) == 0) {
            count++;
        }
    }
    if (listing != nullptr) {
        closedir(listing);
    }
    return count;
}

// The calling thread runs on the first cpus CPUs of those it may run on while the value
// lives (when cpus is above 0), as taskset starts a program; the programs it starts inherit
// that.
struct test_cpus {
    cpu_set_t own;
    bool narrowed = false;
    explicit test_cpus(long cpus) {
        if (cpus <= 0 || sched_getaffinity(0, sizeof own, &own) != 0 || CPU_COUNT(&own) < cpus) {
            return;
        }
        cpu_set_t first;
        CPU_ZERO(&first);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; cpu++) {
            if (CPU_ISSET(cpu, &own)) {
                CPU_SET(cpu, &first);
                taken++;
            }
        }
        narrowed = sched_setaffinity(0, sizeof first, &first) == 0;
    }
    ~test_cpus() {
        if (narrowed) {
            sched_setaffinity(0, sizeof own, &own);
        }
    }
};

// The state letter of each thread of process pid (R running, S sleeping, T stopped, Z a
// zombie...), its first thread first; a thread that cannot be read has none.
std::vector<char> thread_states(pid_t pid) {
    std::vector<char> states;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *listing = opendir(tasks.c_str());
    for (const dirent *entry; listing != nullptr && (entry = readdir(listing)) != nullptr;) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string stat = read_file(tasks + "/" + entry->d_name + "/stat");
        const std::size_t end = stat.rfind(')');
        if (end != std::string::npos && end + 2 < stat.size()) {
            const bool first = std::to_string(pid) == entry->d_name;
            states.insert(first ? states.begin() : states.end(), stat[end + 2]);
        }
    }
    if (listing != nullptr) {
        closedir(listing);
    }
    return states;
}

// Whether a worker of the stopped process pid (a thread but its first) was stopped in the middle
// of a computation, not in a system call: workers compute only within a step split among them,
// and wait in a system call between steps.
bool worker_stopped_mid_step(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    bool mid_step = false;
    DIR *listing = opendir(tasks.c_str());
    for (const dirent *entry; listing != nullptr && (entry = readdir(listing)) != nullptr;) {
        if (entry->d_name[0] != '.' && std::to_string(pid) != entry->d_name) {
            mid_step = mid_step ||
                       read_file(tasks + "/" + entry->d_name + "/syscall").rfind("-1 ", 0) == 0;
        }
    }
    if (listing != nullptr) {
        closedir(listing);
    }
    return mid_step;
}

// Ctrl-C (SIGINT, which the main thread takes: the workers block every signal) arriving while
// a step is split among the threads of a run on four CPUs leaves nothing of the run, and the
// run ends by SIGINT. The program is stopped again and again once it holds its temporary file,
// until one of its workers is stopped in the middle of a step.
TEST(OutputSafety, InterruptDuringAStepSplitAmongThreadsLeavesNothing) {
    if (!test_cpus(4).narrowed) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED",
                             "fewer than 4 CPUs to run on: no step split among four threads");
    }
    const std::string input = noise_greymap(4000, 4000);
    for (const bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "new");
        scratch_directory dir;
        write_file(dir.file("in.pgm"), input);
        if (replaced) {
            write_file(dir.file("out.pgm"), "existing");
        }
        // The answers lie elsewhere, so that the descriptors into the directory are only the
        // run's own files: two once the output and its temporary file are open.
        scratch_directory answers;
        write_file(answers.file("answers"), "in.pgm\n100\n180\nout.pgm\n");
        const std::vector<std::string> before = dir.names();
        pid_t child;
        {
            // The run on four CPUs; the test, which stops and looks at it, on all it may use.
            const test_cpus four(4);
            child = start_program(PROGRAM, dir.path, answers.file("answers"));
        }
        ASSERT_GE(child, 0);
        bool caught = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!caught && std::chrono::steady_clock::now() < deadline) {
            const std::vector<char> states = thread_states(child);
            if (states.empty() || states[0] == 'Z') {
                break;  // the run ended first
            }
            if (descriptors_into(child, dir.path) < 2) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            kill(child, SIGSTOP);
            // Until every thread has stopped, or the run has ended meanwhile.
            for (std::vector<char> now = thread_states(child);
                 std::any_of(now.begin(), now.end(),
                             [](char c) { return c != 'T' && c != 't' && c != 'Z' && c != 'X'; }) &&
                 std::chrono::steady_clock::now() < deadline;
                 now = thread_states(child)) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            caught = worker_stopped_mid_step(child);
            if (!caught) {
                kill(child, SIGCONT);
            }
        }
        kill(child, SIGINT);
        kill(child, SIGCONT);
        const int status = wait_for_child(child, 20);
        ASSERT_TRUE(caught) << "no worker was seen in the middle of a step";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        if (replaced) {
            EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
        }
        EXPECT_EQ(dir.names(), before);
    }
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
    // The temporary file's descriptor (unnamed, or named where the file system has no unnamed
    // files), then its fsync, then the exchange of names, in this order.
    const std::string trace = read_file(dir.file("trace"));
    std::size_t created = trace.find("O_TMPFILE");
    if (created == std::string::npos || trace.find(" = -1 ", created) < trace.find('\n', created)) {
        created = trace.find(".double-threshold-");
    }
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
        // The error stream says what nobody saw.
        EXPECT_EQ(run.errors,
                  ERROR_PREFIX + "output image out.pgm written, but standard output " +
                      "could not be written: " +
                      (where == "-" ? "Bad file descriptor" : "No space left on device") + "\n");
        EXPECT_EQ(read_file(dir.file("out.pgm")), read_file(reference_dir.file("out.pgm")));
    }
}

#ifndef DT_SANITIZED
// Address-space limits are meaningless under a sanitizer, which reserves its shadow up front.
// Under every address-space limit, from where the program cannot even start to where the whole
// run fits, a run ends in success with the right file, or in one of the out-of-memory lines (on
// a line of its own) and status 1 with no output made: never an abort or a crash. Run on the
// CPUs of the test, or on the first cpus of them (the workers' stacks, and their failed starts,
// among what the limits meet). The sweeps: an image whose pixel buffer is the smallest window a
// limit must hit, and a larger image read from a file and through a FIFO. Each a test of its own,
// on all CPUs and on four, so that none is long.
enum sweep_image { TALL_FILE, NOISE_FILE, NOISE_FIFO };

void expect_every_address_space_limit_to_end_in_success_or_the_memory_message(long cpus,
                                                                              sweep_image which) {
    const test_cpus narrowed(cpus);
    if (cpus > 0 && !narrowed.narrowed) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "fewer than " << cpus << " CPUs to run on");
    }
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
    const sweep_case &c = cases[which];
    const std::string expected = reference_result(PROGRAM, c.input, answers, "out.pgm");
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
            // After it, what the image needs and the limit that the run met.
            const std::string size =
                std::string(c.what).substr(0, std::string(c.what).find(" from"));
            const std::string needs =
                ERROR_PREFIX + "the image of " + size + " pixels needs about ";
            const std::string limit = "; the address-space limit (ulimit -v) is " +
                                      std::to_string(megabytes) + ".0 MiB\n";
            const std::string errors = run.errors;
            EXPECT_EQ(errors.substr(0, ERROR_PREFIX.size() + ending.size()), ERROR_PREFIX + ending);
            const std::string need_line =
                errors.substr(std::min(errors.size(), ERROR_PREFIX.size() + ending.size()));
            EXPECT_EQ(need_line.rfind(needs, 0), 0u) << need_line;
            EXPECT_TRUE(ends_with(need_line, limit)) << need_line;
            EXPECT_EQ(std::count(need_line.begin(), need_line.end(), '\n'), 1) << need_line;
            EXPECT_FALSE(file_exists(dir.file("out.pgm")));
        }
    }
    // The sweep reaches both ends.
    EXPECT_GT(successes, 0) << c.what;
    EXPECT_GT(exhausted, 0) << c.what;
}

TEST(OutputSafety, EveryAddressSpaceLimitOfATallImageEndsInSuccessOrTheMemoryMessage) {
    expect_every_address_space_limit_to_end_in_success_or_the_memory_message(0, TALL_FILE);
}

TEST(OutputSafety, EveryAddressSpaceLimitOfAWideImageEndsInSuccessOrTheMemoryMessage) {
    expect_every_address_space_limit_to_end_in_success_or_the_memory_message(0, NOISE_FILE);
}

TEST(OutputSafety, EveryAddressSpaceLimitOfAWideImageFromAFifoEndsInSuccessOrTheMemoryMessage) {
    expect_every_address_space_limit_to_end_in_success_or_the_memory_message(0, NOISE_FIFO);
}

TEST(OutputSafety, EveryAddressSpaceLimitOnFourCpusOfATallImageEndsInSuccessOrTheMemoryMessage) {
    expect_every_address_space_limit_to_end_in_success_or_the_memory_message(4, TALL_FILE);
}

TEST(OutputSafety, EveryAddressSpaceLimitOnFourCpusOfAWideImageEndsInSuccessOrTheMemoryMessage) {
    expect_every_address_space_limit_to_end_in_success_or_the_memory_message(4, NOISE_FILE);
}

TEST(OutputSafety,
     EveryAddressSpaceLimitOnFourCpusOfAWideImageFromAFifoEndsInSuccessOrTheMemoryMessage) {
    expect_every_address_space_limit_to_end_in_success_or_the_memory_message(4, NOISE_FIFO);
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
    const std::string expected = reference_result(PROGRAM, input, answers, "out.pgm");
    // The user may not reach the build tree.
    const reachable_program program(PROGRAM);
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
        const program_run failed = run_program(program.path, dir.path, answers, limited);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.output, failed_write("out.pgm", "File too large"));
        EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
        EXPECT_EQ(carried(dir.file("out.pgm")), before);
        EXPECT_EQ(dir.names(), names);

        const program_run run = run_program(program.path, dir.path, answers, options);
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

// A small ext2 file system of its own on a loop device, which cannot allocate room ahead
// (fallocate), so that a disk filling in the middle of a copy in place can happen there;
// unmounted with the value.
struct ext2_file_system {
    scratch_directory dir;
    scratch_directory image;
    bool mounted = false;
    explicit ext2_file_system(const char *size) {
        const std::string file = image.file("ext2.img");
        mounted = std::system(("truncate -s " + std::string(size) + " " + file +
                               " && mkfs.ext2 -q -F -m 0 " + file + " && mount -o loop " + file +
                               " " + dir.path + " 2>/dev/null")
                                  .c_str()) == 0;
    }
    ~ext2_file_system() {
        if (mounted) {
            std::system(("umount " + dir.path).c_str());
        }
    }
};

// When the copy in place fails in the middle of its writing (here the disk fills as the old
// file, another name of which exists, takes the result, on a file system where no room could
// be reserved), the message names the temporary file, which holds the whole result.
TEST_F(Privileged, FailedCopyInPlaceKeepsTheWholeResultInTheTemporaryFile) {
    ext2_file_system disk("1M");
    if (!disk.mounted) {
        SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED",
                             "needs mkfs.ext2 (Debian: e2fsprogs) and a loop device");
    }
    scratch_directory elsewhere;
    const std::string input = noise_greymap(400, 400);  // 160 kB in, 160 kB out
    write_file(elsewhere.file("in.pgm"), input);
    const std::string answers = elsewhere.file("in.pgm") + "\n100\n180\nout.pgm\n";
    const std::string expected = reference_result(PROGRAM, input, answers, "out.pgm");
    const std::string old(100000, 'o');
    write_file(disk.dir.file("out.pgm"), old);
    ASSERT_EQ(link(disk.dir.file("out.pgm").c_str(), disk.dir.file("other.pgm").c_str()), 0);
    // Room for the temporary file and a little more, not for the old file to grow by 60 kB.
    struct statvfs room;
    ASSERT_EQ(statvfs(disk.dir.path.c_str(), &room), 0);
    const long free_bytes = static_cast<long>(room.f_bavail * room.f_frsize);
    write_file(disk.dir.file("filler"), std::string(free_bytes - 160 * 1024 - 24 * 1024, 'f'));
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
    EXPECT_TRUE(read_file(disk.dir.file(temporary)) == expected) << "the whole result";
    // Both names see the one file, partly written.
    EXPECT_TRUE(read_file(disk.dir.file("out.pgm")) == read_file(disk.dir.file("other.pgm")));
    EXPECT_TRUE(read_file(disk.dir.file("out.pgm")) != old);
}
