// End-to-end: the replace with its system calls made to fail, or another process acting on the
// output, at a chosen call of the run (the call faults library, call_faults.cpp, preloaded), so
// that every failure path and every "meanwhile" is a test and not a chance.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "faulty_run.h"
#include "greymaps.h"
#include "run_program.h"
#include "skipping.h"
#include "system_fixtures.h"
#include "transcript.h"

namespace {

const std::string PROGRAM = PROGRAM_PATH;
const std::string ANSWERS = "in.pgm\n100\n180\nout.pgm\n";
const std::string INPUT = noise_greymap(40, 30);

// The result of the answers on INPUT, made by a plain run.
const std::string &expected_result() {
    static const std::string result = reference_result(PROGRAM, INPUT, ANSWERS, "out.pgm");
    return result;
}

// Runs command in directory with bash; "" and status 0 when all went well.
std::string in_directory(const std::string &directory, const std::string &command) {
    int status = 0;
    const std::string said = shell("cd " + ::quoted(directory) + " && " + command, &status);
    return status == 0 ? said : said + "(status " + std::to_string(status) + ")";
}

long inode_of(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_ino) : -1;
}

std::string mode_of(const std::string &path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        return "";
    }
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return text;
}

// The names in dir that begin like the run's temporary files.
std::vector<std::string> temporary_names(const scratch_directory &dir) {
    std::vector<std::string> found;
    for (const std::string &name : dir.names()) {
        if (name.rfind(".double-threshold-", 0) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// Tests that act as root on the output as another process would, and read back what the
// file carries: skipped elsewhere, required in CI.
class PrivilegedReplace : public Privileged {};

// A tmpfs of its own for flags and attributes that the temporary directory may not take.
struct flag_capable {
    small_file_system disk{"16m"};
    scratch_directory plain;
    const scratch_directory *dir = nullptr;
    flag_capable() {
        int status = 0;
        shell("cd " + ::quoted(plain.path) + " && touch p && chattr +d p && chattr -d p", &status);
        if (status == 0) {
            dir = &plain;
        } else if (disk.mounted) {
            dir = &disk.dir;
        }
    }
    ~flag_capable() {
        if (dir != nullptr) {
            shell("chattr -R -i -a " + ::quoted(dir->path) + " 2>/dev/null");
        }
    }
};

}  // namespace

// The moment of the exchange: the name moved away, removed, or given another file (of mode
// 0600), or the old file's mode narrowed, just before the names are exchanged, or its mode
// changed at every exchange; or a file system without an atomic exchange (EINVAL: network and
// older FUSE file systems). The run looks again, and success means the name holds the result,
// with nothing else left: the file moved away keeps its bytes, a narrowed mode stays, and so
// does the mode of a file that took the name; a file changed at every exchange gets the result
// copied in place after the commit's last look, which no change undoes; without the exchange,
// the result is renamed over the old file all the same.
TEST_F(PrivilegedReplace, WhateverHappensAtTheExchangeTheResultEndsUnderTheName) {
    struct exchange_case {
        const char *what;
        const char *rule;
        const char *kept;                // a file that holds "existing" after the run, or nullptr
        const char *mode;                // of out.pgm after the run, or nullptr: not checked
        bool inode_kept;                 // out.pgm is the old file, the result copied into it
        std::vector<std::string> names;  // in the directory after the run
    };
    const std::vector<std::string> untouched = {"in.pgm", "keep2", "out.pgm"};
    const std::vector<std::string> moved = {"in.pgm", "keep2", "out.orig", "out.pgm"};
    const std::vector<std::string> taken = {"in.pgm", "keep", "out.pgm"};
    const exchange_case cases[] = {
        {"moved away", "renameat2#1!mv out.pgm out.orig", "out.orig", "0644", false, moved},
        {"removed", "renameat2#1!rm out.pgm", nullptr, "0644", false, untouched},
        {"another file moved over it", "renameat2#1!ln out.pgm keep && mv keep2 out.pgm", "keep",
         "0600", false, taken},
        {"mode narrowed", "renameat2#1!chmod 0600 out.pgm", nullptr, "0600", false, untouched},
        {"mode narrowed, then the exchange refused",
         "renameat2#1!chmod 0600 out.pgm\nrenameat2#3=EXDEV", nullptr, "0600", true, untouched},
        {"moved away during the first sync", "fsync#1!mv out.pgm out.orig", "out.orig", "0644",
         false, moved},
        {"another file moved over it during the first sync",
         "fsync#1!ln out.pgm keep && mv keep2 out.pgm", "keep", "0600", false, taken},
        {"mode narrowed, then what it carries unreadable",
         "renameat2#1!chmod 0600 out.pgm\nflistxattr@out.pgm#2=EIO", nullptr, "0600", true,
         untouched},
        {"mode changed at every exchange",
         "renameat2!if [ \"$(stat -c %a out.pgm)\" = 600 ]; then chmod 640 out.pgm; else chmod "
         "600 out.pgm; fi",
         nullptr, nullptr, true, untouched},
        {"no atomic exchange", "renameat2=EINVAL", nullptr, "0644", false, untouched},
    };
    for (const exchange_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), INPUT);
        write_file(dir.file("out.pgm"), "existing");
        write_file(dir.file("keep2"), "another");
        ASSERT_EQ(chmod(dir.file("out.pgm").c_str(), 0644), 0);
        ASSERT_EQ(chmod(dir.file("keep2").c_str(), 0600), 0);
        const long inode = inode_of(dir.file("out.pgm"));
        faulty_run faults(c.rule);
        const program_run ended = faults.run(dir.path, ANSWERS);
        EXPECT_EQ(inode_of(dir.file("out.pgm")) == inode, c.inode_kept)
            << (c.inode_kept ? "not copied in place" : "copied in place, not renamed");
        EXPECT_EQ(ended.status, 0);
        EXPECT_EQ(ended.errors, "");
        EXPECT_EQ(ended.output, successful_run("out.pgm"));
        EXPECT_EQ(read_file(dir.file("out.pgm")), expected_result());
        if (c.mode != nullptr) {
            EXPECT_EQ(mode_of(dir.file("out.pgm")), c.mode);
        }
        if (c.kept != nullptr) {
            EXPECT_EQ(read_file(dir.file(c.kept)), "existing");
        }
        EXPECT_EQ(dir.names(), c.names);
    }
}

