#include "greymap/greymap_formats.h"

#include <cstring>
#include <initializer_list>

#include "greymap/header_bytes.h"
#include "greymap/line_header.h"
#include "greymap/netpbm_header.h"
#include "greymap/pam_header.h"

namespace {

// Whether the magic of first, second and third is "P" and the digit, followed by whitespace or a
// comment, as netpbm allows.
bool is_magic(int first, int second, int third, char digit) {
    return first == 'P' && second == digit && (is_whitespace(third) || third == '#');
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

// The magic tests, one a netpbm letter: "P" and the letter, then whitespace or a comment.
template <char LETTER>
bool netpbm_magic(std::FILE *, greymap_header *, const file_start &start) {
    return is_magic(start.first, start.second, start.third, LETTER);
}

// A signature of length bytes at the file's start.
template <const char *SIGNATURE, long LENGTH>
bool signature_at_start(std::FILE *file, greymap_header *header, const file_start &) {
    return holds_bytes(file, header, 0, SIGNATURE, LENGTH);
}

constexpr char PNG[] = "\x89PNG\r\n\x1a\n";
constexpr char JPEG[] = "\xff\xd8\xff";
constexpr char GIF87[] = "GIF87a";
constexpr char GIF89[] = "GIF89a";
constexpr char TIFF_LOW_FIRST[] = "II*\0";   // least significant byte first
constexpr char TIFF_HIGH_FIRST[] = "MM\0*";  // most significant byte first
constexpr char BIGTIFF_LOW_FIRST[] = "II+\0";
constexpr char BIGTIFF_HIGH_FIRST[] = "MM\0+";

bool webp_start(std::FILE *file, greymap_header *header, const file_start &) {
    return holds_bytes(file, header, 0, "RIFF", 4) && holds_bytes(file, header, 8, "WEBP", 4);
}

bool bmp_start(std::FILE *file, greymap_header *header, const file_start &) {
    return holds_bmp(file, header);
}

bool empty_file(std::FILE *, greymap_header *, const file_start &start) {
    return start.first == END_OF_FILE;
}

bool greymap_magic(std::FILE *, greymap_header *, const file_start &start) {
    return is_magic(start.first, start.second, start.third, '5') ||
           is_magic(start.first, start.second, start.third, '2');
}

bool any_file(std::FILE *, greymap_header *, const file_start &) {
    return true;
}

// PAM ("P7"): read as netpbm reads it, and taken when it holds a greymap.
format_reading read_pam(std::FILE *file, greymap_header *header, const file_start &) {
    pam_fields fields;
    const fault f = read_pam_header(file, header, &fields);
    return {true, failed(f) ? f : check_pam_header(&fields, header)};
}

// "P5" or "P2" valid in netpbm's format; declined where it is not, for the line-by-line reading.
format_reading read_netpbm(std::FILE *file, greymap_header *header, const file_start &start) {
    if (!read_netpbm_header(file, header, start.second == '2')) {
        return {false, fault()};
    }
    return {true, header->maximum >= 1 && header->maximum <= GREYMAP_LARGEST_MAXIMUM
                      ? fault()
                      : make_fault(FAULT_HEADER_MAXIMUM)};
}

// Any other file, line by line. A text file that does not begin as a netpbm file ("P" and a
// format's letter, whatever follows) and gives no size was never meant as an image: said so,
// in place of the line that the line-by-line reading missed.
format_reading read_by_lines(std::FILE *file, greymap_header *header, const file_start &start) {
    const fault line_fault = read_line_header(file, header);
    const bool netpbm_start =
        start.first == 'P' && start.second > 0 && std::strchr("1234567Ff", start.second);
    if ((line_fault.kind == FAULT_HEADER_NO_SIZE || line_fault.kind == FAULT_HEADER_ENDS_EARLY) &&
        !netpbm_start && holds_text(header)) {
        return {true, make_fault(FAULT_HEADER_TEXT)};
    }
    return {true, line_fault};
}

}  // namespace

const greymap_format GREYMAP_FORMATS[] = {
    // The other netpbm formats, refused; as in netpbm, whitespace or a comment may follow the
    // magic.
    {"plain bitmap (P1)", netpbm_magic<'1'>, nullptr, FAULT_HEADER_PLAIN_BITMAP},
    {"raw bitmap (P4)", netpbm_magic<'4'>, nullptr, FAULT_HEADER_RAW_BITMAP},
    {"plain pixmap (P3)", netpbm_magic<'3'>, nullptr, FAULT_HEADER_PLAIN_PIXMAP},
    {"raw pixmap (P6)", netpbm_magic<'6'>, nullptr, FAULT_HEADER_RAW_PIXMAP},
    {"colour float map (PF)", netpbm_magic<'F'>, nullptr, FAULT_HEADER_COLOUR_FLOAT},
    {"grey float map (Pf)", netpbm_magic<'f'>, nullptr, FAULT_HEADER_GREY_FLOAT},
    // Common image formats that are not netpbm's, refused by their first bytes.
    {"PNG", signature_at_start<PNG, 8>, nullptr, FAULT_HEADER_PNG},
    {"JPEG", signature_at_start<JPEG, 3>, nullptr, FAULT_HEADER_JPEG},
    {"GIF 87a", signature_at_start<GIF87, 6>, nullptr, FAULT_HEADER_GIF},
    {"GIF 89a", signature_at_start<GIF89, 6>, nullptr, FAULT_HEADER_GIF},
    {"TIFF", signature_at_start<TIFF_LOW_FIRST, 4>, nullptr, FAULT_HEADER_TIFF},
    {"TIFF", signature_at_start<TIFF_HIGH_FIRST, 4>, nullptr, FAULT_HEADER_TIFF},
    {"BigTIFF", signature_at_start<BIGTIFF_LOW_FIRST, 4>, nullptr, FAULT_HEADER_TIFF},
    {"BigTIFF", signature_at_start<BIGTIFF_HIGH_FIRST, 4>, nullptr, FAULT_HEADER_TIFF},
    {"WebP", webp_start, nullptr, FAULT_HEADER_WEBP},
    {"BMP", bmp_start, nullptr, FAULT_HEADER_BMP},
    // The formats that are read: PAM, netpbm's greymap (raw or plain), and line by line.
    {"PAM (P7)", netpbm_magic<'7'>, read_pam, FAULT_NONE},
    {"empty file", empty_file, nullptr, FAULT_HEADER_EMPTY},
    {"netpbm greymap (P5, P2)", greymap_magic, read_netpbm, FAULT_NONE},
    {"greymap line by line", any_file, read_by_lines, FAULT_NONE},
};

const int GREYMAP_FORMAT_COUNT = sizeof GREYMAP_FORMATS / sizeof GREYMAP_FORMATS[0];
