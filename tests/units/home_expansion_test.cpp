// The one expansion of a leading "~" or "~user", for the answers and for Tab completion.
#include "console/home_expansion.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "home_set.h"

namespace {

// text with "$H" replaced by home and "$R" by root's home directory.
std::string with_homes(const std::string &text, const std::string &home) {
    // The result is dereferenced unchecked, so the caller must first have asserted that root has
    // an entry, as the test below does.
    const std::string root = getpwnam("root")->pw_dir;
    std::string out;
    // A single pass over text: what is put in is not scanned again, so a home containing "$R"
    // would stay as it is. A lone "$" at the end matches neither marker and is copied.
    for (std::size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, 2, "$H") == 0) {
            out += home;
            i++;
        } else if (text.compare(i, 2, "$R") == 0) {
            out += root;
            i++;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

TEST(HomeExpansion, LeadingTildeBecomesTheHomeDirectoryAsInAShell) {
    ASSERT_NE(getpwnam("root"), nullptr);
    // The user name alone fills USER_NAME_ROOM bytes, leaving no place for a terminator; its case
    // expects the text back unchanged.
    const std::string long_user = "~" + std::string(USER_NAME_ROOM, 'u') + "/x";
    struct expansion_case {
        std::string name;
        long length;  // the bytes of name expanded; -1 for all of them
        const char *expanded;
    };
    const expansion_case cases[] = {
        {"~", -1, "$H"},
        {"~/", -1, "$H/"},
        {"~/a/b", -1, "$H/a/b"},
        {"~root", -1, "$R"},
        {"~root/x/y", -1, "$R/x/y"},
        {"~no-such-user-of-this-machine/x", -1, "~no-such-user-of-this-machine/x"},
        {"a/~/b", -1, "a/~/b"},
        {"/abs/~", -1, "/abs/~"},
        {"", -1, ""},
        {" ~", -1, " ~"},
        {"~/dir/file", 5, "$H/dir"},
        {"~root/dir", 5, "$R"},
        {"~root/dir/file", 9, "$R/dir"},
        {"plain/dir/file", 9, "plain/dir"},
        {long_user, -1, long_user.c_str()},
    };
    const home_set home("/home/of tests");
    for (const expansion_case &c : cases) {
        SCOPED_TRACE("\"" + c.name + "\" " + std::to_string(c.length));
        // A length may cut the name short: 5 bytes of "~/dir/file" are "~/dir", which gives
        // "$H/dir".
        const std::size_t length = c.length < 0 ? c.name.size() : c.length;
        const std::string expected = with_homes(c.expanded, "/home/of tests");
        char out[2 * USER_NAME_ROOM];
        ASSERT_LT(expected.size(), sizeof out);
        // The room counts the terminating NUL: "~" gives the 14 bytes of "/home/of tests", which
        // need a room of 15.
        EXPECT_TRUE(expand_home(c.name.c_str(), length, out, expected.size() + 1));
        EXPECT_EQ(std::string(out), expected);
        // One byte less of room and it no longer fits.
        EXPECT_FALSE(expand_home(c.name.c_str(), length, out, expected.size()));
    }
}

TEST(HomeExpansion, EmptyHomeFallsBackToThePasswordDatabase) {
    const passwd *entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // Copied at once, since a later password lookup may overwrite the static entry that getpwuid
    // returns.
    const std::string own = entry->pw_dir;
    const home_set home("");
    char out[USER_NAME_ROOM];
    ASSERT_TRUE(expand_home("~/x", 3, out, sizeof out));
    EXPECT_EQ(std::string(out), own + "/x");
}
