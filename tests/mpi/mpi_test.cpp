// double-threshold-mpi against the program: the same answers on standard input, the same input
// files, at several numbers of ranks, must give the program's output file byte for byte (header
// comments included), its transcript, its status, and no other file.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bench_images.h"
#include "faults/messages.h"
#include "greymaps.h"
#include "maze.h"
#include "memory_cgroup.h"
#include "mpi/band_planes.h"
#include "mpi/band_split.h"
#include "mpi/host_memory.h"
#include "run_program.h"
#include "skipping.h"
#include "system_fixtures.h"

extern char **environ;

namespace {

// The numbers of ranks every image is run at: one, a few, and more than some images' rows.
const long RANKS[] = {1, 2, 3, 4, 7};

// Runs double-threshold-mpi at ranks ranks through mpirun, in directory, with answers, giving
// mpirun the options before (ahead of the program) and the program its arguments.
// The command that mpirun starts on every rank: the program, or a shell that sets up the rank
// before it execs the program (rank_shell, a command for sh that ends in exec "$@"). mpirun
// and the ranks run in the cgroup directory cgroup, when given.
// The run is made as user (with its group), when one is given, and of program, when given.
program_run run_mpi(long ranks, const std::string &directory, const std::string &answers,
                    const std::vector<std::string> &before = {},
                    const std::vector<std::string> &arguments = {}, double time_limit = 60,
                    const std::string &rank_shell = "", const std::string &cgroup = "",
                    const throwaway_user *user = nullptr, const std::string &program = "") {
    run_options options;
    if (user != nullptr) {
        options.user = user->uid;
        options.group = user->gid;
    }
    options.time_limit = time_limit;
    options.cgroup = cgroup;
    options.arguments = before;
    options.arguments.push_back("--oversubscribe");
    if (geteuid() == 0) {
        options.arguments.push_back("--allow-run-as-root");  // CI's containers run as root
    }
#ifdef DT_SANITIZED
    // OpenMPI keeps memory of its own to the end, which LeakSanitizer would report as the
    // program's; the sanitizers still check every access.
    // A preloaded library (the call faults) comes before the sanitizers' runtime.
    options.arguments.insert(options.arguments.end(),
                             {"-x", "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"});
#endif
    options.arguments.insert(options.arguments.end(), {"-n", std::to_string(ranks)});
    if (!rank_shell.empty()) {
        options.arguments.insert(options.arguments.end(), {"sh", "-c", rank_shell, "sh"});
    }
    options.arguments.push_back(program.empty() ? std::string(MPI_PROGRAM_PATH) : program);
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    return run_program(MPIEXEC_PATH, directory, answers, options);
}

// An input file of a run: its name and bytes.
struct input_file {
    std::string name;
    std::string bytes;
};

// Runs the program and double-threshold-mpi at ranks ranks on the same files with the same
// answers, each in a scratch directory of its own, and checks that they end alike: status,
// transcript, the files left and their bytes. Returns the program's output file, empty when it
// wrote none.
std::string expect_same_run(const std::vector<input_file> &files, const std::string &answers,
                            long ranks) {
    scratch_directory alone;
    scratch_directory banded;
    for (const input_file &f : files) {
        write_file(alone.file(f.name), f.bytes);
        write_file(banded.file(f.name), f.bytes);
    }
    const program_run expected = run_program(PROGRAM_PATH, alone.path, answers);
    const program_run run = run_mpi(ranks, banded.path, answers);
    EXPECT_FALSE(run.killed) << ranks << " ranks";
    EXPECT_EQ(run.status, expected.status) << ranks << " ranks\n" << run.errors;
    EXPECT_EQ(run.output, expected.output) << ranks << " ranks";
    // The program's lines on the error stream come through mpirun among its own, each beginning
    // with this program's name.
    std::string own = expected.errors;
    for (std::size_t at = 0; (at = own.find("double-threshold: ", at)) != std::string::npos;) {
        own.replace(at, std::strlen("double-threshold: "), "double-threshold-mpi: ");
        at += std::strlen("double-threshold-mpi: ");
    }
    EXPECT_NE(run.errors.find(own), std::string::npos) << ranks << " ranks";
    EXPECT_EQ(banded.names(), alone.names()) << ranks << " ranks";
    std::string result;
    for (const std::string &name : alone.names()) {
        if (file_exists(banded.file(name))) {
            EXPECT_EQ(read_file(banded.file(name)), read_file(alone.file(name)))
                << name << " at " << ranks << " ranks";
        }
        if (name == "out.pgm") {
            result = read_file(alone.file(name));
        }
    }
    return result;
}

// A generated image as a raw greymap.
std::string bench_greymap(const std::string &name, double *t1, double *t2) {
    bench_image image;
    make_bench_image(name, &image);
    *t1 = image.t1;
    *t2 = image.t2;
    return "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n" +
           std::string(image.pixels.begin(), image.pixels.end());
}

// The answers for input in.pgm, the thresholds, and output out.pgm.
std::string answers_for(double t1, double t2) {
    return "in.pgm\n" + std::to_string(t1) + "\n" + std::to_string(t2) + "\nout.pgm\n";
}

class MpiComparison : public testing::TestWithParam<const char *> {};

// The images of the comparison set, most small enough that bands at 7 ranks are thinner than a
// word: paths that cross every band border many times (maze, spiral, winding, snake), wide fronts
// (blobs), a natural scene; and two tall enough that the bands of few ranks are settled in parts
// on their threads, a maze's joined again.
TEST_P(MpiComparison, GivesTheProgramsFileAtEveryRankCount) {
    double t1;
    double t2;
    const std::string bytes = bench_greymap(GetParam(), &t1, &t2);
    for (const long ranks : RANKS) {
        const std::string result = expect_same_run({{"in.pgm", bytes}}, answers_for(t1, t2), ranks);
        EXPECT_FALSE(result.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Images, MpiComparison,
                         testing::Values("maze-301", "spiral-240", "winding-200", "snake-150",
                                         "blobs-400", "natural-300", "maze-64", "winding-13",
                                         "maze-1601", "natural-1600"));

class MpiRanks : public testing::TestWithParam<long> {};

// A rotated maze: its corridors cross the band borders the other way round. One test a rank
// count, each a few seconds long.
TEST_P(MpiRanks, WideMazeAcrossFewRows) {
    std::vector<unsigned char> corridors;
    make_maze(999, 41, 7, &corridors);
    std::string pixels;
    for (const unsigned char c : corridors) {
        pixels += static_cast<char>(c != 0 ? 120 : 10);
    }
    // A seed in one corner only: the whole maze is reached through every band border.
    pixels[0] = static_cast<char>(250);
    const std::string bytes = "P5\n999 41\n255\n" + pixels;
    expect_same_run({{"in.pgm", bytes}}, answers_for(100, 200), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Ranks, MpiRanks, testing::ValuesIn(RANKS));

// An image of an odd layout, as its test's name says, and its bytes.
struct odd_layout {
    const char *name;
    std::string bytes;
};

// The small image, noise of few rows (more ranks than rows), samples of two bytes, a plain
// raster and a line-by-line header, which reach the ranks through rank 0, a maximum below 255
// that a sample holds, and images without pixels.
std::vector<odd_layout> odd_layouts() {
    std::string words = "P5\n7 5\n1000\n";
    for (int i = 0; i < 35; i++) {
        const int value = (i * 397) % 1000;
        words += static_cast<char>(value >> 8);
        words += static_cast<char>(value & 255);
    }
    return {{"Small", small_greymap()},
            {"NoiseOfFiveRows", noise_greymap(97, 5)},
            {"OneRow", noise_greymap(3, 1)},
            {"TwoBytesASample", words},
            {"PlainSamples", "P2\n# plain\n4 3\n255\n10 200 60 60\n 60 10 10 60\n10 10 200 10\n"},
            {"LineByLineHeader", "P5\n# a comment\n5 3\n255\n" + SMALL_PIXELS},
            {"MaximumHeldByASample", "P5\n5 3\n200\n" + SMALL_PIXELS},
            {"NoColumns", "P5\n0 4\n255\n"},
            {"NoRows", "P5\n6 0\n255\n"}};
}

class MpiOddLayouts : public testing::TestWithParam<odd_layout> {};

TEST_P(MpiOddLayouts, GiveTheProgramsFileAtEveryRankCount) {
    for (const long ranks : RANKS) {
        expect_same_run({{"in.pgm", GetParam().bytes}}, "in.pgm\n40\n100\nout.pgm\n", ranks);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, MpiOddLayouts, testing::ValuesIn(odd_layouts()),
                         [](const testing::TestParamInfo<odd_layout> &param_info) {
                             return std::string(param_info.param.name);
                         });

// An output that exists is replaced as the program replaces it.
TEST(MpiRun, ReplacesAnExistingOutput) {
    expect_same_run({{"in.pgm", noise_greymap(50, 30)}, {"out.pgm", "old contents"}},
                    "in.pgm\n40\n100\nout.pgm\n", 4);
}

// As an ordinary user runs it, at one rank to eight: a new output and a one-link file are
// written once, by the ranks into the temporary file, and exchanged with the old name; a file
// with a second name is copied into in place by every rank, each its own rows, at once. The
// call log (the call faults library in every rank) shows each exchange and which ranks wrote
// into the old file.
TEST(MpiRun, AnOrdinaryUsersReplaceIsWrittenOnceOrCopiedByEveryRank) {
    if (geteuid() != 0) {
        SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED", "needs root, to make another user");
    }
    throwaway_user user;
    ASSERT_TRUE(user.made);
    const reachable_program program(MPI_PROGRAM_PATH);
    const reachable_program library(CALL_FAULTS_PATH);
    struct user_case {
        const char *what;
        const char *setup;  // run in the directory as root before all is given to the user
        bool copied;        // else exchanged
    };
    const user_case cases[] = {
        {"a new output", "true", false},
        {"a one-link file", "echo old contents > out.pgm", false},
        {"a second name", "echo old contents > out.pgm && ln out.pgm other.pgm", true},
    };
    const std::string input = noise_greymap(300, 200);
    const std::string answers = "in.pgm\n40\n100\nout.pgm\n";
    scratch_directory alone;
    write_file(alone.file("in.pgm"), input);
    ASSERT_EQ(run_program(PROGRAM_PATH, alone.path, answers).status, 0);
    const std::string expected = read_file(alone.file("out.pgm"));
    for (const user_case &c : cases) {
        for (const long ranks : {1L, 3L, 8L}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(ranks) + " ranks");
            shared_directory dir;
            shared_directory logs;
            chmod(logs.path.c_str(), 0777);
            write_file(dir.file("in.pgm"), input);
            const std::string owner = std::to_string(user.uid) + ":" + std::to_string(user.gid);
            int status = 0;
            shell("cd " + ::quoted(dir.path) + " && " + c.setup + " && chown -R " + owner + " .",
                  &status);
            ASSERT_EQ(status, 0);
            const std::string log = logs.file("log");
            const std::string rules = "renameat2!echo exchange >> " + ::quoted(log) +
                                      "\npwrite@out.pgm#1!echo \"rank $OMPI_COMM_WORLD_RANK\" >> " +
                                      ::quoted(log);
            const program_run run =
                run_mpi(ranks, dir.path, answers,
                        {"-x", "LD_PRELOAD=" + library.path, "-x", "DT_CALL_FAULTS=" + rules}, {},
                        60, "", "", &user, program.path);
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_NE(run.output.find("output image out.pgm successfully written"),
                      std::string::npos)
                << run.output;
            EXPECT_TRUE(read_file(dir.file("out.pgm")) == expected) << "not the program's result";
            std::string want = "exchange\n";
            if (c.copied) {
                want = "";
                for (long rank = 0; rank < ranks; rank++) {
                    want += "rank " + std::to_string(rank) + "\n";
                }
                EXPECT_TRUE(read_file(dir.file("other.pgm")) == expected);
            }
            std::string logged = shell("sort " + ::quoted(log));
            EXPECT_EQ(logged, want);
            EXPECT_EQ(dir.names().size(), c.copied ? 3u : 2u);
        }
    }
}

// A copy in place shared by the ranks that fails in one rank other than 0 (its write or its sync
// fails, or the output's name leads that rank to another file) fails the run with the program's
// message: the old file partly written, the whole result kept in the temporary file the message
// names.
TEST(MpiRun, ASharedCopyThatFailsInOneRankKeepsTheWholeResult) {
    struct failing_case {
        const char *what;
        const char *rule;    // DT_CALL_FAULTS of rank 2
        const char *reason;  // the system's text for the error
    };
    const failing_case cases[] = {
        {"its write fails", "pwrite@out.pgm#1=EIO", "Input/output error"},
        {"its name leads to another file",
         "open@out.pgm#1!cp out.pgm copy.pgm && mv copy.pgm out.pgm", "Stale file handle"},
        {"its sync fails", "fdatasync@out.pgm=EIO", "Input/output error"},
    };
    const std::string input = noise_greymap(300, 200);
    const std::string answers = "in.pgm\n40\n100\nout.pgm\n";
    scratch_directory alone;
    write_file(alone.file("in.pgm"), input);
    ASSERT_EQ(run_program(PROGRAM_PATH, alone.path, answers).status, 0);
    const std::string expected = read_file(alone.file("out.pgm"));
    for (const failing_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), input);
        write_file(dir.file("out.pgm"), "old contents");
        ASSERT_EQ(link(dir.file("out.pgm").c_str(), dir.file("other.pgm").c_str()), 0);
        const std::string rank_shell = std::string(
                                           "if [ \"$OMPI_COMM_WORLD_RANK\" = 2 ]; then "
                                           "export LD_PRELOAD=") +
                                       CALL_FAULTS_PATH + " DT_CALL_FAULTS=" + ::quoted(c.rule) +
                                       "; fi; exec \"$@\"";
        const program_run run = run_mpi(4, dir.path, answers, {}, {}, 60, rank_shell);
        std::vector<std::string> temporary;
        for (const std::string &name : dir.names()) {
            if (name.rfind(".double-threshold-", 0) == 0) {
                temporary.push_back(name);
            }
        }
        ASSERT_EQ(temporary.size(), 1u) << run.output << run.errors;
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(
            run.output.find("cannot write output image out.pgm in place: " + std::string(c.reason) +
                            "; the whole result is kept in " + temporary[0] + "\n"),
            std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("successfully written"), std::string::npos);
        EXPECT_TRUE(read_file(dir.file(temporary[0])) == expected) << "the result is not kept";
    }
}

// A copy in place where the temporary file's name no longer leads a rank other than 0 to rank
// 0's file (another file put in its place) is made by rank 0 alone from its own descriptor, as
// the program makes it: the whole result under both names, success, nothing left.
TEST(MpiRun, ASharedCopyWhoseTemporaryNameLeadsElsewhereIsMadeByRank0Alone) {
    const std::string input = noise_greymap(300, 200);
    const std::string answers = "in.pgm\n40\n100\nout.pgm\n";
    scratch_directory alone;
    write_file(alone.file("in.pgm"), input);
    ASSERT_EQ(run_program(PROGRAM_PATH, alone.path, answers).status, 0);
    const std::string expected = read_file(alone.file("out.pgm"));
    scratch_directory dir;
    write_file(dir.file("in.pgm"), input);
    write_file(dir.file("out.pgm"), "old contents");
    ASSERT_EQ(link(dir.file("out.pgm").c_str(), dir.file("other.pgm").c_str()), 0);
    // Rank 2's second open of the temporary file by name is its share of the copy.
    const std::string rank_shell =
        std::string("if [ \"$OMPI_COMM_WORLD_RANK\" = 2 ]; then export LD_PRELOAD=") +
        CALL_FAULTS_PATH + " DT_CALL_FAULTS=" + ::quoted("open@.double-threshold-#2=ESTALE") +
        "; fi; exec \"$@\"";
    const program_run run = run_mpi(4, dir.path, answers, {}, {}, 60, rank_shell);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("successfully written"), std::string::npos) << run.output;
    EXPECT_TRUE(read_file(dir.file("out.pgm")) == expected);
    EXPECT_TRUE(read_file(dir.file("other.pgm")) == expected);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.pgm", "other.pgm", "out.pgm"}));
}

// A termination sent to rank 0 as its commit copies into the old file (a batch system's
// cancellation sends it to every task) waits for the commit, as in the program: no thread of the
// MPI runtime takes it meanwhile, the threads it started having the signals from outside
// blocked. The old file, under both its names, holds the whole result, nothing is left beside
// it, and the run, ended by the signal, says no success.
TEST(MpiRun, TerminationDuringRankZerosCommitWaitsForItsEnd) {
    scratch_directory marks;
    scratch_directory dir;
    const std::string input = noise_greymap(400, 300);
    const std::string answers = "in.pgm\n40\n100\nout.pgm\n";
    scratch_directory alone;
    write_file(alone.file("in.pgm"), input);
    ASSERT_EQ(run_program(PROGRAM_PATH, alone.path, answers).status, 0);
    write_file(dir.file("in.pgm"), input);
    write_file(dir.file("out.pgm"), "old contents");
    ASSERT_EQ(link(dir.file("out.pgm").c_str(), dir.file("other.pgm").c_str()), 0);
    // At rank 0's first write into the old file: which of its threads block SIGTERM (bit 15 of
    // SigBlk), then the signal to the process.
    const std::string rule =
        "pwrite@out.pgm#1!if [ \"$OMPI_COMM_WORLD_RANK\" = 0 ]; then for t in "
        "/proc/$DT_PID/task/*; "
        "do [ \"${t##*/}\" = \"$DT_PID\" ] || awk '/^SigBlk/ {print $2}' $t/status; done > " +
        marks.file("blocked") + "; kill -TERM $DT_PID; fi";
    const program_run run = run_mpi(
        2, dir.path, answers,
        {"-x", std::string("LD_PRELOAD=") + CALL_FAULTS_PATH, "-x", "DT_CALL_FAULTS=" + rule}, {},
        30);
    const std::string blocked = read_file(marks.file("blocked"));
    ASSERT_FALSE(blocked.empty()) << "rank 0 was not held at its copy\n" << run.errors;
    std::size_t at = 0;
    for (std::size_t end; (end = blocked.find('\n', at)) != std::string::npos; at = end + 1) {
        const unsigned long long mask = std::stoull(blocked.substr(at, end - at), nullptr, 16);
        EXPECT_NE(mask & (1ULL << (SIGTERM - 1)), 0u) << "a thread takes SIGTERM: " << blocked;
    }
    EXPECT_FALSE(run.killed);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.output.find("successfully written"), std::string::npos) << run.output;
    EXPECT_TRUE(read_file(dir.file("out.pgm")) == read_file(alone.file("out.pgm")))
        << "the commit was cut";
    EXPECT_TRUE(read_file(dir.file("other.pgm")) == read_file(alone.file("out.pgm")));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.pgm", "other.pgm", "out.pgm"}));
}

