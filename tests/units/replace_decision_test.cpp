// The commit's decisions, as pure functions over what it looked at: every branch, by a table.
#include "output/replace_decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/file_carriage.h"

namespace {

// A look at a file that may be renamed over: every fact in favour.
replace_look renamable() {
    replace_look look;
    look.name_leads_to_file = true;
    look.last_look = false;
    look.regular = true;
    look.refuses_write = false;
    look.carriage_read = true;
    look.one_link = true;
    look.mount_point = false;
    look.temporary_beside = true;
    look.attributes_known = true;
    look.exchange_refused = false;
    return look;
}

}  // namespace

TEST(ReplaceDecision, RenamesOnlyWhereEveryFactIsKnownToAllowIt) {
    struct decision_case {
        const char *what;
        void (*change)(replace_look *);
        replace_way way;
    };
    const decision_case cases[] = {
        {"everything known", [](replace_look *) {}, REPLACE_RENAME},
        {"the last look, everything known", [](replace_look *l) { l->last_look = true; },
         REPLACE_COPY},
        {"the name leads elsewhere", [](replace_look *l) { l->name_leads_to_file = false; },
         REPLACE_LOOK_AGAIN},
        {"the name leads elsewhere at the last look",
         [](replace_look *l) {
             l->name_leads_to_file = false;
             l->last_look = true;
         },
         REPLACE_GIVE_UP},
        {"not a regular file", [](replace_look *l) { l->regular = false; }, REPLACE_WRITE_THROUGH},
        {"not a regular file, flags unread",
         [](replace_look *l) {
             l->regular = false;
             l->carriage_read = false;
         },
         REPLACE_WRITE_THROUGH},
        {"immutable or append-only", [](replace_look *l) { l->refuses_write = true; },
         REPLACE_REFUSE},
        {"append-only with a second name",
         [](replace_look *l) {
             l->refuses_write = true;
             l->one_link = false;
         },
         REPLACE_REFUSE},
        {"what it carries unread", [](replace_look *l) { l->carriage_read = false; }, REPLACE_COPY},
        {"a second name", [](replace_look *l) { l->one_link = false; }, REPLACE_COPY},
        {"a mount point", [](replace_look *l) { l->mount_point = true; }, REPLACE_COPY},
        {"the temporary file elsewhere", [](replace_look *l) { l->temporary_beside = false; },
         REPLACE_COPY},
        {"an attribute not known to survive", [](replace_look *l) { l->attributes_known = false; },
         REPLACE_COPY},
        {"an exchange refused before", [](replace_look *l) { l->exchange_refused = true; },
         REPLACE_COPY},
    };
    for (const decision_case &c : cases) {
        SCOPED_TRACE(c.what);
        replace_look look = renamable();
        c.change(&look);
        EXPECT_EQ(decide_replace(look), c.way);
    }
}

TEST(ReplaceDecision, AfterTheExchange) {
    EXPECT_EQ(after_exchange(EXCHANGED), EXCHANGE_DONE);
    EXPECT_EQ(after_exchange(EXCHANGED_CHANGED), EXCHANGE_BACK);
    EXPECT_EQ(after_exchange(EXCHANGE_UNSUPPORTED), EXCHANGE_PLAIN_RENAME);
    EXPECT_EQ(after_exchange(EXCHANGE_FAILED), EXCHANGE_LOOK_AGAIN);
}

// Which extended attributes a rename is known to keep: those the writer sees and can give.
TEST(ReplaceDecision, AttributesARenameIsKnownToKeep) {
    struct attribute_case {
        const char *name;
        bool sees_trusted;
        bool kept;
    };
    const attribute_case cases[] = {
        {"user.origin", true, true},
        {"user.origin", false, true},
        {"system.posix_acl_access", true, true},
        {"system.posix_acl_default", false, true},
        {"security.selinux", true, true},
        {"security.capability", true, false},
        {"trusted.origin", true, true},
        {"trusted.origin", false, false},
        {"system.nfs4_acl", true, false},
        {"btrfs.compression", true, false},
        {"users.origin", true, false},
    };
    for (const attribute_case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.sees_trusted ? ", seeing trusted" : ""));
        EXPECT_EQ(rename_keeps_attribute(c.name, c.sees_trusted), c.kept);
    }
}

namespace {

// A taking whose attributes are names with empty values, in the layout take_carriage makes.
struct taken_names {
    std::string bytes;
    carriage taken = {};
    explicit taken_names(const std::vector<std::string> &names) {
        for (const std::string &name : names) {
            const std::size_t length = 0;
            bytes += name;
            bytes += '\0';
            bytes.append(reinterpret_cast<const char *>(&length), sizeof length);
        }
        taken.attributes = bytes.empty() ? nullptr : &bytes[0];
        taken.attributes_length = bytes.size();
    }
};

}  // namespace

// A rename keeps a file's attributes when every one the writer lists is one it can give: so
// for an ordinary user, who lists no trusted ones, a file with user attributes and an ACL is
// renamed over; a file capability, or a namespace that is not known, keeps it from a rename.
TEST(ReplaceDecision, EveryListedAttributeMustBeOneARenameKeeps) {
    struct listed_case {
        std::vector<std::string> names;
        bool sees_trusted;
        bool kept;
    };
    const listed_case cases[] = {
        {{}, false, true},
        {{}, true, true},
        {{"user.origin", "system.posix_acl_access"}, false, true},
        {{"user.origin", "trusted.origin"}, true, true},
        {{"user.origin", "trusted.origin"}, false, false},
        {{"security.selinux", "security.capability"}, false, false},
        {{"user.origin", "system.nfs4_acl"}, true, false},
    };
    for (const listed_case &c : cases) {
        std::string what;
        for (const std::string &name : c.names) {
            what += name + " ";
        }
        SCOPED_TRACE(what + (c.sees_trusted ? "seeing trusted" : "not seeing trusted"));
        const taken_names taken(c.names);
        EXPECT_EQ(rename_keeps_attributes(taken.taken, c.sees_trusted), c.kept);
    }
}
