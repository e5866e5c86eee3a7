// End-to-end: what a power loss leaves at any instant of the commit. The output lies on a small
// ext4 or XFS of its own, an image file on a loop device. At every system call of the commit
// the run is held while crash_snapshot.sh (run by the call faults library, call_faults.cpp)
// copies the image as the disk holds it, and again once the data of every file is written back
// without a commit of the journal, as the kernel's flusher may write it at any time. Each copy
// is then recovered as after a power loss (the journal or log replayed, the file system
// checked) and mounted read-only: the output's name must hold the old bytes whole or the
// result whole; or, for a copy in place, the whole result must lie beside it under the
// temporary name that the failure message gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "greymaps.h"
#include "run_program.h"
#include "skipping.h"
#include "system_fixtures.h"

namespace {

// The input's name is the test's own: OpenMPI's MPI-IO names a semaphore of every file it
// opens after the file's base name alone, so jobs that open files of one name at once, as
// other users, refuse or wait for each other.
const std::string INPUT_NAME = "in-" + std::to_string(getpid()) + ".pgm";
const std::string ANSWERS = INPUT_NAME + "\n100\n180\nout.pgm\n";
// A result of several pieces of 64 KiB, the copy in place's unit.
const std::string INPUT = noise_greymap(400, 500);
constexpr std::size_t PIECE = 65536;
constexpr int RANKS = 2;

const std::string &result() {
    static const std::string bytes = [] {
        scratch_directory dir;
        write_file(dir.file(INPUT_NAME), INPUT);
        run_program(PROGRAM_PATH, dir.path, ANSWERS);
        return read_file(dir.file("out.pgm"));
    }();
    return bytes;
}

// The old output: as long as the result and unlike it in every byte, so that a file torn
// anywhere is neither.
const std::string &old_bytes() {
    static const std::string bytes = [] {
        std::string old = result();
        for (char &c : old) {
            c = static_cast<char>(~c);
        }
        return old;
    }();
    return bytes;
}

enum file_system_kind { EXT4, XFS };

// Unmounts the file system at path: at once, or where a process that outlived its run still
// holds it, as soon as that is gone.
void unmount(const std::string &path) {
    shell("umount " + ::quoted(path) + " 2>/dev/null || umount -l " + ::quoted(path));
}

// A small file system in an image file of its own, loop-mounted (ext4 committing its journal
// only every ten minutes, so only when the run syncs); unmounted with the value.
struct loop_file_system {
    file_system_kind kind;
    shared_directory place;  // where the image lies, readable by the run's user
    shared_directory mount_point;
    std::string image;
    std::string loop;  // the loop device, as /sys/block names it; "" where none is mounted
    explicit loop_file_system(file_system_kind k) : kind(k), image(place.file("disk.img")) {
        const std::string at = ::quoted(mount_point.path);
        const std::string made =
            kind == EXT4 ? "truncate -s 16m " + ::quoted(image) +
                               " && mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 " +
                               ::quoted(image) + " && mount -o loop,commit=600 "
                         : "truncate -s 320m " + ::quoted(image) + " && mkfs.xfs -q " +
                               ::quoted(image) + " && mount -o loop ";
        int status = 0;
        shell(made + ::quoted(image) + " " + at + " && chmod 0644 " + ::quoted(image) +
                  " && basename \"$(findmnt -n -o SOURCE --target " + at + ")\" > " +
                  ::quoted(place.file("loop")),
              &status);
        if (status == 0) {
            loop = read_file(place.file("loop"));
            loop.pop_back();
        }
    }
    ~loop_file_system() {
        if (!loop.empty()) {
            unmount(mount_point.path);
        }
    }
    loop_file_system(const loop_file_system &) = delete;
    loop_file_system &operator=(const loop_file_system &) = delete;
};

// What a copy of the image holds once recovered as after a power loss: ext4's journal replayed
// and the file system checked and repaired by e2fsck; XFS's log replayed by a mount, then the
// file system checked by xfs_repair; then mounted read-only.
struct recovered_state {
    std::string trouble;  // what went wrong in the recovery, or ""
    bool has_output = false;
    std::string output;
    std::map<std::string, std::string> temporary;  // the .double-threshold-* files' bytes
};

recovered_state recover(file_system_kind kind, const std::string &image) {
    recovered_state state;
    scratch_directory at;
    const std::string mount = " " + ::quoted(image) + " " + ::quoted(at.path);
    // e2fsck: 1 and 2 say that it corrected the file system, 4 and more that it could not.
    const std::string steps =
        kind == EXT4 ? "e2fsck -fy " + ::quoted(image) + " > /dev/null; [ $? -lt 4 ] || exit 1; " +
                           "mount -o loop,ro" + mount
                     : "mount -o loop,nouuid" + mount + " && umount " + ::quoted(at.path) +
                           " && xfs_repair -n " + ::quoted(image) + " > /dev/null && " +
                           "mount -o loop,ro,nouuid" + mount;
    int status = 0;
    const std::string said = shell(steps, &status);
    if (status != 0) {
        state.trouble = "it cannot be recovered and mounted: " + said;
        shell("umount " + ::quoted(at.path) + " 2>/dev/null");  // if mounted before a step failed
        return state;
    }
    for (const std::string &name : at.names()) {
        if (name == "out.pgm") {
            state.has_output = true;
            state.output = read_file(at.file(name));
        } else if (name.rfind(".double-threshold-", 0) == 0) {
            state.temporary[name] = read_file(at.file(name));
        }
    }
    unmount(at.path);
    return state;
}

// bytes as a failure shows them: the old bytes, the result, or which pieces are new.
std::string described(const std::string &bytes) {
    if (bytes == old_bytes()) {
        return "the old bytes";
    }
    if (bytes == result()) {
        return "the result";
    }
    std::string pieces;
    for (std::size_t at = 0; at < bytes.size(); at += PIECE) {
        const std::size_t length = std::min(PIECE, bytes.size() - at);
        const bool fresh =
            at + length <= result().size() && bytes.compare(at, length, result(), at, length) == 0;
        const bool stale = at + length <= old_bytes().size() &&
                           bytes.compare(at, length, old_bytes(), at, length) == 0;
        pieces += fresh ? 'N' : stale ? 'o' : '?';
    }
    return std::to_string(bytes.size()) + " bytes, torn (pieces of 64 KiB: " + pieces +
           "; N new, o old, ? neither)";
}

// Where the state breaks the promise of the commit, said; "" where it keeps it. Once the run
// has said that it succeeded, the promise is the result under the name, and nothing left.
std::string broken_promise(const recovered_state &state, bool copy_in_place, bool succeeded) {
    if (!state.trouble.empty()) {
        return state.trouble;
    }
    if (succeeded && state.has_output && state.output == result() && state.temporary.empty()) {
        return "";
    }
    if (!succeeded && state.has_output &&
        (state.output == old_bytes() || state.output == result())) {
        return "";
    }
    std::string kept;
    for (const auto &[name, bytes] : state.temporary) {
        if (!succeeded && copy_in_place && bytes == result()) {
            return "";
        }
        kept += ", " + name + " holds " + described(bytes);
    }
    return "out.pgm holds " + (state.has_output ? described(state.output) : "nothing (missing)") +
           (kept.empty() ? ", and no .double-threshold-* name is left" : kept);
}

// Where and how the run is made.
struct crash_setting {
    std::string name;
    file_system_kind kind;
    bool mpi;      // double-threshold-mpi at RANKS ranks through mpirun, else the program
    bool as_user;  // as an ordinary user who owns the file system's root, else as root
    int links;     // the old file's names
};

void PrintTo(const crash_setting &s, std::ostream *os) {
    *os << s.name;
}

// Every setting: each file system, the program and (where MPI was found) double-threshold-mpi,
// root and an ordinary user, an old file of one name and of two.
std::vector<crash_setting> settings() {
    std::vector<crash_setting> all;
    for (const file_system_kind kind : {EXT4, XFS}) {
#ifdef MPI_PROGRAM_PATH
        const bool forms[] = {false, true};
#else
        const bool forms[] = {false};
#endif
        for (const bool mpi : forms) {
            for (const bool as_user : {false, true}) {
                for (const int links : {1, 2}) {
                    all.push_back({std::string(kind == EXT4 ? "Ext4" : "Xfs") +
                                       (mpi ? "_Mpi" : "_Program") + (as_user ? "_User" : "_Root") +
                                       (links == 1 ? "_OneName" : "_TwoNames"),
                                   kind, mpi, as_user, links});
                }
            }
        }
    }
    return all;
}

// A state the snapshots hold, and the points of the run that leave it.
struct snapshot {
    std::string image;
    std::vector<std::string> points;
};

// The snapshots in the order taken, from crash_snapshot.sh's index; paths shown from the
// mount point.
std::vector<snapshot> snapshots_taken(const std::string &directory, const std::string &mount) {
    std::vector<snapshot> taken;
    std::istringstream index(read_file(directory + "/index"));
    std::string copy;
    std::string point;
    std::string variant;
    std::string call;
    std::string paths;
    while (index >> copy >> point >> variant >> call && std::getline(index, paths)) {
        for (std::size_t at; (at = paths.find(mount + "/")) != std::string::npos;) {
            paths.erase(at, mount.size() + 1);
        }
        paths.erase(paths.find_last_not_of(' ') + 1);
        const std::string image = directory + "/" + copy + ".img";
        if (taken.empty() || taken.back().image != image) {
            taken.push_back({image, {}});
        }
        taken.back().points.push_back("call " + point + " of the commit (" + call + paths + ")" +
                                      (variant == "flushed" ? ", its data written back" : ""));
    }
    return taken;
}

class CrashStates : public testing::TestWithParam<crash_setting> {
   protected:
    void SetUp() override {
        const char *tools = GetParam().kind == EXT4 ? "mkfs.ext4 e2fsck xfs_io flock findmnt"
                                                    : "mkfs.xfs xfs_repair xfs_io flock findmnt";
        if (geteuid() != 0) {
            SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED",
                                 "needs root (loop devices, mounts, another user)");
        }
        if (std::system(("command -v " + std::string(tools) + " useradd > /dev/null").c_str()) !=
            0) {
            SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED",
                                 std::string("needs ") + tools +
                                     " (Debian: e2fsprogs, xfsprogs, util-linux, passwd)");
        }
    }
};

