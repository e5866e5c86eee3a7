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
        const std::string line = printed(f);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
        EXPECT_EQ(line.find('%'), std::string::npos) << line;
        const std::string message = entry.message;
        const bool names_error = entry.facts == FACTS_NAME_REASON ||
                                 entry.facts == FACTS_NAME_REASON_PATH ||
                                 entry.facts == FACTS_NAME_PATH_REASON;
        const bool names_path =
            entry.facts == FACTS_NAME_REASON_PATH || entry.facts == FACTS_NAME_PATH_REASON;
        const bool names_count =
            entry.facts == FACTS_NAME_COUNT || entry.facts == FACTS_NAME_COUNT_TOTAL;
        EXPECT_EQ(line.find("NAME") != std::string::npos, entry.facts != FACTS_NONE) << line;
        EXPECT_EQ(line.find(std::strerror(ENOENT)) != std::string::npos, names_error) << line;
        EXPECT_EQ(line.find("PATH") != std::string::npos, names_path) << line;
        EXPECT_EQ(line.find("123457") != std::string::npos, names_count) << line;
        EXPECT_EQ(line.find("765433") != std::string::npos, entry.facts == FACTS_NAME_COUNT_TOTAL)
            << line;
        // The text of the message itself, up to its first conversion, is in the line.
        EXPECT_NE(line.find(message.substr(0, message.find('%'))), std::string::npos) << line;
        // Each conversion of the format is one fact.
        std::size_t conversions = 0;
        for (std::size_t at = message.find('%'); at != std::string::npos;
             at = message.find('%', at + 1)) {
            conversions++;
        }
        const std::size_t facts = (entry.facts != FACTS_NONE) + names_error + names_path +
                                  names_count + (entry.facts == FACTS_NAME_COUNT_TOTAL);
        EXPECT_EQ(entry.facts == FACTS_NOT_A_GREYMAP ? 0 : conversions,
                  entry.facts == FACTS_NOT_A_GREYMAP ? 0 : facts);
    }
    EXPECT_EQ(printed(fault()), "");
}
