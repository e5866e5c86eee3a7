// Names as the program prints them: the bytes that would break the line they stand in written
// as escapes, every other byte as it is. One function for the header's comment lines and the
// success line.
#ifndef DOUBLE_THRESHOLD_ESCAPED_TEXT_H
#define DOUBLE_THRESHOLD_ESCAPED_TEXT_H

#include <cstddef>

// Which bytes are escaped.
enum escaped_bytes {
    ESCAPE_LINE_ENDS,  // CR and LF, which end a greymap header's comment line for its readers
    ESCAPE_CONTROLS,   // every control byte (below 0x20, and DEL), shown on a terminal's line
};

// The most bytes the escape of one byte takes, without a terminator.
constexpr std::size_t LONGEST_ESCAPE = 4;

// The escape of byte c among which: "\r", "\n", "\t" or "\xHH" (two lower-case hex digits),
// written into out (room for LONGEST_ESCAPE bytes and a terminator); nullptr when c stands for
// itself.
const char *escape_byte(unsigned char c, escaped_bytes which, char (&out)[LONGEST_ESCAPE + 1]);

#endif
