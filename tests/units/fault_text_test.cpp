// The printer of faults against the table they come from: every kind prints its own message,
// with every fact its message names and nothing left of the format.
#include "faults/fault_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "faults/fault.h"

namespace {

// The line write_fault prints for f.
std::string printed(const fault &f) {
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *stream = open_memstream(&text, &size);
    write_fault(stream, f);
    std::fclose(stream);
    std::string line(text, size);
    std::free(text);
    return line;
}

}  // namespace

TEST(FaultText, EveryKindPrintsItsMessageWithItsFacts) {
    int index = 1;
    for (const fault_entry &entry : FAULT_ENTRIES) {
        SCOPED_TRACE(entry.message);
        EXPECT_EQ(entry.kind, index++) << "the table and the kinds are in one order";
        fault f = make_fault(entry.kind, "NAME");
        f.error = ENOENT;
        f.count = 123457;
        f.total = 765433;
        f.path = "PATH";
        name_detail(&f, "DETAIL");
        const std::string line = printed(f);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
        EXPECT_EQ(line.find('%'), std::string::npos) << line;
        const std::string message = entry.message;
        const bool names_error = entry.facts == FACTS_NAME_REASON ||
                                 entry.facts == FACTS_NAME_REASON_PATH ||
                                 entry.facts == FACTS_NAME_PATH_REASON;
        const bool names_path = entry.facts == FACTS_NAME_REASON_PATH ||
                                entry.facts == FACTS_NAME_PATH_REASON ||
                                entry.facts == FACTS_NAME_PATH;
        const bool names_count = entry.facts == FACTS_NAME_COUNT ||
                                 entry.facts == FACTS_NAME_COUNT_TOTAL ||
                                 entry.facts == FACTS_NOT_A_GREYMAP_COUNT;
        const bool names_detail = entry.facts == FACTS_NOT_A_GREYMAP_DETAIL;
        EXPECT_EQ(line.find("NAME") != std::string::npos, entry.facts != FACTS_NONE) << line;
        EXPECT_EQ(line.find(std::strerror(ENOENT)) != std::string::npos, names_error) << line;
        EXPECT_EQ(line.find("PATH") != std::string::npos, names_path) << line;
        EXPECT_EQ(line.find("123457") != std::string::npos, names_count) << line;
        EXPECT_EQ(line.find("765433") != std::string::npos, entry.facts == FACTS_NAME_COUNT_TOTAL)
            << line;
        EXPECT_EQ(line.find("DETAIL") != std::string::npos, names_detail) << line;
        if (is_greymap_reason(entry.facts)) {
            EXPECT_EQ(line.find("input image NAME is not a raw greymap: "), 0u) << line;
        }
        // The text of the message itself, up to its first conversion, is in the line.
        EXPECT_NE(line.find(message.substr(0, message.find('%'))), std::string::npos) << line;
        // Each conversion of the format is one fact.
        std::size_t conversions = 0;
        for (std::size_t at = message.find('%'); at != std::string::npos;
             at = message.find('%', at + 1)) {
            conversions++;
        }
        // A reason's name is MSG_NOT_A_GREYMAP's.
        const std::size_t facts = (entry.facts != FACTS_NONE && !is_greymap_reason(entry.facts)) +
                                  names_error + names_path + names_count + names_detail +
                                  (entry.facts == FACTS_NAME_COUNT_TOTAL);
        EXPECT_EQ(conversions, facts);
    }
    EXPECT_EQ(printed(fault()), "");
}

// A text from a file, as a fault holds it: printable, never longer than the limit, and the same
// text always as the same characters.
TEST(FaultText, DetailIsMadePrintableAndCutToItsLimit) {
    struct detail_case {
        std::string text;
        std::string detail;
    };
    const std::string longest(FAULT_DETAIL_LENGTH, 'A');
    const detail_case cases[] = {
        {"RGB_ALPHA", "RGB_ALPHA"},
        {"GRAY SCALE ~", "GRAY SCALE ~"},
        {"", ""},
        {"\x1b[2J\x07\tRED\r\x7f", "\\x1b[2J\\x07\\tRED\\r\\x7f"},
        {"back\\slash \\x41", "back\\\\slash \\\\x41"},
        {"\xc3\xa9t\xe9", "\\xc3\\xa9t\\xe9"},
        {longest, longest},
        {longest + "B", longest + "..."},
        // An escape is never cut in two.
        {std::string(FAULT_DETAIL_LENGTH - 2, 'A') + "\x01",
         std::string(FAULT_DETAIL_LENGTH - 2, 'A') + "..."},
        {std::string(300, '\xff'),
         [] {
             std::string d;
             for (int i = 0; i < FAULT_DETAIL_LENGTH / 4; i++) {
                 d += "\\xff";
             }
             return d + "...";
         }()},
    };
    for (const detail_case &c : cases) {
        SCOPED_TRACE(c.text);
        fault f = make_fault(FAULT_HEADER_PAM_TUPLE_TYPE, "in.pam");
        name_detail(&f, c.text.c_str());
        EXPECT_EQ(std::string(f.detail), c.detail);
        EXPECT_EQ(printed(f),
                  "input image in.pam is not a raw greymap: it holds a PAM image of "
                  "tuple type " +
                      c.detail + ", not a greymap\n");
    }
}

// Names and paths in a failure line are quoted as the success line quotes a name: control bytes
// escaped (so that a name cannot break the line or send the terminal a sequence), every other
// byte, a backslash or a letter of another script among them, as it is.
TEST(FaultText, NamesAreQuotedAsTheSuccessLineQuotesThem) {
    fault f = error_fault(FAULT_RESULT_KEPT, "out\x1b[2J\t\xc3\xa9\\.pgm", ENOSPC);
    f.path = "dir\n/.double-threshold-AbCdEf";
    EXPECT_EQ(printed(f), "cannot write output image out\\x1b[2J\\t\xc3\xa9\\.pgm in place: " +
                              std::string(std::strerror(ENOSPC)) +
                              "; the whole result is kept in dir\\n/.double-threshold-AbCdEf\n");
}