// A directory on a read-only mount that holds a writable file (bind-mounted over it, say)
// takes no temporary file (EROFS): the result is made in $TMPDIR and copied in place, and
// nothing is left there or beside the output.
TEST(ReplaceFaults, ReadOnlyDirectoryTakesTheTemporaryFileFromTmpdir) {
    scratch_directory dir;
    scratch_directory temporary;
    write_file(dir.file("in.pgm"), INPUT);
    write_file(dir.file("out.pgm"), "existing");
    const long inode = inode_of(dir.file("out.pgm"));
    faulty_run faults("open_tmpfile#1=EROFS");
    faults.add_environment("TMPDIR=" + temporary.path);
    const program_run ended = faults.run(dir.path, ANSWERS);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.output, successful_run("out.pgm"));
    EXPECT_EQ(read_file(dir.file("out.pgm")), expected_result());
    EXPECT_EQ(inode_of(dir.file("out.pgm")), inode);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.pgm", "out.pgm"}));
    EXPECT_EQ(temporary.names(), std::vector<std::string>());
}

// Root's replace renames where all the file carries is given to the result (another user's
// file, its ACL, user and trusted attributes, the nodump flag), and copies in place where a
// rename would keep what a write removes (a file capability) or lose what it cannot give.
TEST_F(PrivilegedReplace, RootRenamesOnlyWhereAllTheFileCarriesIsGiven) {
    if (std::system("command -v setcap getcap chattr lsattr >/dev/null") != 0) {
        SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED",
                             "needs setcap, getcap, chattr (Debian: libcap2-bin, e2fsprogs)");
    }
    flag_capable place;
    ASSERT_NE(place.dir, nullptr) << "chattr +d works neither here nor on a tmpfs";
    struct carried_case {
        const char *what;
        const char *setup;  // run in the directory, on out.pgm
        bool renamed;       // the inode changes
        const char *after;  // a command whose output is the same before and after, or nullptr
        const char *gone;   // a command that prints nothing after the run, or nullptr
    };
    const carried_case cases[] = {
        {"another user's file", "chown nobody:nogroup out.pgm", true, "stat -c '%U %G %a' out.pgm",
         nullptr},
        {"an ACL and a user attribute",
         "setfacl -m u:nobody:rw out.pgm && setfattr -n user.origin -v scan out.pgm", true,
         "getfacl -cp out.pgm; getfattr -d -m - out.pgm", nullptr},
        {"a default ACL set on the directory after the file was made",
         "setfacl -d -m u:nobody:rw .", true, "getfacl -cp out.pgm", nullptr},
        {"a trusted attribute", "setfattr -n trusted.origin -v scan out.pgm", true,
         "getfattr -d -m trusted out.pgm", nullptr},
        {"the nodump flag", "chattr +d out.pgm", true, "lsattr out.pgm", nullptr},
        {"a file capability", "setcap cap_net_raw+ep out.pgm", false, nullptr, "getcap out.pgm"},
        {"a second name", "ln out.pgm other.pgm", false, "stat -c '%h %i' out.pgm other.pgm",
         nullptr},
    };
    for (const carried_case &c : cases) {
        SCOPED_TRACE(c.what);
        shell("rm -rf " + ::quoted(place.dir->path) + "/*");
        const std::string &dir = place.dir->path;
        write_file(dir + "/in.pgm", INPUT);
        write_file(dir + "/out.pgm", "existing");
        ASSERT_EQ(in_directory(dir, c.setup), "");
        const std::string before = c.after != nullptr ? in_directory(dir, c.after) : "";
        const long inode = inode_of(dir + "/out.pgm");
        const program_run ended = run_program(PROGRAM, dir, ANSWERS);
        EXPECT_EQ(ended.status, 0);
        EXPECT_EQ(ended.output, successful_run("out.pgm"));
        EXPECT_EQ(read_file(dir + "/out.pgm"), expected_result());
        EXPECT_EQ(inode_of(dir + "/out.pgm") != inode, c.renamed);
        if (c.after != nullptr) {
            EXPECT_EQ(in_directory(dir, c.after), before);
        }
        if (c.gone != nullptr) {
            EXPECT_EQ(in_directory(dir, c.gone), "");
        }
        EXPECT_EQ(temporary_names(*place.dir), std::vector<std::string>());
    }
}

