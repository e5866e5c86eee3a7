#include "greymap/pam_header.h"

#include <algorithm>
#include <cstring>

#include "greymap/header_bytes.h"

namespace {

// Largest width, height or depth that netpbm takes; larger ones it calls ridiculous.
constexpr long long PAM_NUMBER_LIMIT = 4294967295LL;

// How many characters of a line's type count.
constexpr int TYPE_LENGTH = 8;

// Skips the rest of the magic line from *at, its line end included. Returns no fault, or the
// fault when the header ends or grows beyond HEADER_LIMIT first.
fault skip_magic_line(std::FILE *file, greymap_header *header, long *at) {
    for (;;) {
        const int c = header_byte(file, header, (*at)++);
        if (c == '\n') {
            return fault();
        }
        if (c == END_OF_FILE) {
            return make_fault(FAULT_HEADER_ENDS_EARLY);
        }
        if (c == BEYOND_LIMIT) {
            return make_fault(FAULT_HEADER_TOO_LONG);
        }
    }
}

// Takes the next line from *at as netpbm reads it: at most PAM_LINE_LENGTH bytes, up to and
// including a line end; line gets its bytes without the line end, and so, as a string, ends at
// its first NUL. Returns no fault, or the fault when the header ends before any byte or grows
// beyond HEADER_LIMIT.
fault take_pam_line(std::FILE *file, greymap_header *header, long *at,
                    char line[PAM_LINE_LENGTH + 1]) {
    int taken = 0;
    while (taken < PAM_LINE_LENGTH) {
        const int c = header_byte(file, header, *at);
        if (c == BEYOND_LIMIT) {
            return make_fault(FAULT_HEADER_TOO_LONG);
        }
        if (c == END_OF_FILE) {
            break;
        }
        ++*at;
        ++taken;
        if (c == '\n') {
            line[taken - 1] = '\0';
            return fault();
        }
        line[taken - 1] = static_cast<char>(c);
    }
    line[taken] = '\0';
    return taken == 0 ? make_fault(FAULT_HEADER_ENDS_EARLY) : fault();
}

// The text from text on without the whitespace at either end: its start, and its length in
// *length.
const char *trimmed(const char *text, std::size_t *length) {
    while (is_whitespace(*text)) {
        text++;
    }
    std::size_t n = std::strlen(text);
    while (n > 0 && is_whitespace(text[n - 1])) {
        n--;
    }
    *length = n;
    return text;
}

// What a number's text is, as netpbm reads it.
enum number_reading {
    NUMBER_READ,
    NUMBER_NONE,      // no text, or more than a signed decimal
    NUMBER_NEGATIVE,  // below 0
    NUMBER_HUGE,      // above PAM_NUMBER_LIMIT
};

// Reads the length bytes of text as a decimal number, a sign allowed, into *value.
number_reading take_number(const char *text, std::size_t length, long *value) {
    std::size_t at = 0;
    const bool negative = length > 0 && text[0] == '-';
    if (length > 0 && (text[0] == '-' || text[0] == '+')) {
        at++;
    }
    if (at == length) {
        return NUMBER_NONE;
    }
    long long number = 0;
    for (; at < length; at++) {
        if (!is_digit(text[at])) {
            return NUMBER_NONE;
        }
        // Kept just above the limit, so that it never overflows.
        number = std::min(number * 10 + (text[at] - '0'), PAM_NUMBER_LIMIT + 1);
    }
    if (negative && number > 0) {
        return NUMBER_NEGATIVE;
    }
    if (number > PAM_NUMBER_LIMIT) {
        return NUMBER_HUGE;
    }
    *value = static_cast<long>(number);
    return NUMBER_READ;
}

// Takes the number of a WIDTH, HEIGHT, DEPTH or MAXVAL line (keyword) into *value. Returns no
// fault, or the fault that netpbm's refusal of it comes to here (naming keyword where it says
// that the number is not above 0).
fault take_field(const char *keyword, const char *text, std::size_t length, long *value) {
    const bool maximum = std::strcmp(keyword, "MAXVAL") == 0;
    const bool size = std::strcmp(keyword, "WIDTH") == 0 || std::strcmp(keyword, "HEIGHT") == 0;
    switch (take_number(text, length, value)) {
        case NUMBER_READ:
            return maximum && *value > GREYMAP_LARGEST_MAXIMUM ? make_fault(FAULT_HEADER_MAXIMUM)
                                                               : fault();
        case NUMBER_NONE:
            return maximum ? make_fault(FAULT_HEADER_MAXIMUM)
                           : detail_fault(FAULT_HEADER_PAM_NOT_POSITIVE, keyword);
        case NUMBER_NEGATIVE:
            return maximum ? make_fault(FAULT_HEADER_MAXIMUM)
                   : size  ? make_fault(FAULT_HEADER_NEGATIVE)
                           : detail_fault(FAULT_HEADER_PAM_NOT_POSITIVE, keyword);
        case NUMBER_HUGE:
            return make_fault(maximum ? FAULT_HEADER_MAXIMUM : FAULT_HEADER_TOO_LARGE);
    }
    return fault();
}

// Adds the length bytes of text, a TUPLTYPE line's, to the tuple type of fields. Returns no
// fault, or the fault when there is no text or the tuple type grows too long.
fault add_tuple_type(pam_fields *fields, const char *text, std::size_t length) {
    if (length == 0) {
        return make_fault(FAULT_HEADER_PAM_NO_TUPLE_TYPE);
    }
    const std::size_t held = std::strlen(fields->tuple_type);
    const std::size_t blank = held > 0 ? 1 : 0;
    if (held + blank + length > static_cast<std::size_t>(PAM_TUPLE_TYPE_LENGTH)) {
        return make_fault(FAULT_HEADER_PAM_LONG_TUPLE_TYPE);
    }
    if (blank > 0) {
        fields->tuple_type[held] = ' ';
    }
    std::memcpy(fields->tuple_type + held + blank, text, length);
    fields->tuple_type[held + blank + length] = '\0';
    return fault();
}

// Whether a PAM image of tuple type, depth and maximum is one of netpbm's visual images that
// pamtopnm takes, so that "pamtopnm | ppmtopgm" makes a greymap of it.
bool converts_to_greymap(const char *tuple_type, long depth, long maximum) {
    struct visual_type {
        const char *name;
        long least_depth;
    };
    static const visual_type types[] = {
        {"RGB", 3},
        {"RGB_ALPHA", 4},
        {"GRAYSCALE_ALPHA", 2},
        {"BLACKANDWHITE_ALPHA", 2},
    };
    for (const visual_type &t : types) {
        if (std::strcmp(tuple_type, t.name) == 0) {
            return depth >= t.least_depth &&
                   (std::strcmp(t.name, "BLACKANDWHITE_ALPHA") != 0 || maximum == 1);
        }
    }
    return false;
}

}  // namespace

