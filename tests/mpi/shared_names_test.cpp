// Which names the ranks of a job cannot share: those of a process's own descriptors, also
// behind symbolic links.
#include "mpi/shared_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "run_program.h"

// Checks names_own_descriptor on a table of plain names, then leads_to_own_descriptor on real
// links made in a scratch directory.
TEST(SharedNames, NamesOfOwnDescriptorsAreTold) {
    struct name_case {
        const char *name;
        bool own;
    };
    // The false rows are near misses: /dev/fdx only begins like /dev/fd, dev/fd/3 is relative, and
    // /proc//fd/3 has nothing where the process belongs.
    const name_case cases[] = {
        {"/dev/fd/3", true},
        {"/dev/stdin", true},
        {"/dev/stdout", true},
        {"/proc/self/fd/7", true},
        {"/proc/thread-self/fd/7", true},
        {"/proc/1234/fd/0", true},
        {"/proc/1234/root/x", false},
        {"/proc/cpuinfo", false},
        {"/dev/fdx", false},
        {"in.pgm", false},
        {"dev/fd/3", false},
        {"/tmp/dev/fd/3", false},
        {"/proc//fd/3", false},
    };
    for (const name_case &c : cases) {
        EXPECT_EQ(names_own_descriptor(c.name), c.own) << c.name;
    }
}

TEST(SharedNames, LinksAreFollowedToWhereTheyLead) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), "P5\n1 1\n255\n\n");
    // symlink does not check its target, so descriptor 3 need not be open here.
    ASSERT_EQ(symlink("/dev/fd/3", dir.file("fd3").c_str()), 0);
    // A chain of two, again to fd3 to /dev/fd/3: following one link only would stop at fd3.
    ASSERT_EQ(symlink("fd3", dir.file("again").c_str()), 0);
    ASSERT_EQ(symlink("in.pgm", dir.file("file").c_str()), 0);
    EXPECT_TRUE(leads_to_own_descriptor(dir.file("fd3").c_str()));
    EXPECT_TRUE(leads_to_own_descriptor(dir.file("again").c_str()));
    EXPECT_FALSE(leads_to_own_descriptor(dir.file("file").c_str()));
    EXPECT_FALSE(leads_to_own_descriptor(dir.file("in.pgm").c_str()));
    // A name that does not exist counts as false.
    EXPECT_FALSE(leads_to_own_descriptor(dir.file("missing").c_str()));
}