// An ordinary user's replace, as every user's on a workstation or a cluster: a new output, a
// one-link file and a file with what the user can see and give (a user attribute, an ACL) are
// written once, into the temporary file, and exchanged with the old name; what the user cannot
// even list (a trusted attribute) is outside what the replace keeps, as with any rename. A
// second name, or a group the user cannot give, is kept by a copy in place. The call log
// (the call faults library) shows every exchange and every write into the old file.
TEST_F(PrivilegedReplace, OrdinaryUsersReplaceWritesOnceAndExchangesWhereNothingSeenIsLost) {
    throwaway_user user;
    ASSERT_TRUE(user.made);
    const reachable_program program(PROGRAM);
    struct user_case {
        const char *what;
        const char *setup;  // run in the directory as root before all is given to the user
        const char *then;   // run as root after that
        const char *log;    // the calls logged, in order
        const char *after;  // a command whose output is the same before and after, or nullptr
    };
    const user_case cases[] = {
        {"a new output", "true", "true", "exchange\n", nullptr},
        {"a one-link file", "echo existing > out.pgm", "true", "exchange\n",
         "stat -c '%U %G %a' out.pgm"},
        {"a user attribute and an ACL", "echo existing > out.pgm",
         "setfattr -n user.origin -v scan out.pgm && setfacl -m u:nobody:r out.pgm", "exchange\n",
         "getfattr -d out.pgm; getfacl -cp out.pgm"},
        {"a trusted attribute, which the user cannot list", "echo existing > out.pgm",
         "setfattr -n trusted.origin -v scan out.pgm", "exchange\n", nullptr},
        {"a second name", "echo existing > out.pgm && ln out.pgm other.pgm", "true", "copy\n",
         "stat -c '%h %i' out.pgm other.pgm"},
        {"a group the user cannot give", "echo existing > out.pgm", "chgrp root out.pgm", "copy\n",
         "stat -c '%i %U %G' out.pgm"},
    };
    for (const user_case &c : cases) {
        SCOPED_TRACE(c.what);
        shared_directory dir;
        shared_directory logs;
        chmod(logs.path.c_str(), 0777);
        write_file(dir.file("in.pgm"), INPUT);
        const std::string owner = std::to_string(user.uid) + ":" + std::to_string(user.gid);
        ASSERT_EQ(in_directory(dir.path,
                               std::string(c.setup) + " && chown -R " + owner + " . && " + c.then),
                  "");
        const std::string before = c.after != nullptr ? in_directory(dir.path, c.after) : "";
        const std::string log = logs.file("log");
        faulty_run faults("renameat2!echo exchange >> " + ::quoted(log) +
                          "\npwrite@out.pgm#1!echo copy >> " + ::quoted(log));
        faults.options.user = user.uid;
        faults.options.group = user.gid;
        const program_run ended = faults.run(dir.path, ANSWERS, program.path);
        EXPECT_EQ(ended.status, 0);
        EXPECT_EQ(ended.output, successful_run("out.pgm"));
        EXPECT_EQ(read_file(dir.file("out.pgm")), expected_result());
        EXPECT_EQ(read_file(log), c.log);
        if (c.after != nullptr) {
            EXPECT_EQ(in_directory(dir.path, c.after), before);
        }
        EXPECT_EQ(temporary_names(dir), std::vector<std::string>());
    }
}

// An XFS project ID (a quota's project) stays with the file: given to the renamed result.
TEST_F(PrivilegedReplace, ProjectIdStaysWithTheFile) {
    if (std::system("command -v mkfs.xfs xfs_io >/dev/null") != 0) {
        SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED", "needs mkfs.xfs (Debian: xfsprogs)");
    }
    scratch_directory image;
    scratch_directory mount_point;
    const std::string disk = image.file("xfs.img");
    int status = 0;
    shell("truncate -s 320m " + ::quoted(disk) + " && mkfs.xfs -q " + ::quoted(disk) +
              " && mount -o loop " + ::quoted(disk) + " " + ::quoted(mount_point.path),
          &status);
    if (status != 0) {
        SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED",
                             "an XFS loop device cannot be mounted");
    }
    struct unmount {
        std::string path;
        ~unmount() {
            shell("umount " + ::quoted(path));
        }
    } at_end{mount_point.path};
    const std::string &dir = mount_point.path;
    write_file(dir + "/in.pgm", INPUT);
    write_file(dir + "/out.pgm", "existing");
    ASSERT_EQ(in_directory(dir, "xfs_io -c 'chproj 42' out.pgm"), "");
    const long inode = inode_of(dir + "/out.pgm");
    const program_run ended = run_program(PROGRAM, dir, ANSWERS);
    EXPECT_NE(inode_of(dir + "/out.pgm"), inode) << "copied in place, not renamed";
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(read_file(dir + "/out.pgm"), expected_result());
    EXPECT_EQ(in_directory(dir, "xfs_io -c lsproj out.pgm"), "projid = 42\n");
    shell("rm -f " + ::quoted(dir) + "/*");
}