// Another process acting on the files between rank 0's look at them and the ranks' opening of
// them: the input replaced by another greymap (an editor's save), or the temporary file renamed
// away and a link to another file put at its name. Every rank opens the very file rank 0 looked
// at, or the run fails: no two inputs mixed, nothing written through the link, the old output
// whole, no success.
TEST(MpiRun, FilesChangedBeforeTheRanksOpenThemAreRefused) {
    struct changed_case {
        const char *what;
        const char *rule;  // of rank 0, where the ranks open the file
        const char *line;  // the failure line
    };
    const changed_case cases[] = {
        {"the input replaced", "open@in.pgm#1!mv in.new in.pgm",
         "cannot read input image in.pgm: Stale file handle\n"},
        {"the temporary file replaced by a link",
         "open@.double-threshold-#1!t=$(ls -A | grep '^[.]double-threshold-'); mv \"$t\" moved; "
         "ln -s other.pgm \"$t\"",
         "cannot write output image out.pgm: Stale file handle\n"},
    };
    for (const changed_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), noise_greymap(300, 200));
        write_file(dir.file("in.new"), noise_greymap(200, 300));
        write_file(dir.file("out.pgm"), "old contents");
        write_file(dir.file("other.pgm"), "another");
        const std::string rule = std::string(c.rule).insert(
            std::string(c.rule).find('!') + 1, "[ \"$OMPI_COMM_WORLD_RANK\" = 0 ] || exit 0; ");
        const program_run run = run_mpi(
            3, dir.path, "in.pgm\n40\n100\nout.pgm\n",
            {"-x", std::string("LD_PRELOAD=") + CALL_FAULTS_PATH, "-x", "DT_CALL_FAULTS=" + rule});
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("successfully written"), std::string::npos);
        EXPECT_TRUE(read_file(dir.file("out.pgm")) == "old contents");
        EXPECT_TRUE(read_file(dir.file("other.pgm")) == "another");
    }
}

