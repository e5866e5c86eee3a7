// Texts as the program prints them: the bytes that would break the line they stand in written
// as escapes, every other byte as it is. One escape for every text: the names in the header's
// comment lines, in the failure lines and in the success line, and the texts from a file that
// a failure line names.
#ifndef DOUBLE_THRESHOLD_ESCAPED_TEXT_H
#define DOUBLE_THRESHOLD_ESCAPED_TEXT_H

#include <cstddef>

// Which bytes are escaped.
enum escaped_bytes {
    ESCAPE_LINE_ENDS,      // CR and LF, which end a greymap header's comment line for its readers
    ESCAPE_CONTROLS,       // every control byte (below 0x20, and DEL), shown on a terminal's line
    ESCAPE_ALL_BUT_ASCII,  // all but printable ASCII, and the backslash: a text from a file
};

// The most bytes the escape of one byte takes, without a terminator.
constexpr std::size_t LONGEST_ESCAPE = 4;

// The escape of byte c among which: "\r", "\n", "\t", "\\" or "\xHH" (two lower-case hex
// digits), written into out (room for LONGEST_ESCAPE bytes and a terminator); nullptr when c
// stands for itself.
const char *escape_byte(unsigned char c, escaped_bytes which, char (&out)[LONGEST_ESCAPE + 1]);

// Writes text into out with the bytes among which escaped, cut before most characters (escapes
// counted, an escape never cut in two) with "..." after; out has room for most characters,
// "..." and a terminator.
void escape_text(const char *text, escaped_bytes which, char *out, std::size_t most);

#endif
