#include "greymap/greymap_header.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "faults/fault.h"
#include "greymap/header_bytes.h"
#include "greymap/pam_header.h"
#include "storage/byte_buffer.h"

namespace {

// Skips whitespace and comments (from '#' to the line end) from *at. Returns false when none
// was there or the header ends inside them.
bool skip_separators(std::FILE *file, greymap_header *header, long *at) {
    const long start = *at;
    for (;;) {
        int c = header_byte(file, header, *at);
        if (c == '#') {
            do {
                c = header_byte(file, header, ++*at);
            } while (c >= 0 && c != '\n' && c != '\r');
            if (c < 0) {
                return false;
            }
        } else if (!is_whitespace(c)) {
            return *at > start;
        }
        ++*at;
    }
}

// Takes an unsigned decimal number from *at, clamped to LONG_MAX. Returns false when no digit
// is there.
bool take_unsigned(std::FILE *file, greymap_header *header, long *at, long *value) {
    int c = header_byte(file, header, *at);
    if (!is_digit(c)) {
        return false;
    }
    *value = 0;
    do {
        const int digit = c - '0';
        *value = *value > (LONG_MAX - digit) / 10 ? LONG_MAX : *value * 10 + digit;
        c = header_byte(file, header, ++*at);
    } while (is_digit(c));
    return true;
}

// Reads the header by the netpbm greymap format ("P5" or "P2" already seen). Returns false when
// it is not valid in that format; otherwise fills in the header, maximum included.
bool read_netpbm_header(std::FILE *file, greymap_header *header, bool plain) {
    long at = 2;
    long width;
    long height;
    long maximum;
    if (!skip_separators(file, header, &at) || !take_unsigned(file, header, &at, &width) ||
        !skip_separators(file, header, &at) || !take_unsigned(file, header, &at, &height) ||
        !skip_separators(file, header, &at) || !take_unsigned(file, header, &at, &maximum)) {
        return false;
    }
    const int after = header_byte(file, header, at);
    if (!is_whitespace(after)) {
        return false;
    }
    at++;
    // A CR LF is one line end, as in a header written with DOS line ends; the raster of a
    // netpbm-made file never follows a bare CR.
    if (after == '\r' && header_byte(file, header, at) == '\n') {
        at++;
    }
    header->width = width;
    header->height = height;
    header->maximum = maximum;
    header->raster = plain ? RASTER_PLAIN : maximum > 255 ? RASTER_WORDS : RASTER_BYTES;
    header->raster_start = at;
    return true;
}

// Reads one line from *at to its line end, keeping its first LINE_LENGTH characters in line
// (without the line end). Returns no fault, or the fault when the header ends before any
// character or grows beyond HEADER_LIMIT.
fault read_header_line(std::FILE *file, greymap_header *header, long *at,
                       char line[LINE_LENGTH + 1]) {
    int c = header_byte(file, header, *at);
    if (c == END_OF_FILE) {
        return make_fault(FAULT_HEADER_ENDS_EARLY);
    }
    int kept = 0;
    while (c >= 0 && c != '\n') {
        if (kept < LINE_LENGTH) {
            line[kept++] = static_cast<char>(c);
        }
        c = header_byte(file, header, ++*at);
    }
    if (c == BEYOND_LIMIT) {
        return make_fault(FAULT_HEADER_TOO_LONG);
    }
    if (c == '\n') {
        ++*at;
    }
    line[kept] = '\0';
    return fault();
}

// Takes one "%ld" from text: blanks skipped, then a signed decimal number, clamped to the range
// of long. Returns false when there is no number; *rest is set past it.
bool take_long(const char *text, long *value, const char **rest) {
    char *end;
    errno = 0;
    *value = std::strtol(text, &end, 10);
    *rest = end;
    return end != text;
}

// Reads the header line by line: magic line, comment lines, size line, maximum line; the
// maximum is examined only when it is a number above 255.
fault read_line_header(std::FILE *file, greymap_header *header) {
    char line[LINE_LENGTH + 1];
    long at = 0;
    fault f = read_header_line(file, header, &at, line);
    do {
        if (!failed(f)) {
            f = read_header_line(file, header, &at, line);
        }
    } while (!failed(f) && line[0] == '#');
    if (failed(f)) {
        return f;
    }
    const char *rest;
    if (!take_long(line, &header->width, &rest) || !take_long(rest, &header->height, &rest)) {
        return make_fault(FAULT_HEADER_NO_SIZE);
    }
    f = read_header_line(file, header, &at, line);
    if (failed(f)) {
        return f;
    }
    // The maximum line counts where it says the samples are wider than a byte: then they are
    // two bytes each, as in a P5 of that maximum, never bytes read as pixels of their own.
    long maximum;
    if (take_long(line, &maximum, &rest) && maximum > 255) {
        if (maximum > GREYMAP_LARGEST_MAXIMUM) {
            return make_fault(FAULT_HEADER_MAXIMUM);
        }
        header->maximum = maximum;
        header->raster = RASTER_WORDS;
    } else {
        header->maximum = -1;
        header->raster = RASTER_BYTES;
    }
    header->raster_start = at;
    return fault();
}

// Whether the magic of first, second and third is "P" and the digit, followed by whitespace or a
// comment, as netpbm allows.
bool is_magic(int first, int second, int third, char digit) {
    return first == 'P' && second == digit && (is_whitespace(third) || third == '#');
}

// The refusal of a file of another netpbm format, from its magic, or no fault. As in netpbm,
// whitespace or a comment may follow the magic.
fault other_format(int first, int second, int third) {
    if (first != 'P' || !(is_whitespace(third) || third == '#')) {
        return fault();
    }
    switch (second) {
        case '1':
            return make_fault(FAULT_HEADER_PLAIN_BITMAP);
        case '4':
            return make_fault(FAULT_HEADER_RAW_BITMAP);
        case '3':
            return make_fault(FAULT_HEADER_PLAIN_PIXMAP);
        case '6':
            return make_fault(FAULT_HEADER_RAW_PIXMAP);
        case 'F':
            return make_fault(FAULT_HEADER_COLOUR_FLOAT);
        case 'f':
            return make_fault(FAULT_HEADER_GREY_FLOAT);
        default:
            return fault();
    }
}

// Whether the file holds the length bytes of signature from offset at on; bytes up to at are
// read as needed, and no further than the first that differs.
bool holds_bytes(std::FILE *file, greymap_header *header, long at, const char *signature,
                 long length) {
    for (long i = header->size; i < at; i++) {
        if (header_byte(file, header, i) < 0) {
            return false;
        }
    }
    for (long i = 0; i < length; i++) {
        if (header_byte(file, header, at + i) != static_cast<unsigned char>(signature[i])) {
            return false;
        }
    }
    return true;
}

// Whether the file starts as a BMP file does: "BM", then after the file header of 14 bytes the
// size of one of the known info headers, least significant byte first.
bool holds_bmp(std::FILE *file, greymap_header *header) {
    if (!holds_bytes(file, header, 0, "BM", 2)) {
        return false;
    }
    for (const char *info_size : {"\x0c\0\0\0", "\x10\0\0\0", "\x28\0\0\0", "\x34\0\0\0",
                                  "\x38\0\0\0", "\x40\0\0\0", "\x6c\0\0\0", "\x7c\0\0\0"}) {
        if (holds_bytes(file, header, 14, info_size, 4)) {
            return true;
        }
    }
    return false;
}

// The refusal of a file of a common image format that is not netpbm's, from its first bytes,
// or no fault. Bytes beyond the first are read only while they match a format.
fault foreign_format(std::FILE *file, greymap_header *header) {
    struct signature {
        const char *bytes;
        long length;
        fault_kind reason;
    };
    static const signature signatures[] = {
        {"\x89PNG\r\n\x1a\n", 8, FAULT_HEADER_PNG},
        {"\xff\xd8\xff", 3, FAULT_HEADER_JPEG},
        {"GIF87a", 6, FAULT_HEADER_GIF},
        {"GIF89a", 6, FAULT_HEADER_GIF},
        {"II*\0", 4, FAULT_HEADER_TIFF},  // least significant byte first
        {"MM\0*", 4, FAULT_HEADER_TIFF},  // most significant byte first
        {"II+\0", 4, FAULT_HEADER_TIFF},  // BigTIFF
        {"MM\0+", 4, FAULT_HEADER_TIFF},
    };
    for (const signature &s : signatures) {
        if (holds_bytes(file, header, 0, s.bytes, s.length)) {
            return make_fault(s.reason);
        }
    }
    if (holds_bytes(file, header, 0, "RIFF", 4) && holds_bytes(file, header, 8, "WEBP", 4)) {
        return make_fault(FAULT_HEADER_WEBP);
    }
    return holds_bmp(file, header) ? make_fault(FAULT_HEADER_BMP) : fault();
}

// Reads and checks a PAM header ("P7" seen).
fault read_checked_pam_header(std::FILE *file, greymap_header *header) {
    pam_fields fields;
    const fault f = read_pam_header(file, header, &fields);
    return failed(f) ? f : check_pam_header(&fields, header);
}

// How many of the first bytes a file must hold as text to be taken for a text file.
constexpr long TEXT_SAMPLE = 512;

// Whether the bytes held of the file (the first TEXT_SAMPLE at most) are all text: printable
// ASCII, whitespace, or bytes of UTF-8 beyond ASCII; a control byte or a NUL is binary.
bool holds_text(const greymap_header *header) {
    const long checked = header->size < TEXT_SAMPLE ? header->size : TEXT_SAMPLE;
    for (long i = 0; i < checked; i++) {
        const unsigned char c = header->bytes[i];
        if (!(c >= 0x20 && c != 0x7f) && !is_whitespace(c)) {
            return false;
        }
    }
    return checked > 0;
}

}  // namespace