// Names as long as the program takes them: an input name of 250 bytes, an output in a
// directory of 240 (MPI-IO's own components build paths from them in buffers of fixed size).
TEST(MpiRun, LongNamesWorkAsInTheProgram) {
    const std::string input(250, 'i');
    const std::string directory(240, 'd');
    for (const long ranks : {1L, 3L}) {
        SCOPED_TRACE(std::to_string(ranks) + " ranks");
        scratch_directory alone;
        scratch_directory banded;
        const std::string answers = input + "\n40\n100\n" + directory + "/out.pgm\n";
        for (const scratch_directory *d : {&alone, &banded}) {
            write_file(d->file(input), noise_greymap(60, 40));
            ASSERT_EQ(mkdir(d->file(directory).c_str(), 0755), 0);
            write_file(d->file(directory + "/out.pgm"), "old contents");
        }
        const program_run expected = run_program(PROGRAM_PATH, alone.path, answers);
        ASSERT_EQ(expected.status, 0);
        const program_run run = run_mpi(ranks, banded.path, answers);
        EXPECT_FALSE(run.killed);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.output, expected.output);
        EXPECT_TRUE(read_file(banded.file(directory + "/out.pgm")) ==
                    read_file(alone.file(directory + "/out.pgm")));
    }
}

// A run that does not end with status 0 never says success: a rank stopped, then killed, while
// rank 0 commits (at the exchange of names), or an interrupt at mpirun as rank 0 copies into an
// old file with a second name.
TEST(MpiRun, NoSuccessLineWithAFailingStatus) {
    struct ending_case {
        const char *what;
        const char *rule;  // of rank 0; marks/rank-N holds the process id of rank N
        bool linked;       // the old output has a second name, so that it is copied into
    };
    const ending_case cases[] = {
        {"a rank stopped then killed",
         "renameat2#1!p=$(cat MARKS/rank-2); kill -STOP $p; (sleep 1; kill -KILL $p) &", false},
        {"an interrupt at mpirun", "pwrite@out.pgm#1!kill -INT $(ps -o ppid= -p $DT_PID)", true},
    };
    for (const ending_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory marks;
        scratch_directory dir;
        write_file(dir.file("in.pgm"), noise_greymap(300, 200));
        write_file(dir.file("out.pgm"), "old contents");
        if (c.linked) {
            ASSERT_EQ(link(dir.file("out.pgm").c_str(), dir.file("other.pgm").c_str()), 0);
        }
        std::string rule = c.rule;
        const std::size_t at = rule.find("MARKS");
        if (at != std::string::npos) {
            rule.replace(at, 5, marks.path);
        }
        rule.insert(rule.find('!') + 1, "[ \"$OMPI_COMM_WORLD_RANK\" = 0 ] || exit 0; ");
        const std::string rank_shell =
            "echo $$ > " + marks.path + "/rank-$OMPI_COMM_WORLD_RANK; exec \"$@\"";
        const program_run run = run_mpi(
            4, dir.path, "in.pgm\n40\n100\nout.pgm\n",
            {"-x", std::string("LD_PRELOAD=") + CALL_FAULTS_PATH, "-x", "DT_CALL_FAULTS=" + rule},
            {}, 30, rank_shell);
        EXPECT_FALSE(run.killed);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.output.find("successfully written"), std::string::npos) << run.output;
    }
}