// A copy in place (the old file has a second name) checks the file-size limit as it is at the
// copy, reserves the room without growing the file, writes the old file once and syncs it: a
// limit one byte short refuses with both names as they were, a limit of the result's size
// succeeds, and a write or sync that fails keeps the whole result, named, beside an old file
// that is never padded.
TEST(ReplaceFaults, CopyInPlaceKeepsItsPromisesAtEveryFailure) {
    const long size = static_cast<long>(expected_result().size());
    struct copy_case {
        const char *what;
        std::string rules;
        const char *reason;  // of the failure line, or nullptr for success
        bool kept;           // the failure keeps the whole result in a named temporary file
    };
    const std::string limit = "fsync#1!prlimit --pid \"$DT_PID\" --fsize=";
    const copy_case cases[] = {
        {"a file-size limit one byte short", limit + std::to_string(size - 1), "File too large",
         false},
        {"a file-size limit of the result's size", limit + std::to_string(size), nullptr, false},
        {"no room", "fallocate=ENOSPC", "No space left on device", false},
        {"the first write fails", "pwrite@out.pgm#1=EIO", "Input/output error", true},
        {"the first write fails, and no link by descriptor",
         "pwrite@out.pgm#1=EIO\nlinkat_empty=ENOENT", "Input/output error", true},
        {"the sync fails", "fsync@out.pgm=EIO", "Input/output error", true},
    };
    for (const copy_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), INPUT);
        write_file(dir.file("out.pgm"), "existing");
        ASSERT_EQ(link(dir.file("out.pgm").c_str(), dir.file("other.pgm").c_str()), 0);
        faulty_run faults(c.rules);
        const program_run ended = faults.run(dir.path, ANSWERS);
        const std::vector<std::string> temporary = temporary_names(dir);
        if (c.reason == nullptr) {
            EXPECT_EQ(ended.status, 0);
            EXPECT_EQ(ended.output, successful_run("out.pgm"));
            EXPECT_EQ(read_file(dir.file("out.pgm")), expected_result());
            EXPECT_EQ(read_file(dir.file("other.pgm")), expected_result());
            EXPECT_EQ(temporary, std::vector<std::string>());
            continue;
        }
        EXPECT_EQ(ended.status, 1);
        if (!c.kept) {
            EXPECT_EQ(ended.output, failed_write("out.pgm", c.reason));
            EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
            EXPECT_EQ(read_file(dir.file("other.pgm")), "existing");
            EXPECT_EQ(temporary, std::vector<std::string>());
            continue;
        }
        ASSERT_EQ(temporary.size(), 1u) << ended.output;
        EXPECT_EQ(ended.output,
                  failure_after(
                      4, "cannot write output image out.pgm in place: " + std::string(c.reason) +
                             "; the whole result is kept in " + temporary[0] + "\n"));
        EXPECT_EQ(read_file(dir.file(temporary[0])), expected_result());
        if (std::string(c.what).find("write") != std::string::npos) {
            EXPECT_EQ(read_file(dir.file("out.pgm")), "existing") << "the old file was padded";
        }
    }
}

// A file with a second name gets the result by a copy in place; when it leaves the output's
// name meanwhile (moved away during the copy, or another file moved over the name during the
// run), it is not where the result is wanted: the commit looks again at what the name leads to
// now, and the run succeeds only once the name holds the result.
TEST(ReplaceFaults, NameMovedAroundACopyInPlaceEndsWithTheResultUnderTheName) {
    struct moved_case {
        const char *what;
        const char *rule;
        std::vector<std::string> names;
        const char *other;  // what other.pgm, the old file's second name, holds after
    };
    const moved_case cases[] = {
        {"moved away during the copy",
         "pwrite@out.pgm#1!mv out.pgm out.orig",
         {"in.pgm", "keep2", "other.pgm", "out.orig", "out.pgm"},
         "result"},
        {"another file moved over the name during the run",
         "fsync#1!mv keep2 out.pgm",
         {"in.pgm", "other.pgm", "out.pgm"},
         "existing"},
    };
    for (const moved_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), INPUT);
        write_file(dir.file("out.pgm"), "existing");
        write_file(dir.file("keep2"), "another");
        ASSERT_EQ(link(dir.file("out.pgm").c_str(), dir.file("other.pgm").c_str()), 0);
        faulty_run faults(c.rule);
        const program_run ended = faults.run(dir.path, ANSWERS);
        EXPECT_EQ(ended.status, 0);
        EXPECT_EQ(ended.output, successful_run("out.pgm"));
        EXPECT_EQ(read_file(dir.file("out.pgm")), expected_result());
        EXPECT_EQ(read_file(dir.file("other.pgm")),
                  std::string(c.other) == "result" ? expected_result() : c.other);
        EXPECT_EQ(dir.names(), c.names);
    }
}

