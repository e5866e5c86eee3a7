#include "faults/fault.h"

#include <cstdio>
#include <cstring>

void name_detail(fault *f, const char *text) {
    char *to = f->detail;
    const char *const end = f->detail + FAULT_DETAIL_LENGTH;
    for (const unsigned char *at = reinterpret_cast<const unsigned char *>(text); *at != 0; at++) {
        char piece[5];
        if (*at == '\\') {
            std::strcpy(piece, "\\\\");
        } else if (*at >= 0x20 && *at < 0x7f) {
            piece[0] = static_cast<char>(*at);
            piece[1] = '\0';
        } else {
            std::snprintf(piece, sizeof piece, "\\x%02x", *at);
        }
        const std::size_t length = std::strlen(piece);
        if (to + length > end) {
            std::strcpy(to, "...");
            return;
        }
        std::memcpy(to, piece, length);
        to += length;
    }
    *to = '\0';
}