// A name of one of the process's own descriptors, as the program's pipe idioms use, is refused
// at once: under mpirun rank 0's descriptor 3 is the runtime's pipe, which would be read for
// ever. From a pipe the refusal ends the run, with status 1 and nothing left.
TEST(MpiRun, NamesOfOwnDescriptorsAreRefusedAtOnce) {
    struct name_case {
        const char *answers;
        const char *line;
    };
    const name_case cases[] = {
        {"/dev/fd/3\n40\n100\nout.pgm\n",
         "cannot open input image /dev/fd/3: double-threshold-mpi's ranks cannot share a "
         "descriptor's name; name a file or a named FIFO\n"},
        {"/proc/self/fd/0\n40\n100\nout.pgm\n",
         "cannot open input image /proc/self/fd/0: double-threshold-mpi's ranks cannot share a "
         "descriptor's name; name a file or a named FIFO\n"},
        {"in.pgm\n40\n100\n/dev/fd/4\n",
         "cannot write output image /dev/fd/4: double-threshold-mpi's ranks cannot share a "
         "descriptor's name; name a file\n"},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.answers);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), small_greymap());
        const program_run run = run_mpi(2, dir.path, c.answers, {}, {}, 20);
        EXPECT_FALSE(run.killed) << "the run waited";
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"in.pgm"});
    }
}

// As the manual says: no answers at all end the dialogue with the program's message, and
// mpirun --quiet leaves out its own block after the failure, so that the error stream holds
// the program's line alone, beginning with this program's name.
TEST(MpiRun, QuietFailureSaysOnlyTheProgramsLine) {
    scratch_directory dir;
    const program_run run = run_mpi(2, dir.path, "", {"--quiet"}, {}, 20);
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(MSG_DIALOGUE_ENDED), std::string::npos) << run.output;
    EXPECT_EQ(run.errors, std::string("double-threshold-mpi: ") + MSG_DIALOGUE_ENDED);
}

// A failure of one rank's own file calls, other than rank 0's, a middle rank's or the last one's:
// its read of its band, its read of an input cut to its header just before it, its write of its
// rows, its sync; or the file the ranks wrote cut by another process once they are done (a job
// of one rank, whose sync comes after every row). The run fails with the program's message for
// it, the old output whole and nothing left beside it.
TEST(MpiRun, OneRanksFailedFileCallFailsTheRun) {
    struct call_case {
        const char *rule;  // DT_CALL_FAULTS of the rank
        int rank;
        const char *line;
        long ranks;
    };
    const call_case cases[] = {
        {"pread@in.pgm=EIO", 2, "cannot read input image in.pgm: Input/output error\n", 4},
        {"pread@in.pgm#1!truncate -s 15 in.pgm", 3,
         "cannot read input image in.pgm: Input/output error\n", 4},
        {"pwrite@.double-threshold-=EIO", 2,
         "cannot write output image out.pgm: Input/output error\n", 4},
        {"fsync@.double-threshold-=EIO", 3,
         "cannot write output image out.pgm: Input/output error\n", 4},
        {"fsync@.double-threshold-#1!truncate -s 100 .double-threshold-*", 0,
         "cannot write output image out.pgm: Input/output error\n", 1},
    };
    for (const call_case &c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " of rank " + std::to_string(c.rank));
        scratch_directory dir;
        write_file(dir.file("in.pgm"), noise_greymap(300, 200));
        write_file(dir.file("out.pgm"), "old contents");
        const std::string rank_shell =
            "if [ \"$OMPI_COMM_WORLD_RANK\" = " + std::to_string(c.rank) +
            " ]; then export LD_PRELOAD=" + CALL_FAULTS_PATH +
            " DT_CALL_FAULTS=" + ::quoted(c.rule) + "; fi; exec \"$@\"";
        const program_run run =
            run_mpi(c.ranks, dir.path, "in.pgm\n40\n100\nout.pgm\n", {}, {}, 30, rank_shell);
        EXPECT_FALSE(run.killed);
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("successfully written"), std::string::npos);
        EXPECT_TRUE(read_file(dir.file("out.pgm")) == "old contents");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.pgm", "out.pgm"}));
    }
}