// The output's directory moved away and made anew during the commit, with a file of another's
// at the name: the name, resolved again from the start, leads there now, so the result goes
// there (copied in place from the temporary file, which is no longer beside it), and the file
// moved away with the directory keeps its bytes.
TEST(ReplaceFaults, DirectoryMovedAwayAndMadeAnewGetsTheResultWhereTheNameLeads) {
    const std::string answers = "in.pgm\n100\n180\nsub/out.pgm\n";
    scratch_directory plain;
    ASSERT_EQ(mkdir(plain.file("sub").c_str(), 0755), 0);
    write_file(plain.file("in.pgm"), INPUT);
    ASSERT_EQ(run_program(PROGRAM, plain.path, answers).status, 0);
    const std::string result = read_file(plain.file("sub/out.pgm"));
    scratch_directory dir;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    write_file(dir.file("in.pgm"), INPUT);
    write_file(dir.file("sub/out.pgm"), "existing");
    faulty_run faults("renameat2#1!mv sub sub.moved && mkdir sub && echo another > sub/out.pgm");
    const program_run ended = faults.run(dir.path, answers);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.output, successful_run("sub/out.pgm"));
    EXPECT_EQ(read_file(dir.file("sub/out.pgm")), result);
    EXPECT_EQ(read_file(dir.file("sub.moved/out.pgm")), "existing");
    EXPECT_EQ(shell("ls -A " + ::quoted(dir.file("sub")) + " " + ::quoted(dir.file("sub.moved"))),
              dir.file("sub") + ":\nout.pgm\n\n" + dir.file("sub.moved") + ":\nout.pgm\n");
}

// Two files with second names exchanged at the copy in place into the first: the copy went into
// a file that left the name, and the name now leads to another file that would be copied into
// as well. No second file is written over: the run fails, saying that the file that left the
// name holds the result, the other file keeps its bytes, and the whole result is kept.
TEST(ReplaceFaults, NameExchangedDuringACopyInPlaceWritesOverNoSecondFile) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), INPUT);
    write_file(dir.file("out.pgm"), "existing");
    write_file(dir.file("out.other"), "another");
    ASSERT_EQ(link(dir.file("out.pgm").c_str(), dir.file("keep1").c_str()), 0);
    ASSERT_EQ(link(dir.file("out.other").c_str(), dir.file("keep2").c_str()), 0);
    faulty_run faults("pwrite@out!mv out.pgm swap && mv out.other out.pgm && mv swap out.other");
    const program_run ended = faults.run(dir.path, ANSWERS);
    const std::vector<std::string> temporary = temporary_names(dir);
    ASSERT_EQ(temporary.size(), 1u) << ended.output;
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.output,
              failure_after(4,
                            "cannot write output image out.pgm: it was replaced during a copy "
                            "in place, which overwrote the file that left the name; the whole "
                            "result is kept in " +
                                temporary[0] + "\n"));
    EXPECT_EQ(read_file(dir.file("keep1")), expected_result()) << "the file copied into";
    EXPECT_EQ(read_file(dir.file("keep2")), "another") << "a second file written over";
    EXPECT_EQ(read_file(dir.file(temporary[0])), expected_result());
}

// A failed run removes only what is still the run's own: a new output that another process
// changed (chmod) is theirs and stays, as does another's file put at the temporary file's name;
// left alone, a new output goes with the run.
TEST(ReplaceFaults, WhatIsNoLongerTheRunsIsNotRemoved) {
    const std::string named = "open_tmpfile=EOPNOTSUPP\n";
    struct removal_case {
        const char *what;
        std::string rules;
        bool existing;                   // out.pgm exists before the run
        std::vector<std::string> names;  // in the directory after the run, but in.pgm
    };
    const removal_case cases[] = {
        {"a new output left alone", "fsync#1=EIO", false, {}},
        {"a new output chmodded by another",
         "fsync#1!chmod 0600 out.pgm\nfsync#1=EIO",
         false,
         {"out.pgm"}},
        {"another's file at the temporary name",
         named + "fsync#1!for f in .double-threshold-*; do echo theirs > x && mv x \"$f\"; "
                 "done\nfsync#1=EIO",
         true,
         {".theirs", "out.pgm"}},
        {"a named temporary file left alone", named + "fsync#1=EIO", true, {"out.pgm"}},
    };
    for (const removal_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), INPUT);
        if (c.existing) {
            write_file(dir.file("out.pgm"), "existing");
        }
        faulty_run faults(c.rules);
        const program_run ended = faults.run(dir.path, ANSWERS);
        EXPECT_EQ(ended.status, 1);
        EXPECT_EQ(ended.output, failed_write("out.pgm", "Input/output error"));
        std::vector<std::string> names;
        for (const std::string &name : dir.names()) {
            if (name == "in.pgm") {
                continue;
            }
            const bool theirs =
                name.rfind(".double-threshold-", 0) == 0 && read_file(dir.file(name)) == "theirs\n";
            names.push_back(theirs ? ".theirs" : name);
        }
        EXPECT_EQ(names, c.names);
        if (c.existing) {
            EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
        }
    }
}

