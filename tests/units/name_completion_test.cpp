// Tab completion of a file name, without a terminal: the name typed and a directory listing of
// the test's own in, what Tab adds and the names it lists out. Also once on a real directory.
#include "console/name_completion.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "home_set.h"
#include "run_program.h"

namespace {

// An entry of a made-up directory: its name, readdir's type, and whether it is a directory
// (also where the type does not say, as for a symbolic link).
struct made_entry {
    std::string name;
    unsigned char type;
    bool directory;
};

// The directory the fake lister gives, the one it was asked for, and whether it can be read.
std::vector<made_entry> made_directory;
std::string asked_directory;
bool readable = true;

// Lists made_directory, "." and ".." first, as readdir does, and records what it was asked for.
bool list_made(const char *directory,
               void (*take)(const char *name, unsigned char type, void *sink), void *sink) {
    asked_directory = directory;
    if (!readable) {
        return false;
    }
    take(".", DT_DIR, sink);
    take("..", DT_DIR, sink);
    for (const made_entry &entry : made_directory) {
        take(entry.name.c_str(), entry.type, sink);
    }
    return true;
}

// Whether name is a directory of made_directory; false where it is not there at all.
bool made_is_directory(const char *, const char *name, unsigned char) {
    for (const made_entry &entry : made_directory) {
        if (entry.name == name) {
            return entry.directory;
        }
    }
    return false;
}

const directory_lister MADE = {list_made, made_is_directory};

// A file, a directory, and a symbolic link to a directory.
made_entry file(const std::string &name) {
    return {name, DT_REG, false};
}
made_entry folder(const std::string &name) {
    return {name, DT_DIR, true};
}
made_entry linked_folder(const std::string &name) {
    return {name, DT_LNK, true};
}

// What print_names prints for completion.
std::string printed(const name_completion &completion) {
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *to = open_memstream(&text, &size);
    if (to == nullptr) {
        ADD_FAILURE() << "open_memstream";
        return "";
    }
    print_names(completion, to);
    std::fclose(to);
    const std::string result(text, size);
    std::free(text);
    return result;
}

}  // namespace

TEST(NameCompletion, CompletesFromTheDirectoryOfTheNameTyped) {
    ASSERT_NE(getpwnam("root"), nullptr);
    const std::string root_home = getpwnam("root")->pw_dir;
    struct completion_case {
        const char *what;
        std::string typed;
        std::vector<made_entry> entries;
        bool completes;         // whether anything matches
        std::string directory;  // the directory looked in
        std::string insert;     // what Tab adds
        long matches;
        std::string listed;  // what the list prints; "" where one name matches
    };
    const completion_case cases[] = {
        {"no match", "zz", {file("a.pgm"), file("b.pgm")}, false, ".", "", 0, ""},
        {"an empty directory", "a", {}, false, ".", "", 0, ""},
        {"one match is completed whole",
         "sam",
         {file("sample-in.pgm"), file("other.pgm")},
         true,
         ".",
         "ple-in.pgm",
         1,
         ""},
        {"a name typed whole adds nothing", "in.pgm", {file("in.pgm")}, true, ".", "", 1, ""},
        {"a directory gets its '/'",
         "im",
         {folder("images"), file("in.pgm")},
         true,
         ".",
         "ages/",
         1,
         ""},
        {"a directory typed whole gets its '/'",
         "images",
         {folder("images")},
         true,
         ".",
         "/",
         1,
         ""},
        {"a symbolic link to a directory gets its '/'",
         "li",
         {linked_folder("link"), folder("real")},
         true,
         ".",
         "nk/",
         1,
         ""},
        {"several matches complete as far as they agree and are listed",
         "i",
         {file("in-two.pgm"), file("in-one.pgm"), file("other.pgm")},
         true,
         ".",
         "n-",
         2,
         "\nin-one.pgm  in-two.pgm\n"},
        {"nothing that several matches agree on beyond the name typed",
         "in-",
         {file("in-two.pgm"), file("in-one.pgm")},
         true,
         ".",
         "",
         2,
         "\nin-one.pgm  in-two.pgm\n"},
        {"a name that is the start of another",
         "in",
         {file("in.pgm.old"), file("in.pgm")},
         true,
         ".",
         ".pgm",
         2,
         "\nin.pgm  in.pgm.old\n"},
        {"the list shows directories with their '/'",
         "s",
         {folder("sub"), file("sample.pgm"), linked_folder("shortcut")},
         true,
         ".",
         "",
         3,
         "\nsample.pgm  shortcut/  sub/\n"},
        {"an empty name offers every name but the hidden ones",
         "",
         {file(".hidden.pgm"), file("visible.pgm")},
         true,
         ".",
         "visible.pgm",
         1,
         ""},
        {"hidden names alone: nothing for an empty name",
         "",
         {file(".hidden")},
         false,
         ".",
         "",
         0,
         ""},
        {"after a dot hidden names are offered, '.' and '..' never",
         ".",
         {file(".hidden.pgm"), file("visible.pgm")},
         true,
         ".",
         "hidden.pgm",
         1,
         ""},
        {"'..' typed is no match of its own", "..", {file("x")}, false, ".", "", 0, ""},
        {"a name with blanks is one name",
         "my g",
         {file("my grün image.pgm"), file("my grey.pgm"), file("my other.pgm")},
         true,
         ".",
         "r",
         2,
         "\nmy grey.pgm  my grün image.pgm\n"},
        {"several matches may share bytes that end within a character: they are all given",
         "my gr",
         {file("my gr\xc3\xbcn.pgm"), file("my gr\xc3\xa4y.pgm")},
         true,
         ".",
         "\xc3",
         2,
         "\nmy gr\xc3\xa4y.pgm  my gr\xc3\xbcn.pgm\n"},
        {"a directory part with blanks",
         "my dir/o",
         {file("only.pgm")},
         true,
         "my dir",
         "nly.pgm",
         1,
         ""},
        {"a name within a directory",
         "images/o",
         {file("only.pgm")},
         true,
         "images",
         "nly.pgm",
         1,
         ""},
        {"a deeper directory", "a/b/c", {file("cat")}, true, "a/b", "at", 1, ""},
        {"a name at the root", "/tm", {folder("tmp")}, true, "/", "p/", 1, ""},
        {"after the last '/' every name is offered",
         "images/",
         {file("only.pgm")},
         true,
         "images",
         "only.pgm",
         1,
         ""},
        {"a leading ~ is the home directory",
         "~/in",
         {file("in.pgm")},
         true,
         "/home/of tests",
         ".pgm",
         1,
         ""},
        {"~user is that user's home directory",
         "~root/sub/f",
         {file("file")},
         true,
         root_home + "/sub",
         "ile",
         1,
         ""},
        {"a ~ within the name is a name", "a/~/f", {file("file")}, true, "a/~", "ile", 1, ""},
        {"a ~ alone is a start of a name", "~", {file("~backup")}, true, ".", "backup", 1, ""},
    };
    const home_set home("/home/of tests");
    for (const completion_case &c : cases) {
        SCOPED_TRACE(c.what);
        made_directory = c.entries;
        asked_directory = "";
        name_completion completion;
        const bool completes = complete_name(c.typed.c_str(), MADE, &completion);
        EXPECT_EQ(asked_directory, c.directory);
        ASSERT_EQ(completes, c.completes);
        if (!completes) {
            continue;
        }
        EXPECT_EQ(std::string(completion.insert, completion.insert_length), c.insert);
        EXPECT_EQ(completion.insert[completion.insert_length], '\0');
        EXPECT_EQ(completion.matches, c.matches);
        if (c.matches > 1) {
            EXPECT_EQ(printed(completion), c.listed);
        } else {
            EXPECT_EQ(completion.count, 0);
        }
        free_completion(&completion);
    }
}