// Started without mpirun, double-threshold-mpi runs as a job of one rank on all the CPUs it may
// use (the MPI runtime's singleton start), its band in parts on its threads (joined again on a
// maze), writes an image of several pieces, and gives the program's file, transcript and
// status; it starts no daemon of the runtime beside it (no other program is executed).
TEST(MpiRun, AloneGivesTheProgramsRun) {
    struct alone_case {
        const char *image;
        bool missing;  // the input asked is missing
    };
    for (const alone_case &c : {alone_case{"blobs-400", false}, alone_case{"blobs-400", true},
                                alone_case{"natural-1200", false}, alone_case{"maze-1001", false},
                                alone_case{"blobs-2400", false}}) {
        SCOPED_TRACE(std::string(c.image) + (c.missing ? ", missing" : ""));
        double t1;
        double t2;
        const std::string bytes = bench_greymap(c.image, &t1, &t2);
        const std::string answers =
            c.missing ? std::string("missing.pgm\n40\n100\nout.pgm\n") : answers_for(t1, t2);
        scratch_directory alone;
        scratch_directory banded;
        write_file(alone.file("in.pgm"), bytes);
        write_file(banded.file("in.pgm"), bytes);
        const program_run expected = run_program(PROGRAM_PATH, alone.path, answers);
        run_options options;
        options.time_limit = 30;
#ifdef DT_SANITIZED
        // OpenMPI keeps memory of its own to the end, as under mpirun (run_mpi).
        options.environment_given = true;
        for (char **entry = environ; *entry != nullptr; entry++) {
            if (std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) {
                options.environment.push_back(*entry);
            }
        }
        options.environment.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
#endif
        const program_run run = run_program(MPI_PROGRAM_PATH, banded.path, answers, options);
        EXPECT_FALSE(run.killed);
        EXPECT_EQ(run.status, expected.status) << run.errors;
        EXPECT_EQ(run.output, expected.output);
        EXPECT_EQ(banded.names(), alone.names());
        if (expected.status == 0) {
            EXPECT_TRUE(read_file(banded.file("out.pgm")) == read_file(alone.file("out.pgm")));
        }
    }
    if (shell("command -v strace").empty()) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "strace is not installed");
    }
    scratch_directory traced;
    int status = -1;
    // OpenMPI's memory is kept to the end under the sanitizers too.
    shell("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 strace -f -qq -e trace=execve -o " +
              quoted(traced.file("calls")) + " " + quoted(MPI_PROGRAM_PATH) +
              " --version > /dev/null",
          &status);
    EXPECT_EQ(status, 0);
    const std::string calls = read_file(traced.file("calls"));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << calls;
}

// The program's bad inputs and answers at 4 ranks: the same message and status, nothing left.
struct bad_run {
    const char *what;
    const char *bytes;
    long length;
    const char *answers;
};

const bad_run BAD_RUNS[] = {
    {"missing input", nullptr, 0, "missing.pgm\n40\n100\nout.pgm\n"},
    {"input a directory", nullptr, 0, ".\n40\n100\nout.pgm\n"},
    {"text", "hello, world\n", -1, "in.pgm\n40\n100\nout.pgm\n"},
    {"empty", "", -1, "in.pgm\n40\n100\nout.pgm\n"},
    {"colour pixmap", "P6\n2 2\n255\n012345678901", -1, "in.pgm\n40\n100\nout.pgm\n"},
    {"truncated raw", "P5\n10 10\n255\nabc", -1, "in.pgm\n40\n100\nout.pgm\n"},
    {"sample above the maximum",
     "P5\n4 4\n100\n\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b"
     "\x0c\x0d\xc8\x0f\x10",
     -1, "in.pgm\n40\n100\nout.pgm\n"},
    {"first sample above the maximum",
     "P5\n4 4\n100\n\xc8\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b"
     "\x0c\x0d\x0e\x0f\x10",
     -1, "in.pgm\n40\n100\nout.pgm\n"},
    // In the bands of ranks 1 and 3: the first rank's, by rank order, is the first sample.
    {"samples above the maximum in two bands",
     "P5\n4 4\n100\n\x01\x02\x03\x04\x05\xc8\x07\x08\x09\x0a\x0b"
     "\x0c\x0d\xc8\x0f\x10",
     -1, "in.pgm\n40\n100\nout.pgm\n"},
    {"broken plain", "P2\n2 2\n255\n1 2 x 4\n", -1, "in.pgm\n40\n100\nout.pgm\n"},
    {"no number", "P5\n2 2\n255\nabcd", -1, "in.pgm\nabc\n100\nout.pgm\n"},
    {"answers end early", "P5\n2 2\n255\nabcd", -1, "in.pgm\n40\n"},
    {"output in a missing directory", "P5\n2 2\n255\nabcd", -1,
     "in.pgm\n40\n100\nnowhere/out.pgm\n"},
    {"output a directory", "P5\n2 2\n255\nabcd", -1, "in.pgm\n40\n100\n.\n"},
};

// A bad run as a failure shows it: by what it is.
void PrintTo(const bad_run &bad, std::ostream *os) {
    *os << bad.what;
}

class MpiBadRuns : public testing::TestWithParam<bad_run> {};

TEST_P(MpiBadRuns, EndAsTheProgramEnds) {
    const bad_run &bad = GetParam();
    std::vector<input_file> files;
    if (bad.bytes != nullptr) {
        files.push_back({"in.pgm", bad.length < 0 ? std::string(bad.bytes)
                                                  : std::string(bad.bytes, bad.length)});
    }
    expect_same_run(files, bad.answers, 4);
}

INSTANTIATE_TEST_SUITE_P(Inputs, MpiBadRuns, testing::ValuesIn(BAD_RUNS),
                         [](const testing::TestParamInfo<bad_run> &param_info) {
                             std::string name;
                             for (const char *c = param_info.param.what; *c != 0; c++) {
                                 name += *c == ' ' ? '_' : *c;
                             }
                             return name;
                         });

// A disk too full for the result: the run ends with the program's message, naming the full disk
// (not the input/output error that MPI-IO would give of a failed write), the old output whole
// and no temporary file beside it.
TEST(MpiRun, AFullDiskIsNamedAndTheOldOutputKept) {
    small_file_system disk("600k");
    if (!disk.mounted) {
        SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED",
                             "cannot mount a tmpfs here (needs root)");
    }
    scratch_directory scratch;
    write_file(scratch.file("in.pgm"), noise_greymap(1000, 1000));  // 1 MB out
    write_file(disk.dir.file("out.pgm"), "old contents");
    const std::string answers = "in.pgm\n40\n100\n" + disk.dir.file("out.pgm") + "\n";
    const program_run expected = run_program(PROGRAM_PATH, scratch.path, answers);
    ASSERT_EQ(read_file(disk.dir.file("out.pgm")), "old contents");
    const program_run run = run_mpi(4, scratch.path, answers);
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, expected.output);
    EXPECT_NE(run.output.find("No space left on device"), std::string::npos) << run.output;
    EXPECT_EQ(read_file(disk.dir.file("out.pgm")), "old contents");
    EXPECT_EQ(disk.dir.names(), (std::vector<std::string>{"out.pgm"}));
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"in.pgm"}));
}