// Every signal whose default ends the process leaves nothing of the run, and the run ends by
// it: arriving once the result is complete in the temporary file (unnamed, or named where the
// file system has no unnamed files), when the named temporary file and a new output are removed
// and the old file is as it was; and at the instants around the clean-up's own records: Ctrl-C
// right after a new output is created, before it is recorded as the run's (the signals are held
// until it is), and a second signal while the clean-up of the first one runs (held until that
// clean-up has removed the new output).
TEST(ReplaceSignals, EverySignalAtTheCommitAndAroundItsCleanUpLeavesNothingOfTheRun) {
    struct signal_case {
        std::string what;
        std::string rules;
        int signal;     // the signal that ends the run
        bool existing;  // out.pgm exists before the run
    };
    const int signals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,  SIGUSR2, SIGALRM,
                           SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT, SIGRTMIN, SIGRTMAX};
    std::vector<signal_case> cases;
    for (const bool named : {false, true}) {
        for (const bool existing : {true, false}) {
            for (const int signal_number : signals) {
                // Sent once the run holds the output and its complete temporary file.
                const std::string send = "kill -" + std::to_string(signal_number) + " \"$DT_PID\"";
                cases.push_back({std::string(named ? "named, " : "unnamed, ") +
                                     (existing ? "existing, " : "new, ") + strsignal(signal_number),
                                 named ? "open_tmpfile=EOPNOTSUPP\nfsync#1!ls -a | grep -q "
                                         "'^.double-threshold-' && " +
                                             send
                                       : "fsync#1!ls out.pgm >/dev/null && " + send,
                                 signal_number, existing});
            }
        }
    }
    scratch_directory marks;  // beside the run's directory, not in it
    const std::string first_sent = ::quoted(marks.file("first-sent"));
    cases.push_back({"SIGINT as the new output is created", "fstat@out.pgm#1!kill -INT \"$DT_PID\"",
                     SIGINT, false});
    cases.push_back({"SIGINT at the sync, SIGTERM as its clean-up looks at the new output",
                     "fsync#1!touch " + first_sent +
                         " && kill -INT \"$DT_PID\"\nfstatat@out.pgm!test -e " + first_sent +
                         " && kill -TERM \"$DT_PID\"",
                     SIGINT, false});
    for (const signal_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(marks.file("first-sent").c_str());
        scratch_directory dir;
        write_file(dir.file("in.pgm"), INPUT);
        if (c.existing) {
            write_file(dir.file("out.pgm"), "existing");
        }
        const std::vector<std::string> before = dir.names();
        faulty_run faults(c.rules);
        const program_run ended = faults.run(dir.path, ANSWERS);
        EXPECT_EQ(ended.signal, c.signal) << ended.output;
        EXPECT_EQ(dir.names(), before);
        if (c.existing) {
            EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
        }
    }
}

// A file made append-only or immutable while the run computes refuses the plain write it
// stands for: the run fails with the old file as it was under every name, and nothing left.
TEST_F(PrivilegedReplace, FileThatRefusesWritesAtTheCommitIsLeftAsItWas) {
    flag_capable place;
    ASSERT_NE(place.dir, nullptr) << "chattr works neither here nor on a tmpfs";
    for (const char *flag : {"+a", "+i"}) {
        for (const bool second_name : {false, true}) {
            SCOPED_TRACE(std::string(flag) + (second_name ? ", two names" : ", one name"));
            const std::string &dir = place.dir->path;
            shell("chattr -R -i -a " + ::quoted(dir) + "; rm -rf " + ::quoted(dir) + "/*");
            write_file(dir + "/in.pgm", INPUT);
            write_file(dir + "/out.pgm", "existing");
            if (second_name) {
                ASSERT_EQ(link((dir + "/out.pgm").c_str(), (dir + "/other.pgm").c_str()), 0);
            }
            const std::vector<std::string> before = place.dir->names();
            faulty_run faults(std::string("fsync#1!chattr ") + flag + " out.pgm");
            const program_run ended = faults.run(dir, ANSWERS);
            EXPECT_EQ(ended.status, 1);
            EXPECT_EQ(ended.output, failed_write("out.pgm", "Operation not permitted"));
            EXPECT_EQ(read_file(dir + "/out.pgm"), "existing");
            EXPECT_EQ(place.dir->names(), before);
        }
    }
}