// A directory that cannot be read, or a "~user" of no user, completes nothing.
TEST(NameCompletion, NoDirectoryToLookInCompletesNothing) {
    made_directory = {file("in.pgm")};
    readable = false;
    name_completion completion;
    EXPECT_FALSE(complete_name("i", MADE, &completion));
    readable = true;
    // The user is no user: "~no-such-user..." names a directory of that name, which the
    // file system has not.
    EXPECT_FALSE(complete_name("~no-such-user-of-this-machine/i", FILE_SYSTEM, &completion));
    // A directory part longer than any path.
    const std::string long_directory(PATH_MAX + 10, 'd');
    asked_directory = "";
    EXPECT_FALSE(complete_name((long_directory + "/i").c_str(), MADE, &completion));
    EXPECT_EQ(asked_directory, "") << "a cut directory was looked in";
}

// Many matches: the list holds the first ones in byte order, whatever order the directory
// gives them in, and says how many others there are.
TEST(NameCompletion, ManyMatchesListTheFirstInByteOrderAndCountTheRest) {
    const int total = name_completion::MOST + 57;
    std::vector<int> numbers(total);
    for (int i = 0; i < total; i++) {
        numbers[i] = i;
    }
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(11));
    made_directory.clear();
    for (int i : numbers) {
        char name[16];
        std::snprintf(name, sizeof name, "n%04d", i);
        made_directory.push_back(i % 50 == 3 ? folder(name) : file(name));
    }
    made_directory.push_back(file("other"));
    name_completion completion;
    ASSERT_TRUE(complete_name("n", MADE, &completion));
    EXPECT_EQ(completion.matches, total);
    EXPECT_EQ(std::string(completion.insert), "0");  // n0000 to n0256
    EXPECT_EQ(completion.count, name_completion::MOST);
    EXPECT_EQ(completion.left_out, 57);
    std::string expected = "\n";
    for (int i = 0; i < name_completion::MOST; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "n%04d", i);
        expected += name;
        expected += i % 50 == 3 ? "/" : "";
        expected += i + 1 < name_completion::MOST ? "  " : "\n";
    }
    expected += "and 57 more not listed\n";
    EXPECT_EQ(printed(completion), expected);
    free_completion(&completion);
}

// The lister of the file system: readdir's types, and stat for a symbolic link.
TEST(NameCompletion, ReadsARealDirectory) {
    scratch_directory dir;
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
    ASSERT_EQ(symlink("real", dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("lost").c_str()), 0);
    write_file(dir.file("lone.pgm"), "");
    write_file(dir.file("real/inside.pgm"), "");
    name_completion completion;
    ASSERT_TRUE(complete_name((dir.path + "/l").c_str(), FILE_SYSTEM, &completion));
    EXPECT_EQ(completion.matches, 3);
    EXPECT_EQ(printed(completion), "\nlink/  lone.pgm  lost\n");
    free_completion(&completion);
    ASSERT_TRUE(complete_name((dir.path + "/li").c_str(), FILE_SYSTEM, &completion));
    EXPECT_EQ(std::string(completion.insert), "nk/");
    free_completion(&completion);
    ASSERT_TRUE(complete_name((dir.path + "/link/").c_str(), FILE_SYSTEM, &completion));
    EXPECT_EQ(std::string(completion.insert), "inside.pgm");
    free_completion(&completion);
    EXPECT_FALSE(complete_name((dir.path + "/lost/").c_str(), FILE_SYSTEM, &completion));
}
