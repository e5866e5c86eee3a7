#include "greymap/line_header.h"

#include <cerrno>
#include <cstdlib>

#include "greymap/header_bytes.h"

namespace {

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

// How many of the first bytes a file must hold as text to be taken for a text file.
constexpr long TEXT_SAMPLE = 512;

}  // namespace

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