fault read_greymap_header(std::FILE *file, greymap_header *header) {
    *header = greymap_header{0, 0, -1, RASTER_BYTES, nullptr, 0, 0, false};
    const int first = header_byte(file, header, 0);
    const int second = header_byte(file, header, 1);
    const int third = header_byte(file, header, 2);
    fault refusal = other_format(first, second, third);
    if (!failed(refusal)) {
        refusal = foreign_format(file, header);
    }
    if (failed(refusal)) {
        return refusal;
    }
    if (is_magic(first, second, third, '7')) {
        return read_checked_pam_header(file, header);
    }
    if (first == END_OF_FILE) {
        return make_fault(FAULT_HEADER_EMPTY);
    }
    const bool greymap_magic =
        is_magic(first, second, third, '5') || is_magic(first, second, third, '2');
    if (greymap_magic && read_netpbm_header(file, header, second == '2')) {
        return header->maximum >= 1 && header->maximum <= GREYMAP_LARGEST_MAXIMUM
                   ? fault()
                   : make_fault(FAULT_HEADER_MAXIMUM);
    }
    const fault line_fault = read_line_header(file, header);
    // A text file that does not begin as a netpbm file ("P" and a format's letter, whatever
    // follows) and gives no size was never meant as an image: said so, in place of the line
    // that the line-by-line reading missed.
    const bool netpbm_start = first == 'P' && second > 0 && std::strchr("1234567Ff", second);
    if ((line_fault.kind == FAULT_HEADER_NO_SIZE || line_fault.kind == FAULT_HEADER_ENDS_EARLY) &&
        !netpbm_start && holds_text(header)) {
        return make_fault(FAULT_HEADER_TEXT);
    }
    return line_fault;
}

void release_greymap_header(greymap_header *header) {
    disalloc_bytes(header->bytes);
    header->bytes = nullptr;
    header->size = 0;
}

fault check_greymap_size(long width, long height) {
    if (width < 0 || height < 0) {
        return make_fault(FAULT_HEADER_NEGATIVE);
    }
    if (width > LONG_MAX - 2 || height > LONG_MAX - 2) {
        return make_fault(FAULT_HEADER_TOO_LARGE);
    }
    // The byte counts of the column table, of one column and of the whole matrix.
    const unsigned long limit = PTRDIFF_MAX;
    const unsigned long nx = static_cast<unsigned long>(width) + 2;
    const unsigned long ny = static_cast<unsigned long>(height) + 2;
    const unsigned long column_bytes_limit = limit / sizeof(double);
    if (ny > column_bytes_limit || nx > limit / (ny * sizeof(double) + sizeof(double *))) {
        return make_fault(FAULT_HEADER_TOO_LARGE);
    }
    return fault();
}