// The run of the setting in directory, as user where given, else as root, with the library
// preloaded (into every rank) with rule, saying in loaded that it took effect.
program_run run_preloaded(const crash_setting &setting, const throwaway_user *user,
                          const std::string &directory, const std::string &library,
                          const std::string &rule, const std::string &loaded) {
    run_options options;
    options.time_limit = 60;
    if (user != nullptr) {
        options.user = user->uid;
        options.group = user->gid;
    }
    const std::vector<std::string> environment = {"LD_PRELOAD=" + library, "DT_CALL_FAULTS=" + rule,
                                                  "DT_CALL_FAULTS_LOADED=" + loaded};
#ifdef MPI_PROGRAM_PATH
    if (setting.mpi) {
        static const reachable_program program(MPI_PROGRAM_PATH);
        options.arguments = {"--oversubscribe"};
        if (user == nullptr) {
            options.arguments.push_back("--allow-run-as-root");
        }
        for (const std::string &entry : environment) {
            options.arguments.insert(options.arguments.end(), {"-x", entry});
        }
#ifdef DT_SANITIZED
        options.arguments.insert(options.arguments.end(),
                                 {"-x", "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"});
#endif
        options.arguments.insert(options.arguments.end(),
                                 {"-n", std::to_string(RANKS), program.path});
        return run_program(MPIEXEC_PATH, directory, ANSWERS, options);
    }
#endif
    static const reachable_program program(PROGRAM_PATH);
    options.arguments = environment;
    const char *asan = std::getenv("ASAN_OPTIONS");
    // A preloaded library comes before the sanitizers' runtime.
    options.arguments.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                                ":verify_asan_link_order=0");
    options.arguments.push_back(program.path);
    return run_program("/usr/bin/env", directory, ANSWERS, options);
}