// A file-size limit that holds the result's rows but not its header as well (the room reserved
// for the whole result before a rank writes refused), or not even the header (its write cut):
// the run ends with the program's message, naming the limit, the old output whole and no
// temporary file beside it.
TEST(MpiRun, AFileSizeLimitIsNamedAndTheOldOutputKept) {
    if (std::system("command -v prlimit > /dev/null") != 0) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "prlimit is not installed (Debian: util-linux)");
    }
    const long width = 400;
    const long height = 300;
    const std::string answers = "in.pgm\n40\n100\nout.pgm\n";
    for (const long limit : {width * height, 40L}) {
        SCOPED_TRACE(std::to_string(limit) + " bytes");
        scratch_directory alone;
        scratch_directory banded;
        for (const scratch_directory *dir : {&alone, &banded}) {
            write_file(dir->file("in.pgm"), noise_greymap(width, height));
            write_file(dir->file("out.pgm"), "old contents");
        }
        run_options options;
        options.file_size_limit = limit;
        const program_run expected = run_program(PROGRAM_PATH, alone.path, answers, options);
        ASSERT_NE(expected.output.find("File too large"), std::string::npos) << expected.output;
        // Set by every rank at its first open of the input, once the MPI runtime has made the
        // files of its own, which the limit would not hold.
        const std::string rule =
            "open@in.pgm#1!prlimit --pid $DT_PID --fsize=" + std::to_string(limit);
        const program_run run = run_mpi(
            4, banded.path, answers,
            {"-x", std::string("LD_PRELOAD=") + CALL_FAULTS_PATH, "-x", "DT_CALL_FAULTS=" + rule});
        EXPECT_FALSE(run.killed);
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_EQ(run.output, expected.output);
        EXPECT_EQ(read_file(banded.file("out.pgm")), "old contents");
        EXPECT_EQ(banded.names(), (std::vector<std::string>{"in.pgm", "out.pgm"}));
    }
}

// Thresholds as the program takes them, on an image of zeros around a few brighter samples at 1
// and 3 ranks: a lower threshold that is not a number (every sample lies above it), thresholds
// below every sample, and thresholds that no sample lies above.
TEST(MpiRun, ThresholdsAreTakenAsTheProgramTakesThem) {
    const std::string pixels = std::string("\0\0\0\0\0\0", 6) + std::string("\0\x32\0\xc8\0\0", 6) +
                               std::string("\xff\0\0\0\0\x0a", 6) + std::string(6, '\0');
    const std::string bytes = "P5\n6 4\n255\n" + pixels;
    const char *const thresholds[][2] = {
        {"nan", "100"}, {"-1", "300"}, {"-1", "-1"}, {"255", "255"}, {"nan", "nan"},
    };
    for (const auto &t : thresholds) {
        for (const long ranks : {1L, 3L}) {
            SCOPED_TRACE(std::string(t[0]) + " / " + t[1]);
            const std::string answers =
                std::string("in.pgm\n") + t[0] + "\n" + t[1] + "\nout.pgm\n";
            EXPECT_FALSE(expect_same_run({{"in.pgm", bytes}}, answers, ranks).empty());
        }
    }
}

// An output that is not a regular file is refused with the message of its own, before the run
// writes anything, and the status of a failure.
TEST(MpiRun, RefusesAnOutputThatIsNotARegularFile) {
    scratch_directory scratch;
    write_file(scratch.file("in.pgm"), small_greymap());
    const program_run run = run_mpi(4, scratch.path, "in.pgm\n40\n100\n/dev/null\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("cannot write output image /dev/null: double-threshold-mpi writes "
                              "only regular files\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"in.pgm"});
}

// An input from a FIFO, which MPI-IO cannot read at offsets, reaches the ranks through rank 0.
TEST(MpiRun, ReadsAFifoThroughRankZero) {
    const std::string bytes = noise_greymap(120, 70);
    scratch_directory alone;
    write_file(alone.file("in.pgm"), bytes);
    const program_run expected = run_program(PROGRAM_PATH, alone.path, answers_for(40, 100));
    scratch_directory banded;
    std::thread feeder = feed_fifo(banded.file("in.pgm"), bytes);
    const program_run run = run_mpi(4, banded.path, answers_for(40, 100));
    feeder.join();
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(read_file(banded.file("out.pgm")), read_file(alone.file("out.pgm")));
}

// How many times piece occurs in text.
long occurrences(const std::string &text, const std::string &piece) {
    long count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        count++;
    }
    return count;
}

// The arguments as the program takes them: --help or --version alone are answered once, by
// rank 0, in the texts of double-threshold-mpi; anything else is refused once with status 2.
// Every rank ends alike, and the run neither asks nor writes anything, with answers waiting.
struct argument_case {
    const char *what;
    std::vector<std::string> arguments;
    int status;
    const char *refusal;  // the line on the error stream, or nullptr for an answer
};

const argument_case ARGUMENT_CASES[] = {
    {"help", {"--help"}, 0, nullptr},
    {"version", {"--version"}, 0, nullptr},
    {"unknown option",
     {"-n"},
     2,
     "double-threshold-mpi: unknown argument '-n'; see "
     "double-threshold-mpi --help\n"},
    {"a name",
     {"in.pgm"},
     2,
     "double-threshold-mpi: unknown argument 'in.pgm'; see "
     "double-threshold-mpi --help\n"},
    {"help twice",
     {"--help", "--help"},
     2,
     "double-threshold-mpi: takes one argument at most, "
     "not 2; see double-threshold-mpi --help\n"},
    {"help and more",
     {"--version", "x"},
     2,
     "double-threshold-mpi: unknown argument 'x'; see "
     "double-threshold-mpi --help\n"},
};

// A case as a failure shows it: by what it is.
void PrintTo(const argument_case &c, std::ostream *os) {
    *os << c.what;
}

class MpiArguments : public testing::TestWithParam<argument_case> {};

TEST_P(MpiArguments, AreTakenAsTheProgramTakesThem) {
    const argument_case &c = GetParam();
    // The version is the program's, under the other program's name.
    scratch_directory alone;
    run_options version_only;
    version_only.arguments = {"--version"};
    const std::string version = run_program(PROGRAM_PATH, alone.path, "", version_only).output;
    ASSERT_EQ(version.rfind("double-threshold ", 0), 0u) << version;
    const std::string mpi_version = "double-threshold-mpi " + version.substr(17);
    scratch_directory scratch;
    write_file(scratch.file("in.pgm"), small_greymap());
    const program_run run =
        run_mpi(4, scratch.path, "in.pgm\n40\n100\nout.pgm\n", {}, c.arguments, 20);
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.status, c.status) << run.errors;
    if (c.refusal == nullptr) {
        EXPECT_EQ(run.output,
                  c.arguments[0] == "--help" ? std::string(MSG_MPI_USAGE) : mpi_version);
    } else {
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(occurrences(run.errors, c.refusal), 1) << run.errors;
    }
    EXPECT_EQ(occurrences(run.output, MSG_PROMPT_INPUT), 0);
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"in.pgm"});
}

INSTANTIATE_TEST_SUITE_P(Cases, MpiArguments, testing::ValuesIn(ARGUMENT_CASES),
                         [](const testing::TestParamInfo<argument_case> &param_info) {
                             std::string name;
                             for (const char *c = param_info.param.what; *c != 0; c++) {
                                 name += *c == ' ' ? '_' : *c;
                             }
                             return name;
                         });

#ifndef DT_SANITIZED
// Address-space limits are meaningless under a sanitizer, which reserves its shadow up front.