// Another program's lock on the output (lockf, a POSIX record lock) is waited for, and the run
// says so on the error stream; the wait can be ended by a signal, which leaves the old file.
TEST(ReplaceLock, AnotherProgramsLockIsSaidAndWaitedFor) {
    for (const bool ended_by_signal : {false, true}) {
        SCOPED_TRACE(ended_by_signal ? "ended while waiting" : "waited for");
        scratch_directory dir;
        write_file(dir.file("in.pgm"), INPUT);
        write_file(dir.file("out.pgm"), "existing");
        const int held = open(dir.file("out.pgm").c_str(), O_RDWR);
        ASSERT_GE(held, 0);
        ASSERT_EQ(lockf(held, F_TLOCK, 0), 0);
        scratch_directory marks;
        const std::string waiting = marks.file("waiting");
        faulty_run faults(ended_by_signal ? "fcntl_setlkw#1!kill -TERM \"$DT_PID\""
                                          : "fcntl_setlkw#1!touch " + ::quoted(waiting));
        program_run ended;
        std::thread run([&] { ended = faults.run(dir.path, ANSWERS); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ended_by_signal && !file_exists(waiting) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!ended_by_signal) {
            close(held);  // the lock goes with it
        }
        run.join();
        EXPECT_EQ(ended.errors, ERROR_PREFIX + "waiting for another program's lock on out.pgm\n");
        if (ended_by_signal) {
            close(held);
            EXPECT_EQ(ended.signal, SIGTERM);
            EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
        } else {
            EXPECT_EQ(ended.status, 0);
            EXPECT_EQ(ended.output, successful_run("out.pgm"));
            EXPECT_EQ(read_file(dir.file("out.pgm")), expected_result());
        }
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.pgm", "out.pgm"}));
    }
}

// A user who cannot write the output's directory, with a temporary directory that does not
// exist, is told that no temporary file can be made there, not that the output is missing.
TEST_F(PrivilegedReplace, MissingTemporaryDirectoryIsNamed) {
    throwaway_user user;
    ASSERT_TRUE(user.made);
    const reachable_program program(PROGRAM);
    shared_directory dir;
    write_file(dir.file("in.pgm"), INPUT);
    write_file(dir.file("out.pgm"), "existing");
    ASSERT_EQ(chown(dir.file("out.pgm").c_str(), user.uid, user.gid), 0);
    run_options options;
    options.user = user.uid;
    options.group = user.gid;
    options.environment_given = true;
    options.environment = {"TMPDIR=/nonexistent-double-threshold"};
    const program_run ended = run_program(program.path, dir.path, ANSWERS, options);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.output,
              failure_after(4,
                            "cannot write output image out.pgm: no temporary file can be made "
                            "in /nonexistent-double-threshold: No such file or directory\n"));
    EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"in.pgm", "out.pgm"}));
}

// A small stack (ulimit -s 48) is enough for a replace, whether renamed or copied in place:
// nothing large lies on the stack where every signal is held.
TEST(ReplaceFaults, SmallStackIsEnoughForEveryReplace) {
    if (std::system("command -v prlimit >/dev/null") != 0) {
        SKIP_UNLESS_REQUIRED("DT_TOOLS_REQUIRED", "needs prlimit (Debian: util-linux)");
    }
    const std::string input = noise_greymap(400, 300);  // a result larger than 64 KiB
    const std::string expected = reference_result(PROGRAM, input, ANSWERS, "out.pgm");
    for (const bool second_name : {false, true}) {
        SCOPED_TRACE(second_name ? "two names" : "one name");
        scratch_directory dir;
        write_file(dir.file("in.pgm"), input);
        write_file(dir.file("out.pgm"), "existing");
        if (second_name) {
            ASSERT_EQ(link(dir.file("out.pgm").c_str(), dir.file("other.pgm").c_str()), 0);
        }
        const std::vector<std::string> before = dir.names();
        run_options options;
        options.arguments = {"--stack=49152", PROGRAM};
        const program_run ended = run_program("/usr/bin/prlimit", dir.path, ANSWERS, options);
        EXPECT_EQ(ended.signal, 0);
        EXPECT_EQ(ended.status, 0);
        EXPECT_EQ(ended.output, successful_run("out.pgm"));
        EXPECT_EQ(read_file(dir.file("out.pgm")), expected);
        EXPECT_EQ(dir.names(), before);
    }
}

// SIGKILL, which nothing can catch, leaves exactly what the manual says: nothing but the old
// file up to the naming of the temporary file, which comes after all else is given to it; the
// old file and the result named .double-threshold-* during the instant of the exchange (the
// old file, under the temporary name, just after it).
TEST_F(PrivilegedReplace, SigkillInsideTheCommitLeavesWhatTheManualSays) {
    struct kill_case {
        const char *what;
        const char *rule;
        const char *out;        // what out.pgm holds: "existing" or "result"
        const char *temporary;  // what the one temporary file holds, or nullptr for none
    };
    const kill_case cases[] = {
        {"at the first sync", "fsync#1!kill -KILL \"$DT_PID\"", "existing", nullptr},
        {"as the result is given the owner", "fchown#1!kill -KILL \"$DT_PID\"", "existing",
         nullptr},
        {"as the temporary file is named", "linkat#1!kill -KILL \"$DT_PID\"", "existing", nullptr},
        {"at the exchange", "renameat2#1!kill -KILL \"$DT_PID\"", "existing", "result"},
        {"after the exchange", "unlinkat@.double-threshold-#1!kill -KILL \"$DT_PID\"", "result",
         "existing"},
    };
    for (const kill_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), INPUT);
        write_file(dir.file("out.pgm"), "existing");
        faulty_run faults(c.rule);
        const program_run ended = faults.run(dir.path, ANSWERS);
        EXPECT_EQ(ended.signal, SIGKILL);
        const std::string result = expected_result();
        EXPECT_EQ(read_file(dir.file("out.pgm")), std::string(c.out) == "result" ? result : c.out);
        const std::vector<std::string> temporary = temporary_names(dir);
        if (c.temporary == nullptr) {
            EXPECT_EQ(temporary, std::vector<std::string>());
        } else {
            ASSERT_EQ(temporary.size(), 1u);
            EXPECT_EQ(read_file(dir.file(temporary[0])),
                      std::string(c.temporary) == "result" ? result : c.temporary);
        }
    }
}

