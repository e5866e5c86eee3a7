/*
 * Rewrites text so that it stays on one line: escape_text walks the bytes and appends what
 * escape_byte gives for each, or the byte itself when that is nullptr.
 */
#include "faults/escaped_text.h"

#include <cstring>

const char *escape_byte(unsigned char c, escaped_bytes which, char (&out)[LONGEST_ESCAPE + 1]) {
    if (c == '\r') {
        return "\\r";
    }
    if (c == '\n') {
        return "\\n";
    }
    if (which == ESCAPE_ALL_BUT_ASCII && c == '\\') {
        return "\\\\";
    }
    // ESCAPE_CONTROLS lets bytes above 0x7f through, but 0x7f itself is still escaped.
    if (which == ESCAPE_LINE_ENDS || (c >= 0x20 && c < 0x7f) ||
        (which == ESCAPE_CONTROLS && c > 0x7f)) {
        return nullptr;
    }
    if (c == '\t') {
        return "\\t";
    }
    const char *const digits = "0123456789abcdef";
    out[0] = '\\';
    out[1] = 'x';
    // The high half comes first: 0x1b gives 1, then b.
    out[2] = digits[c >> 4];
    out[3] = digits[c & 0xf];
    out[4] = '\0';
    return out;
}

void escape_text(const char *text, escaped_bytes which, char *out, std::size_t most) {
    std::size_t length = 0;
    for (const unsigned char *at = reinterpret_cast<const unsigned char *>(text); *at != 0; at++) {
        char room[LONGEST_ESCAPE + 1];
        const char *escaped = escape_byte(*at, which, room);
        const char single[2] = {static_cast<char>(*at), '\0'};
        const char *shown = escaped != nullptr ? escaped : single;
        const std::size_t size = std::strlen(shown);
        // Tested before copying, so no escape is cut in half. As length may already equal most,
        // out needs most + 4 bytes for the dots and terminator.
        if (length + size > most) {
            std::memcpy(out + length, "...", sizeof "...");
            return;
        }
        std::memcpy(out + length, shown, size);
        length += size;
    }
    out[length] = '\0';
}