// A run at 4 ranks in which rank 2 alone runs out of memory, by an address-space limit that
// leaves the MPI runtime room to start: set before the program starts, where its band's bytes
// (128 MiB of a sparse 32768 x 16384 image) do not fit; clamped by the rank itself once the
// runtime has started (prlimit, at its signals restored) to what it holds then and its band's
// bytes with half of its bit planes (48 MiB), where the planes do not fit; or clamped just
// after the rounds to what it holds then, where the piece of rows it writes does not fit. The
// message is the program's out-of-memory message.
struct memory_case {
    const char *what;
    long width;
    long height;
    const char *rank_shell;  // the command that starts every rank (run_mpi)
    const char *rule;        // DT_CALL_FAULTS, or nullptr
    bool sparse;             // the input a header alone, its samples a hole: never read
    const char *message;
    bool from_rank_0;  // rank 0 prints it, on a line of its own after the first prompt
};

const memory_case MEMORY_CASES[] = {
    {"band", 32768, 16384,
     "if [ \"$OMPI_COMM_WORLD_RANK\" = 2 ]; then ulimit -v 131072; fi; exec \"$@\"", nullptr, true,
     "alloc_vector: not enough storage available\n", true},
    {"planes", 32768, 16384, "exec \"$@\"",
     "sigprocmask#2!if [ \"$OMPI_COMM_WORLD_RANK\" = 2 ]; then prlimit --pid $DT_PID "
     "--as=$(( ($(awk '/^VmSize/ { print $2 }' /proc/$DT_PID/status) + 131072 + 24576) * 1024 "
     ")); fi",
     true, "alloc_matrix: not enough storage available\n", true},
    {"write_piece", 3000, 2000, "exec \"$@\"",
     "open@.double-threshold-#1!if [ \"$OMPI_COMM_WORLD_RANK\" = 2 ]; then prlimit --pid "
     "$DT_PID --as=$(( ($(awk '/^VmSize/ { print $2 }' /proc/$DT_PID/status) + 1024) * 1024 "
     ")); fi",
     false, "alloc_vector: not enough storage available\n", false},
};

void PrintTo(const memory_case &c, std::ostream *os) {
    *os << c.what;
}

class MpiMemory : public testing::TestWithParam<memory_case> {};

// The run ends as a whole with the one message, status 1, the old output as it was and no
// temporary file; where the band cannot be had, the ranks find it together and rank 0 says it
// in the transcript, as the program says it.
TEST_P(MpiMemory, ARankOutOfMemoryEndsTheRunWithOneMessage) {
    const memory_case &c = GetParam();
    if (std::system("command -v prlimit > /dev/null") != 0) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "prlimit is not installed (Debian: util-linux)");
    }
    scratch_directory scratch;
    const std::string header =
        "P5\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
    if (c.sparse) {
        write_file(scratch.file("in.pgm"), header);
        ASSERT_EQ(truncate(scratch.file("in.pgm").c_str(),
                           static_cast<off_t>(header.size() + c.width * c.height)),
                  0);
    } else {
        write_file(scratch.file("in.pgm"), noise_greymap(c.width, c.height));
    }
    write_file(scratch.file("out.pgm"), "old contents");
    std::vector<std::string> before;
    if (c.rule != nullptr) {
        before = {"-x", std::string("LD_PRELOAD=") + CALL_FAULTS_PATH, "-x",
                  std::string("DT_CALL_FAULTS=") + c.rule};
    }
    const program_run run =
        run_mpi(4, scratch.path, "in.pgm\n40\n100\nout.pgm\n", before, {}, 30, c.rank_shell);
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_EQ(occurrences(run.output, c.message), 1) << run.output;
    // Once on the error stream too (standard output is another pipe), and nothing else of the
    // program's there.
    EXPECT_EQ(occurrences(run.errors, "double-threshold-mpi: "), 1) << run.errors;
    EXPECT_EQ(occurrences(run.errors, std::string("double-threshold-mpi: ") + c.message), 1)
        << run.errors;
    if (c.from_rank_0) {
        const std::string ending = std::string(MSG_PROMPT_INPUT) + "\n" + c.message;
        ASSERT_GE(run.output.size(), ending.size());
        EXPECT_EQ(run.output.substr(run.output.size() - ending.size()), ending);
    }
    EXPECT_EQ(read_file(scratch.file("out.pgm")), "old contents");
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"in.pgm", "out.pgm"}));
}

INSTANTIATE_TEST_SUITE_P(Points, MpiMemory, testing::ValuesIn(MEMORY_CASES),
                         [](const testing::TestParamInfo<memory_case> &param_info) {
                             return std::string(param_info.param.what);
                         });

// Where the program cannot hold an image, the bands can: a maze of 64 M pixels in a memory
// cgroup of a quarter of what the program needs for it (8.4 bytes a pixel) is refused by the
// program with its out-of-memory message, and gives at 4 ranks the bytes of an unlimited run
// of the program, and no other file.
TEST(MpiMemory, OutgrowsWhatTheProgramCanHold) {
    double t1;
    double t2;
    const std::string input = bench_greymap("maze-8001", &t1, &t2);
    const long pixels = 8001L * 8001L;
    memory_cgroup cgroup(std::to_string(static_cast<long>(8.4 * static_cast<double>(pixels)) / 4));
    if (cgroup.path.empty() || !cgroup.reason.empty()) {
        SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED", cgroup.reason);
    }
    scratch_directory alone;
    scratch_directory limited;
    scratch_directory banded;
    for (const scratch_directory *dir : {&alone, &limited, &banded}) {
        write_file(dir->file("in.pgm"), input);
    }
    const std::string answers = answers_for(t1, t2);
    const program_run expected = run_program(PROGRAM_PATH, alone.path, answers);
    ASSERT_EQ(expected.status, 0) << expected.errors;

    run_options options;
    options.time_limit = 60;
    options.cgroup = cgroup.path;
    const program_run refused = run_program(PROGRAM_PATH, limited.path, answers, options);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(occurrences(refused.output, MSG_ALLOC_MATRIX_FAILED), 1) << refused.output;
    EXPECT_EQ(limited.names(), (std::vector<std::string>{"in.pgm"}));

    const program_run run = run_mpi(4, banded.path, answers, {}, {}, 60, "", cgroup.path);
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, expected.output);
    EXPECT_EQ(banded.names(), (std::vector<std::string>{"in.pgm", "out.pgm"}));
    EXPECT_TRUE(read_file(banded.file("out.pgm")) == read_file(alone.file("out.pgm")))
        << "the bands' output differs from the program's";
}

