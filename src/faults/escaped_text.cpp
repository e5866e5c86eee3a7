#include "faults/escaped_text.h"

const char *escape_byte(unsigned char c, escaped_bytes which, char (&out)[LONGEST_ESCAPE + 1]) {
    if (c == '\r') {
        return "\\r";
    }
    if (c == '\n') {
        return "\\n";
    }
    if (which == ESCAPE_LINE_ENDS || (c >= 0x20 && c != 0x7f)) {
        return nullptr;
    }
    if (c == '\t') {
        return "\\t";
    }
    const char *const digits = "0123456789abcdef";
    out[0] = '\\';
    out[1] = 'x';
    out[2] = digits[c >> 4];
    out[3] = digits[c & 0xf];
    out[4] = '\0';
    return out;
}