// A chain of two relative links, the first in a subdirectory, is followed from the directory
// of each link as a plain open follows it: root's replace renames the result beside the file
// they lead to, and both links stay links.
TEST_F(PrivilegedReplace, ChainOfRelativeLinksLeadsToTheFileThatIsReplaced) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), INPUT);
    ASSERT_EQ(in_directory(dir.path,
                           "mkdir -p sub data/deep && printf existing > data/deep/t.pgm "
                           "&& ln -s ../data/hop sub/out.pgm && ln -s deep/t.pgm data/hop"),
              "");
    const long before = inode_of(dir.file("data/deep/t.pgm"));
    const std::string answers = "in.pgm\n100\n180\nsub/out.pgm\n";
    scratch_directory reference;
    write_file(reference.file("in.pgm"), INPUT);
    ASSERT_EQ(mkdir(reference.file("sub").c_str(), 0755), 0);
    run_program(PROGRAM, reference.path, answers);
    const std::string expected = read_file(reference.file("sub/out.pgm"));
    const program_run ended = run_program(PROGRAM, dir.path, answers);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.output, successful_run("sub/out.pgm"));
    EXPECT_EQ(read_file(dir.file("data/deep/t.pgm")), expected);
    EXPECT_NE(inode_of(dir.file("data/deep/t.pgm")), before) << "copied in place, not renamed";
    EXPECT_EQ(link_target(dir.file("sub/out.pgm")), "../data/hop");
    EXPECT_EQ(link_target(dir.file("data/hop")), "deep/t.pgm");
    EXPECT_EQ(in_directory(dir.path, "ls -A data/deep"), "t.pgm\n");
}

// Root without CAP_FSETID (setpriv) still renames, and its result loses the set-ID bits that a
// plain write of the same process (`cat in.pgm > plain.pgm`) clears, keeping the others.
TEST_F(PrivilegedReplace, RenameLeavesSetIdBitsAsAPlainWriteWithoutFsetid) {
    if (std::system("command -v setpriv >/dev/null") != 0) {
        SKIP_UNLESS_REQUIRED("DT_PRIVILEGED_TESTS_REQUIRED", "needs setpriv (Debian: util-linux)");
    }
    const char *const without_fsetid[] = {"--inh-caps=-fsetid", "--bounding-set=-fsetid", "--"};
    struct mode_case {
        mode_t before;
        const char *after;
    };
    const mode_case cases[] = {{04755, "0755"}, {02755, "0755"}, {02644, "2644"}};
    for (const mode_case &c : cases) {
        SCOPED_TRACE(c.before);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), INPUT);
        for (const char *name : {"out.pgm", "plain.pgm"}) {
            write_file(dir.file(name), "existing");
            ASSERT_EQ(chmod(dir.file(name).c_str(), c.before), 0);
        }
        const long inode = inode_of(dir.file("out.pgm"));
        run_options options;
        options.arguments.assign(std::begin(without_fsetid), std::end(without_fsetid));
        options.arguments.push_back(PROGRAM);
        const program_run ended = run_program("/usr/bin/setpriv", dir.path, ANSWERS, options);
        options.arguments.back() = "/bin/sh";
        options.arguments.push_back("-c");
        options.arguments.push_back("cat in.pgm > plain.pgm");
        EXPECT_EQ(run_program("/usr/bin/setpriv", dir.path, "", options).status, 0);
        EXPECT_EQ(ended.status, 0);
        EXPECT_EQ(read_file(dir.file("out.pgm")), expected_result());
        EXPECT_NE(inode_of(dir.file("out.pgm")), inode) << "copied in place, not renamed";
        EXPECT_EQ(mode_of(dir.file("plain.pgm")), c.after);
        EXPECT_EQ(mode_of(dir.file("out.pgm")), c.after);
    }
}

// A failure line quotes the output name as the success line does: a control byte in the name
// (an escape sequence, a line end) is shown escaped, on the line and on the error stream.
TEST(ReplaceFaults, FailureLineQuotesTheNameAsTheSuccessLineDoes) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), INPUT);
    const std::string name = "missing\x1b[2J\t/out.pgm";
    const program_run ended = run_program(PROGRAM, dir.path, "in.pgm\n100\n180\n" + name + "\n");
    EXPECT_EQ(ended.status, 1);
    const std::string line =
        "cannot write output image missing\\x1b[2J\\t/out.pgm: No such file or directory\n";
    EXPECT_EQ(ended.output, failure_after(4, line));
    EXPECT_EQ(ended.errors, ERROR_PREFIX + line);
}