// Ranks of one host in one memory cgroup hold their bands together, each as much as the largest
// band: a cgroup that holds one band of a 64 M-pixel maze but not the four bands at once, or
// that holds four of the smallest band but not four of the largest, ends the run with the
// out-of-memory message from rank 0 before anything is read, not by the kernel's OOM killer
// once the bands are touched. Every rank runs on one CPU, so that its band is settled in one
// part, whose bytes the test reckons as the ranks do.
TEST(MpiMemory, TheBandsOfAHostAreCheckedTogether) {
    double t1;
    double t2;
    const std::string input = bench_greymap("maze-8001", &t1, &t2);
    const long ranks = 4;
    long largest = 0;
    for (long rank = 0; rank < ranks; rank++) {
        long first;
        long end;
        band_rows(rank, ranks, 8001, &first, &end);
        band_planes band;
        plan_band(&band, 8001, 8001, first, end);
        band_parts parts;
        split_band(band, band_part_count(band, 1), &parts);
        largest = std::max(largest, held_bytes(band, 1) + parts_plane_bytes(parts));
    }
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed)) {
        cpu++;
    }
    const std::string rank_shell = "exec taskset -c " + std::to_string(cpu) + " \"$@\"";
    const long limits[] = {60L << 20, ranks * (largest + RANK_FIXED_BYTES) - 1};
    for (const long limit : limits) {
        SCOPED_TRACE(std::to_string(limit) + " bytes");
        memory_cgroup cgroup(std::to_string(limit));
        if (cgroup.path.empty() || !cgroup.reason.empty()) {
            SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED", cgroup.reason);
        }
        scratch_directory dir;
        write_file(dir.file("in.pgm"), input);
        write_file(dir.file("out.pgm"), "old contents");
        const program_run run =
            run_mpi(ranks, dir.path, answers_for(t1, t2), {}, {}, 60, rank_shell, cgroup.path);
        EXPECT_FALSE(run.killed);
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_EQ(occurrences(run.output, MSG_ALLOC_MATRIX_FAILED), 1) << run.output;
        EXPECT_EQ(run.errors.find("Killed"), std::string::npos) << run.errors;
        EXPECT_TRUE(read_file(dir.file("out.pgm")) == "old contents");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.pgm", "out.pgm"}));
    }
}

// Ranks of one host, each in a memory cgroup of its own (as a batch system puts its tasks), hold
// only their own bands: cgroups that each hold one band of a 64 M-pixel maze but not four give
// the bytes of an unlimited run of the program.
TEST(MpiMemory, RanksInCgroupsOfTheirOwnHoldTheirOwnBands) {
    double t1;
    double t2;
    const std::string input = bench_greymap("maze-8001", &t1, &t2);
    std::vector<std::unique_ptr<memory_cgroup>> cgroups;
    std::string rank_shell = "case $OMPI_COMM_WORLD_RANK in";
    for (int rank = 0; rank < 4; rank++) {
        cgroups.push_back(std::make_unique<memory_cgroup>(std::to_string(60L << 20),
                                                          "-rank-" + std::to_string(rank)));
        if (cgroups.back()->path.empty() || !cgroups.back()->reason.empty()) {
            SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED", cgroups.back()->reason);
        }
        rank_shell += " " + std::to_string(rank) + ") echo $$ > " +
                      ::quoted(cgroups.back()->path + "/cgroup.procs") + " ;;";
    }
    rank_shell += " esac && exec \"$@\"";
    scratch_directory alone;
    scratch_directory banded;
    write_file(alone.file("in.pgm"), input);
    write_file(banded.file("in.pgm"), input);
    const program_run expected = run_program(PROGRAM_PATH, alone.path, answers_for(t1, t2));
    ASSERT_EQ(expected.status, 0) << expected.errors;
    const program_run run = run_mpi(4, banded.path, answers_for(t1, t2), {}, {}, 60, rank_shell);
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, expected.output);
    EXPECT_TRUE(read_file(banded.file("out.pgm")) == read_file(alone.file("out.pgm")))
        << "the bands' output differs from the program's";
}
#endif

// A signal at a chosen point of a run at 4 ranks: the call (as the call faults library names it,
// with the text its path holds, and which of its calls) at which a rank sends the signal to
// mpirun (its parent) or to itself, then keeps still while the run ends around it.
struct ending_signal_case {
    const char *what;
    const char *call;
    int rank;
    const char *signal;  // as kill(1) names it
    bool to_mpirun;      // else to the rank itself
    const char *notice;  // what mpirun says once of the cause, or nullptr for nothing
    const char *also;    // a further rule of every rank's, or ""
};

const ending_signal_case ENDING_SIGNAL_CASES[] = {
    // Ctrl-C at mpirun: while rank 0 syncs its rows and the others may still write theirs, and
    // as a rank other than 0 opens the temporary file just after the rounds. mpirun sends SIGTERM
    // to every rank and SIGKILL as soon as one has ended;
    // rank 0 alone takes the SIGTERM, so that it ends first, its clean-up done.
    // In the second, rank 0's removal of the temporary file waits half a second: a rank that
    // ended at the SIGTERM would have mpirun kill rank 0 meanwhile, the file left.
    {"interrupt_while_rank_0_syncs", "fsync@.double-threshold-#1", 0, "INT", true, nullptr, ""},
    {"interrupt_after_the_rounds", "open@.double-threshold-#1", 2, "INT", true, nullptr,
     "unlinkat@.double-threshold-~500000"},
    // A rank other than 0 killed as it opens the temporary file just after the rounds, and as
    // it syncs its rows.
    {"rank_2_killed_after_the_rounds", "open@.double-threshold-#1", 2, "KILL", false,
     "exited on signal 9 (Killed)", ""},
    {"rank_3_killed_as_it_syncs", "fsync@.double-threshold-#1", 3, "KILL", false,
     "exited on signal 9 (Killed)", ""},
};

void PrintTo(const ending_signal_case &c, std::ostream *os) {
    *os << c.what;
}

class MpiEndingSignals : public testing::TestWithParam<ending_signal_case> {};

// A run ended by a signal on any rank ends as a whole, with a failing status, the old output
// untouched, no temporary file beside it, no
// success line and at most the one notice of the cause.
TEST_P(MpiEndingSignals, LeaveTheOldOutputAndNothingElse) {
    const ending_signal_case &c = GetParam();
    scratch_directory marks;
    scratch_directory scratch;
    write_file(scratch.file("in.pgm"), noise_greymap(300, 200));
    write_file(scratch.file("out.pgm"), "old contents");
    const std::string target = c.to_mpirun ? "$(ps -o ppid= -p $DT_PID)" : "$DT_PID";
    const std::string rule = std::string(c.call) +
                             "!if [ \"$OMPI_COMM_WORLD_RANK\" = " + std::to_string(c.rank) +
                             " ]; then echo " + c.signal + " > " + marks.file("sent") + "; kill -" +
                             c.signal + " " + target + "; sleep 2; fi\n" + c.also;
    const program_run run = run_mpi(
        4, scratch.path, "in.pgm\n40\n100\nout.pgm\n",
        {"-x", std::string("LD_PRELOAD=") + CALL_FAULTS_PATH, "-x", "DT_CALL_FAULTS=" + rule}, {},
        20);
    ASSERT_EQ(read_file(marks.file("sent")), std::string(c.signal) + "\n")
        << "the signal was not sent at its point\n"
        << run.errors;
    EXPECT_FALSE(run.killed);
    EXPECT_EQ(run.signal, 0) << "mpirun itself crashed";
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.output.find("successfully written"), std::string::npos) << run.output;
    EXPECT_EQ(read_file(scratch.file("out.pgm")), "old contents");
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"in.pgm", "out.pgm"}));
    // No rank adds a failure of its own to the cause.
    EXPECT_EQ(occurrences(run.errors, "double-threshold-mpi: "), 0) << run.errors;
    if (c.notice != nullptr) {
        EXPECT_EQ(occurrences(run.errors, c.notice), 1) << run.errors;
    }
}

INSTANTIATE_TEST_SUITE_P(Points, MpiEndingSignals, testing::ValuesIn(ENDING_SIGNAL_CASES),
                         [](const testing::TestParamInfo<ending_signal_case> &param_info) {
                             return std::string(param_info.param.what);
                         });

}  // namespace