fault read_pam_header(std::FILE *file, greymap_header *header, pam_fields *fields) {
    *fields = pam_fields{-1, -1, -1, -1, ""};
    long at = 2;
    fault f = skip_magic_line(file, header, &at);
    char line[PAM_LINE_LENGTH + 1];
    while (!failed(f) && !failed(f = take_pam_line(file, header, &at, line))) {
        if (line[0] == '#') {
            continue;
        }
        std::size_t rest;
        const char *type = trimmed(line, &rest);
        std::size_t type_length = 0;
        while (type_length < rest && !is_whitespace(type[type_length])) {
            type_length++;
        }
        if (type_length == 0) {
            continue;
        }
        char counted[TYPE_LENGTH + 1] = "";
        std::memcpy(counted, type, std::min<std::size_t>(type_length, TYPE_LENGTH));
        std::size_t length;
        const char *value = trimmed(type + type_length, &length);
        if (std::strcmp(counted, "ENDHDR") == 0) {
            header->raster_start = at;
            return fault();
        }
        long *number = std::strcmp(counted, "WIDTH") == 0    ? &fields->width
                       : std::strcmp(counted, "HEIGHT") == 0 ? &fields->height
                       : std::strcmp(counted, "DEPTH") == 0  ? &fields->depth
                       : std::strcmp(counted, "MAXVAL") == 0 ? &fields->maximum
                                                             : nullptr;
        if (number != nullptr) {
            f = take_field(counted, value, length, number);
        } else if (std::strcmp(counted, "TUPLTYPE") == 0) {
            f = add_tuple_type(fields, value, length);
        } else {
            f = detail_fault(FAULT_HEADER_PAM_UNKNOWN_LINE, counted);
        }
    }
    return f;
}

fault check_pam_header(const pam_fields *fields, greymap_header *header) {
    struct field {
        const char *keyword;
        long value;
    };
    const field numbers[] = {
        {"HEIGHT", fields->height},
        {"WIDTH", fields->width},
        {"DEPTH", fields->depth},
        {"MAXVAL", fields->maximum},
    };
    for (const field &f : numbers) {
        if (f.value < 0) {
            return detail_fault(FAULT_HEADER_PAM_NO_LINE, f.keyword);
        }
    }
    for (const field &f : numbers) {
        if (f.value == 0) {
            return std::strcmp(f.keyword, "MAXVAL") == 0
                       ? make_fault(FAULT_HEADER_MAXIMUM)
                       : detail_fault(FAULT_HEADER_PAM_NOT_POSITIVE, f.keyword);
        }
    }
    const char *tuple_type = fields->tuple_type;
    const bool black_and_white = std::strcmp(tuple_type, "BLACKANDWHITE") == 0;
    if (black_and_white && fields->maximum != 1) {
        return count_fault(FAULT_HEADER_PAM_BLACKANDWHITE, nullptr, fields->maximum);
    }
    if (tuple_type[0] == '\0' || black_and_white || std::strcmp(tuple_type, "GRAYSCALE") == 0) {
        if (fields->depth != 1) {
            return count_fault(FAULT_HEADER_PAM_DEPTH, nullptr, fields->depth);
        }
        header->width = fields->width;
        header->height = fields->height;
        header->maximum = fields->maximum;
        header->raster = fields->maximum > 255 ? RASTER_WORDS : RASTER_BYTES;
        return fault();
    }
    return detail_fault(converts_to_greymap(tuple_type, fields->depth, fields->maximum)
                            ? FAULT_HEADER_PAM_VISUAL
                            : FAULT_HEADER_PAM_TUPLE_TYPE,
                        tuple_type);
}
