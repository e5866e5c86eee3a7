#include "console/wide_characters.h"

#include <climits>
#include <cstring>
#include <cwchar>

namespace {

// Whether wide is the escaped form of a byte.
bool is_escaped_byte(const wchar_t wide) {
    return wide >= ESCAPED_BYTE && wide <= ESCAPED_BYTE + 0xFF;
}

}  // namespace

std::size_t decode_char(const unsigned char *bytes, std::size_t count, bool complete,
                        wchar_t *out) {
    std::mbstate_t shift{};
    wchar_t wide;
    const std::size_t took =
        std::mbrtowc(&wide, reinterpret_cast<const char *>(bytes), count, &shift);
    if (took == static_cast<std::size_t>(-2) && !complete && count < MB_LEN_MAX) {
        return 0;
    }
    // A character that decodes to the escaped form itself would come back as another byte.
    if (took > count || is_escaped_byte(wide)) {
        *out = ESCAPED_BYTE + bytes[0];
        return 1;
    }
    *out = wide;
    return took == 0 ? 1 : took;  // a NUL byte is a character of one byte
}

std::size_t encode_wide(const wchar_t *from, std::size_t count, char *out, std::size_t size) {
    std::mbstate_t shift{};
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; i++) {
        char bytes[MB_LEN_MAX];
        std::size_t took = 1;
        if (is_escaped_byte(from[i])) {
            bytes[0] = static_cast<char>(from[i] - ESCAPED_BYTE);
        } else if ((took = std::wcrtomb(bytes, from[i], &shift)) == static_cast<std::size_t>(-1)) {
            bytes[0] = '?';  // not reached: every character came from bytes of this set
            took = 1;
            shift = std::mbstate_t{};
        }
        if (length + took > size) {
            break;
        }
        std::memcpy(out + length, bytes, took);
        length += took;
    }
    return length;
}

void decode_bytes(const char *bytes, std::size_t length, bool complete, wchar_t *out,
                  std::size_t size) {
    std::size_t count = 0;
    const auto *from = reinterpret_cast<const unsigned char *>(bytes);
    for (std::size_t at = 0; at < length && count + 1 < size;) {
        const std::size_t took = decode_char(from + at, length - at, complete, &out[count]);
        if (took == 0) {
            break;
        }
        at += took;
        count++;
    }
    out[count] = L'\0';
}