// Every state that the commit leaves on the disk at any of its calls keeps the old file whole, or
// the result whole under the output's name or, for a copy in place, beside it; the state after the
// run holds the result under the name.
TEST_P(CrashStates, PowerLossAtAnyCallOfTheCommitLeavesAWholeFile) {
    const crash_setting &setting = GetParam();
    std::unique_ptr<throwaway_user> user;
    if (setting.as_user) {
        user = std::make_unique<throwaway_user>();
        ASSERT_TRUE(user->made);
    }
    shared_directory tools;
    const std::string library = tools.file("call_faults.so");
    const std::string script = tools.file("crash_snapshot.sh");
    write_file(library, read_file(CALL_FAULTS_PATH));
    write_file(script, read_file(SNAPSHOT_SCRIPT_PATH));
    loop_file_system disk(setting.kind);
    if (disk.loop.empty()) {
        SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED",
                             "a loop device cannot be mounted here");
    }
    const std::string &dir = disk.mount_point.path;
    write_file(dir + "/" + INPUT_NAME, INPUT);
    write_file(dir + "/out.pgm", old_bytes());
    if (setting.links == 2) {
        ASSERT_EQ(link((dir + "/out.pgm").c_str(), (dir + "/other.pgm").c_str()), 0);
    }
    const std::string owner =
        user ? std::to_string(user->uid) + ":" + std::to_string(user->gid) : "";
    ASSERT_EQ(shell((user ? "chown -R " + owner + " " + ::quoted(dir) + " && " : "") + "sync -f " +
                    ::quoted(dir)),
              "");
    shared_directory snapshots;
    ASSERT_EQ(chmod(snapshots.path.c_str(), 0777), 0);
    const std::string rule = "*@" + dir + "!sh " + ::quoted(script) + " " + ::quoted(disk.image) +
                             " " + ::quoted(snapshots.path) + " " + ::quoted(dir) + " " + disk.loop;
    const program_run ended =
        run_preloaded(setting, user.get(), dir, library, rule, snapshots.file("loaded"));
    ASSERT_EQ(read_file(snapshots.file("loaded")).size(),
              std::string("call-faults: ready\n").size() * (setting.mpi ? RANKS : 1))
        << "the call faults library was not loaded\n"
        << ended.errors;
    EXPECT_EQ(ended.status, 0) << ended.output << ended.errors;
    EXPECT_TRUE(read_file(dir + "/out.pgm") == result()) << "out.pgm does not hold the result";
    // The state the run leaves behind, as the disk holds it, is one more.
    ASSERT_EQ(shell("cp --sparse=always " + ::quoted(disk.image) + " " +
                    ::quoted(snapshots.file("end.img"))),
              "");
    std::vector<snapshot> taken = snapshots_taken(snapshots.path, dir);
    ASSERT_FALSE(taken.empty()) << "no call of the commit was seen";
    // The way the commit took: a rename, or (always for an ordinary user, who cannot see
    // every attribute a file may carry) a copy in place, which writes into the old file.
    const bool copy_in_place =
        read_file(snapshots.file("index")).find(" pwrite " + dir + "/out.pgm") != std::string::npos;
    SCOPED_TRACE(copy_in_place ? "copied in place" : "renamed");
    taken.push_back({snapshots.file("end.img"), {"the end of the run"}});
    for (const snapshot &s : taken) {
        const bool succeeded = &s == &taken.back() && ended.status == 0;
        const std::string broken =
            broken_promise(recover(disk.kind, s.image), copy_in_place, succeeded);
        if (!broken.empty()) {
            std::string points;
            for (const std::string &p : s.points) {
                points += "\n  " + p;
            }
            ADD_FAILURE() << "a power loss at" << points << "\nleaves: " << broken;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, CrashStates, testing::ValuesIn(settings()),
                         [](const testing::TestParamInfo<crash_setting> &param_info) {
                             return param_info.param.name;
                         });

}  // namespace
