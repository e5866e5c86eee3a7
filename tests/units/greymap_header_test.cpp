#include "greymap/greymap_header.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <iterator>
#include <string>

#include "faults/fault.h"

namespace {

// A read-only memory stream over text; closed by the caller.
std::FILE *memory_file(const std::string &text) {
    return fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
}

// The bytes from the start of the raster on: those held with the header, then the file's.
std::string raster_of(const greymap_header &header, std::FILE *file) {
    std::string rest(reinterpret_cast<const char *>(header.bytes) + header.raster_start,
                     header.size - header.raster_start);
    char buffer[64];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        rest.append(buffer, got);
    }
    return rest;
}

// A header that is read, and what the read holds.
struct header_case {
    std::string text;
    long width;
    long height;
    long maximum;  // -1: read line by line, the maximum not examined
    greymap_raster raster;
    std::string raster_text;  // the bytes from the start of the raster on
};

// A header that is refused, and the fault that names why.
struct fault_case {
    std::string text;
    fault_kind fault;
    std::string named = "";  // what the fault names, its detail or its count as text; "": unchecked
};

// Reads the header of each of the count cases from its text, and expects what the case holds.
void expect_headers_read(const header_case *cases, std::size_t count) {
    for (std::size_t i = 0; i < count; i++) {
        const header_case &c = cases[i];
        SCOPED_TRACE(c.text.substr(0, 60));
        std::FILE *file = memory_file(c.text);
        greymap_header header;
        const fault f = read_greymap_header(file, &header);
        EXPECT_EQ(f.kind, FAULT_NONE) << f.detail;
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.maximum, c.maximum);
        EXPECT_EQ(header.raster, c.raster);
        EXPECT_EQ(raster_of(header, file), c.raster_text);
        release_greymap_header(&header);
        std::fclose(file);
    }
}

// Reads the header of each of the count cases from its text, and expects its fault, naming
// what the case says it names.
void expect_headers_refused(const fault_case *cases, std::size_t count) {
    for (std::size_t i = 0; i < count; i++) {
        const fault_case &c = cases[i];
        SCOPED_TRACE(c.text.substr(0, 60));
        std::FILE *file = memory_file(c.text);
        greymap_header header;
        const fault f = read_greymap_header(file, &header);
        EXPECT_EQ(f.kind, c.fault) << f.detail;
        const bool numbered =
            c.fault == FAULT_HEADER_PAM_DEPTH || c.fault == FAULT_HEADER_PAM_BLACKANDWHITE;
        if (numbered) {
            EXPECT_EQ(std::to_string(f.count), c.named);
        } else if (!c.named.empty()) {
            // As the message names it: made printable, and cut.
            fault expected;
            name_detail(&expected, c.named.c_str());
            EXPECT_STREQ(f.detail, expected.detail);
        }
        release_greymap_header(&header);
        std::fclose(file);
    }
}

}  // namespace

TEST(ReadGreymapHeader, ReadsTheNetpbmFormatAndLineByLineHeaders) {
    const std::string long_comment = "#" + std::string(120, 'c') + " 7 7";
    const std::string wide_gap(77, ' ');
    const header_case cases[] = {
        // The netpbm format, whatever the layout of its header.
        {"P5\n3 2\n255\nXY", 3, 2, 255, RASTER_BYTES, "XY"},
        {"P5\n# one\n#two\n#\n3 2\n255\nXY", 3, 2, 255, RASTER_BYTES, "XY"},
        {"P5\n3 2\n# after the size\n255\nXY", 3, 2, 255, RASTER_BYTES, "XY"},
        {"P5\n3 2\n255 # after the maximum\nXY", 3, 2, 255, RASTER_BYTES,
         "# after the maximum\nXY"},
        {"P5\n3 2 255\nXY", 3, 2, 255, RASTER_BYTES, "XY"},
        {"P5 3 2 255\nXY", 3, 2, 255, RASTER_BYTES, "XY"},
        {"P5\n3\n2\n255\nXY", 3, 2, 255, RASTER_BYTES, "XY"},
        {"P5\n\n3 2\n255\nXY", 3, 2, 255, RASTER_BYTES, "XY"},
        {"P5\n3 2\n255 \nXY", 3, 2, 255, RASTER_BYTES, "\nXY"},
        {"P5\r\n3 2\r\n255\r\nXY", 3, 2, 255, RASTER_BYTES, "XY"},
        {"P5\n3 2\n255\r\rXY", 3, 2, 255, RASTER_BYTES, "\rXY"},
        {"P5\n010 08\n255\nXY", 10, 8, 255, RASTER_BYTES, "XY"},
        // A comment ends at a bare CR as at a line end, and may follow the magic at once.
        {"P5\n# c\r3 2\r255\rXY", 3, 2, 255, RASTER_BYTES, "XY"},
        {"P5#c\n3 2\n255\nXY", 3, 2, 255, RASTER_BYTES, "XY"},
        {"P2#c\r3 2 9 1 2 3", 3, 2, 9, RASTER_PLAIN, "1 2 3"},
        {"P5\n3 2\n256\nXY", 3, 2, 256, RASTER_WORDS, "XY"},
        {"P5\n3 2\n65535\nXY", 3, 2, 65535, RASTER_WORDS, "XY"},
        {"P5\n3 2\n1\nXY", 3, 2, 1, RASTER_BYTES, "XY"},
        {"P2\n3 2\n255\n1 2 3", 3, 2, 255, RASTER_PLAIN, "1 2 3"},
        {"P2 3 2 65535 1 2 3", 3, 2, 65535, RASTER_PLAIN, "1 2 3"},
        {"P5\n3" + wide_gap + "12\n255\nZ", 3, 12, 255, RASTER_BYTES, "Z"},
        // Line by line: any other magic line, or a header the format does not allow.
        {"anything\n  12   34 trailing words\n1\nXY", 12, 34, -1, RASTER_BYTES, "XY"},
        {"P5\n5 3 pixels\n255\nXY", 5, 3, -1, RASTER_BYTES, "XY"},
        {"P2\n5 3 pixels\n255\nXY", 5, 3, -1, RASTER_BYTES, "XY"},
        // A maximum line above 255 counts: two bytes a sample, as the netpbm format has them.
        {"P5\n5 3 pixels\n65535\nXY", 5, 3, 65535, RASTER_WORDS, "XY"},
        {"P5\n5 3 pixels\n256\nXY", 5, 3, 256, RASTER_WORDS, "XY"},
        {"XX\n5 3\n  1000 and more\nXY", 5, 3, 1000, RASTER_WORDS, "XY"},
        {"P5\n2 2 x\n65535\n12345678", 2, 2, 65535, RASTER_WORDS, "12345678"},
        {"P5\n5 3 pixels\n255\nXY", 5, 3, -1, RASTER_BYTES, "XY"},
        {"P5\n5 3 pixels\n-300\nXY", 5, 3, -1, RASTER_BYTES, "XY"},
        {"P5\n5 3 pixels\nmany\nXY", 5, 3, -1, RASTER_BYTES, "XY"},
        {"P5\n12\t-4\n255\n", 12, -4, -1, RASTER_BYTES, ""},
        {"P5\n" + long_comment + "\n3 2\n255\nZ", 3, 2, 255, RASTER_BYTES, "Z"},
        {"P5x\n" + long_comment + "\n3 2\n255\nZ", 3, 2, -1, RASTER_BYTES, "Z"},
        {"P5x" + std::string(100, ' ') + "\n3 2\n255\nZ", 3, 2, -1, RASTER_BYTES, "Z"},
        {"XX\n3 2" + std::string(100, ' ') + "9 9\n255\nZ", 3, 2, -1, RASTER_BYTES, "Z"},
        // Only the first 79 characters of a line count: the height's second digit is cut.
        {"XX\n3" + wide_gap + "12\n255\nZ", 3, 1, -1, RASTER_BYTES, "Z"},
        {"XX\n010 08\n255\nZ", 10, 8, -1, RASTER_BYTES, "Z"},
        // First bytes that only begin another format's signature.
        {"BM\n3 2\n255\nZ", 3, 2, -1, RASTER_BYTES, "Z"},
        {"GIF8\n3 2\n255\nZ", 3, 2, -1, RASTER_BYTES, "Z"},
        {"RIFF\n3 2\n255\nZ", 3, 2, -1, RASTER_BYTES, "Z"},
        {"II\n3 2\n255\nZ", 3, 2, -1, RASTER_BYTES, "Z"},
        {"P5\n99999999999999999999 1\n255\n", LONG_MAX, 1, 255, RASTER_BYTES, ""},
        {"XX\n99999999999999999999 1\n255\n", LONG_MAX, 1, -1, RASTER_BYTES, ""},
        {"P5\n3 2\n255", 3, 2, -1, RASTER_BYTES, ""},
    };
    expect_headers_read(cases, std::size(cases));
}

TEST(ReadGreymapHeader, NamesWhatIsWrongWithOtherFiles) {
    const fault_case cases[] = {
        {"", FAULT_HEADER_EMPTY},
        {"\n", FAULT_HEADER_TEXT},
        {"P5\n", FAULT_HEADER_ENDS_EARLY},
        {"P5\n# only\n# comments", FAULT_HEADER_ENDS_EARLY},
        {"P5\n3 2\n", FAULT_HEADER_ENDS_EARLY},
        {"P5\nwide high\n255\n", FAULT_HEADER_NO_SIZE},
        {"P5\n3\n255\n", FAULT_HEADER_NO_SIZE},
        // Text without a greymap's magic that gives no size is named as text; binary bytes, or
        // the magic of a greymap, keep the reason that the line-by-line reading found.
        {"XX\n\n3 2\n255\n", FAULT_HEADER_TEXT},
        {"Dear reader,\r\n\tthis is no image.\r\n", FAULT_HEADER_TEXT},
        {"Grüße\nvon hier\n", FAULT_HEADER_TEXT},
        {"only one line", FAULT_HEADER_TEXT},
        {"two\nlines\n", FAULT_HEADER_TEXT},
        {"X\x01\n\n3 2\n255\n", FAULT_HEADER_NO_SIZE},
        {std::string("X\0\nno size\n", 11), FAULT_HEADER_NO_SIZE},
        {"\x7f\n", FAULT_HEADER_ENDS_EARLY},
        {"P2\nwide high\n255\n", FAULT_HEADER_NO_SIZE},
        {"P5 and text\n", FAULT_HEADER_ENDS_EARLY},
        {"P5\n3 2\n0\n", FAULT_HEADER_MAXIMUM},
        {"P2\n3 2\n65536\n", FAULT_HEADER_MAXIMUM},
        {"P5 3 2 99999999999999999999\n", FAULT_HEADER_MAXIMUM},
        // A line-by-line maximum above 65535 is no layout of samples.
        {"P5\n2 2 x\n65536\n12345678", FAULT_HEADER_MAXIMUM},
        {"XX\n3 2\n99999999999999999999\n", FAULT_HEADER_MAXIMUM},
        {"P1\n3 2\n", FAULT_HEADER_PLAIN_BITMAP},
        {"P4\n3 2\n", FAULT_HEADER_RAW_BITMAP},
        {"P3\n3 2\n255\n", FAULT_HEADER_PLAIN_PIXMAP},
        {"P6\n3 2\n255\n", FAULT_HEADER_RAW_PIXMAP},
        {"P7\nWIDTH 3\nHEIGHT 2\n", FAULT_HEADER_ENDS_EARLY},
        {"PF\n3 2\n-1.0\n", FAULT_HEADER_COLOUR_FLOAT},
        {"Pf\n3 2\n-1.0\n", FAULT_HEADER_GREY_FLOAT},
        // The magic followed by a comment, as netpbm allows.
        {"P1#c\n3 2\n", FAULT_HEADER_PLAIN_BITMAP},
        {"P4#c\n3 2\n", FAULT_HEADER_RAW_BITMAP},
        {"P3#c\n3 2\n255\n", FAULT_HEADER_PLAIN_PIXMAP},
        {"P6#c\n1 1\n255\nabc", FAULT_HEADER_RAW_PIXMAP},
        {"P7#c\nWIDTH 3\n", FAULT_HEADER_ENDS_EARLY},
        {"PF#c\n3 2\n-1.0\n", FAULT_HEADER_COLOUR_FLOAT},
        {"Pf#\n3 2\n-1.0\n", FAULT_HEADER_GREY_FLOAT},
        // Other image formats, by their first bytes.
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), FAULT_HEADER_PNG},
        {"\xff\xd8\xff\xe0\0\x10JFIF", FAULT_HEADER_JPEG},
        {"GIF87a\x08\0", FAULT_HEADER_GIF},
        {"GIF89a\x08\0", FAULT_HEADER_GIF},
        {std::string("II*\0\x08\0\0\0", 8), FAULT_HEADER_TIFF},
        {std::string("MM\0*\0\0\0\x08", 8), FAULT_HEADER_TIFF},
        {std::string("BMf\x04\0\0\0\0\0\0\x36\x04\0\0\x28\0\0\0", 18), FAULT_HEADER_BMP},
        {std::string("BM\xe2\0\0\0\0\0\0\0\x8a\0\0\0\x7c\0\0\0", 18), FAULT_HEADER_BMP},
        {std::string("RIFF2\0\0\0WEBPVP8 ", 16), FAULT_HEADER_WEBP},
        {"P5\n" + std::string(HEADER_LIMIT, '#'), FAULT_HEADER_TOO_LONG},
        {std::string(HEADER_LIMIT + 10, '\0'), FAULT_HEADER_TOO_LONG},
        {"P5\n#" + std::string(HEADER_LIMIT, ' ') + "\n3 2\n255\n", FAULT_HEADER_TOO_LONG},
    };
    expect_headers_refused(cases, std::size(cases));
}

namespace {

// A PAM header of the given lines between the magic and ENDHDR, then the raster text "XY".
std::string pam(const std::string &lines) {
    return "P7\n" + lines + "ENDHDR\nXY";
}

// The lines of a PAM header of width 3, height 2, depth 1 and the maximum, with more after.
std::string grey_lines(const std::string &maximum, const std::string &more = "") {
    return "WIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL " + maximum + "\n" + more;
}

}  // namespace

// PAM greymaps as netpbm's tools read them (pamfile, pamtopam and pamtopnm agree on each).
TEST(ReadGreymapHeader, ReadsPamGreymapsAsNetpbmDoes) {
    const std::string long_magic = "P7" + std::string(300, ' ') + "\n";
    // netpbm reads header lines of up to 255 bytes whole, its line end counted.
    const std::string longest_comment = "#" + std::string(254, 'c') + "\n";
    const header_case cases[] = {
        {pam(grey_lines("255", "TUPLTYPE GRAYSCALE\n")), 3, 2, 255, RASTER_BYTES, "XY"},
        {pam(grey_lines("256", "TUPLTYPE GRAYSCALE\n")), 3, 2, 256, RASTER_WORDS, "XY"},
        {pam(grey_lines("65535", "TUPLTYPE GRAYSCALE\n")), 3, 2, 65535, RASTER_WORDS, "XY"},
        {pam(grey_lines("1000")), 3, 2, 1000, RASTER_WORDS, "XY"},
        {pam(grey_lines("1", "TUPLTYPE BLACKANDWHITE\n")), 3, 2, 1, RASTER_BYTES, "XY"},
        {pam(grey_lines("255")), 3, 2, 255, RASTER_BYTES, "XY"},
        {pam("MAXVAL 7\nDEPTH 1\nHEIGHT 2\nWIDTH 3\n"), 3, 2, 7, RASTER_BYTES, "XY"},
        // Comments, blank lines, any whitespace around and between the words, line ends of
        // CR LF, signs and leading zeros, words after ENDHDR.
        {pam("# a comment\n\n \t \n" + grey_lines("255", "#\n")), 3, 2, 255, RASTER_BYTES, "XY"},
        {pam("  WIDTH\t+3 \nHEIGHT\v02\r\nDEPTH\f1\nMAXVAL 255\r\nTUPLTYPE \t GRAYSCALE \t\n"), 3,
         2, 255, RASTER_BYTES, "XY"},
        {"P7\n" + grey_lines("255") + "ENDHDR and more\r\nXY", 3, 2, 255, RASTER_BYTES, "XY"},
        // The rest of the magic line is skipped, however long; a comment may follow the magic.
        {"P7 anything\n" + grey_lines("255") + "ENDHDR\nXY", 3, 2, 255, RASTER_BYTES, "XY"},
        {"P7#c\n" + grey_lines("255") + "ENDHDR\nXY", 3, 2, 255, RASTER_BYTES, "XY"},
        {long_magic + grey_lines("255") + "ENDHDR\nXY", 3, 2, 255, RASTER_BYTES, "XY"},
        // A later line replaces an earlier one, also one that would be refused.
        {pam("WIDTH 9\nWIDTH 0\n" + grey_lines("255")), 3, 2, 255, RASTER_BYTES, "XY"},
        {pam(grey_lines("0", "MAXVAL 255\n")), 3, 2, 255, RASTER_BYTES, "XY"},
        // A line ends at its first NUL; only the first 8 characters of its type count.
        {pam(std::string("WIDTH 3\0junk\n", 13) + grey_lines("255")), 3, 2, 255, RASTER_BYTES,
         "XY"},
        {pam(grey_lines("255", "TUPLTYPEXYZ GRAYSCALE\n")), 3, 2, 255, RASTER_BYTES, "XY"},
        // The longest line netpbm reads whole; the raster right after an ENDHDR at the end.
        {pam(longest_comment + grey_lines("255")), 3, 2, 255, RASTER_BYTES, "XY"},
        {"P7\n" + grey_lines("255") + "ENDHDR", 3, 2, 255, RASTER_BYTES, ""},
        // An ENDHDR line longer than netpbm reads as one: the raster starts within it.
        {"P7\n" + grey_lines("255") + "ENDHDR" + std::string(255, ' ') + "\nXY", 3, 2, 255,
         RASTER_BYTES, "      \nXY"},
        // Sizes as large as netpbm takes them; the matrix is checked later.
        {pam("WIDTH 4294967295\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"), 4294967295L, 1, 255,
         RASTER_BYTES, "XY"},
    };
    expect_headers_read(cases, std::size(cases));
}

// Every other PAM, and every broken PAM header, refused as netpbm's tools refuse it or, where
// they read it, naming what it holds.
TEST(ReadGreymapHeader, NamesWhatIsWrongWithOtherPamFiles) {
    const std::string type_246(246, 'T');  // "TUPLTYPE " and this: 255 bytes
    const std::string type_127(127, 'T');
    const fault_case cases[] = {
        // Lines missing, reported in netpbm's order.
        {pam("WIDTH 3\nDEPTH 1\nMAXVAL 255\n"), FAULT_HEADER_PAM_NO_LINE, "HEIGHT"},
        {pam("HEIGHT 2\nDEPTH 1\nMAXVAL 255\n"), FAULT_HEADER_PAM_NO_LINE, "WIDTH"},
        {pam("WIDTH 3\nHEIGHT 2\nMAXVAL 255\n"), FAULT_HEADER_PAM_NO_LINE, "DEPTH"},
        {pam("WIDTH 3\nHEIGHT 2\nDEPTH 1\n"), FAULT_HEADER_PAM_NO_LINE, "MAXVAL"},
        {pam("WIDTH 0\n"), FAULT_HEADER_PAM_NO_LINE, "HEIGHT"},
        {"P7\n" + grey_lines("255"), FAULT_HEADER_ENDS_EARLY, ""},
        {"P7", FAULT_HEADER_ENDS_EARLY, ""},
        {"P7 no line end", FAULT_HEADER_ENDS_EARLY, ""},
        {"P7\n" + std::string(HEADER_LIMIT, ' '), FAULT_HEADER_TOO_LONG, ""},
        {"P7" + std::string(HEADER_LIMIT, ' '), FAULT_HEADER_TOO_LONG, ""},
        // Numbers that are none, or out of range.
        {pam("WIDTH 0\nHEIGHT 0\nDEPTH 0\nMAXVAL 0\n"), FAULT_HEADER_PAM_NOT_POSITIVE, "HEIGHT"},
        {pam("WIDTH 0\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\n"), FAULT_HEADER_PAM_NOT_POSITIVE, "WIDTH"},
        {pam("WIDTH 3\nHEIGHT 2\nDEPTH 0\nMAXVAL 255\n"), FAULT_HEADER_PAM_NOT_POSITIVE, "DEPTH"},
        {pam("WIDTH x\n" + grey_lines("255")), FAULT_HEADER_PAM_NOT_POSITIVE, "WIDTH"},
        {pam("WIDTH\n"), FAULT_HEADER_PAM_NOT_POSITIVE, "WIDTH"},
        {pam("WIDTH 3 2\n"), FAULT_HEADER_PAM_NOT_POSITIVE, "WIDTH"},
        {pam("HEIGHT 2.0\n"), FAULT_HEADER_PAM_NOT_POSITIVE, "HEIGHT"},
        {pam("DEPTH -1\n"), FAULT_HEADER_PAM_NOT_POSITIVE, "DEPTH"},
        {pam("WIDTH -3\n"), FAULT_HEADER_NEGATIVE, ""},
        {pam("HEIGHT 4294967296\n"), FAULT_HEADER_TOO_LARGE, ""},
        {pam("DEPTH 99999999999999999999999\n"), FAULT_HEADER_TOO_LARGE, ""},
        // Numbers that would wrap to small ones if they were not kept within bounds as they
        // are read: 2^64 + 5 and 2^64 + 255 (pamfile: "Too-large value for WIDTH").
        {pam("WIDTH 18446744073709551621\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\n"), FAULT_HEADER_TOO_LARGE,
         ""},
        {pam(grey_lines("18446744073709551871")), FAULT_HEADER_MAXIMUM, ""},
        // Minus zero is zero, not negative (pamfile: "WIDTH value is zero").
        {pam("WIDTH -0\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\n"), FAULT_HEADER_PAM_NOT_POSITIVE, "WIDTH"},
        {pam("WIDTH 3\nHEIGHT -00\nDEPTH 1\nMAXVAL 255\n"), FAULT_HEADER_PAM_NOT_POSITIVE,
         "HEIGHT"},
        {pam(grey_lines("0")), FAULT_HEADER_MAXIMUM, ""},
        {pam(grey_lines("65536", "MAXVAL 255\n")), FAULT_HEADER_MAXIMUM, ""},
        {pam(grey_lines("-1")), FAULT_HEADER_MAXIMUM, ""},
        {pam(grey_lines("many")), FAULT_HEADER_MAXIMUM, ""},
        // Lines of unknown type: the first 8 characters of it; a comment only from the line's
        // first byte; the rest of a line longer than netpbm reads as one.
        {pam(grey_lines("255", "FOO 3\n")), FAULT_HEADER_PAM_UNKNOWN_LINE, "FOO"},
        {pam("width 3\n"), FAULT_HEADER_PAM_UNKNOWN_LINE, "width"},
        {pam("WIDTHXYZW 3\n"), FAULT_HEADER_PAM_UNKNOWN_LINE, "WIDTHXYZ"},
        {pam(grey_lines("255", "ENDHDRX\n")), FAULT_HEADER_PAM_UNKNOWN_LINE, "ENDHDRX"},
        {pam("  # not a comment\n"), FAULT_HEADER_PAM_UNKNOWN_LINE, "#"},
        {pam("#" + std::string(255, 'c') + "\n"), FAULT_HEADER_PAM_UNKNOWN_LINE, "c"},
        {"P7 332\n#XVVERSION:Version 2.28\n#END_OF_COMMENTS\n48 40 255\n",
         FAULT_HEADER_PAM_UNKNOWN_LINE, "48"},
        // Tuple types: none given, joined beyond netpbm's length.
        {pam(grey_lines("255", "TUPLTYPE\n")), FAULT_HEADER_PAM_NO_TUPLE_TYPE, ""},
        {pam(grey_lines("255", "TUPLTYPE \t \n")), FAULT_HEADER_PAM_NO_TUPLE_TYPE, ""},
        {pam(grey_lines("255", "TUPLTYPE " + type_127 + "\nTUPLTYPE " + type_127 + "X\n")),
         FAULT_HEADER_PAM_LONG_TUPLE_TYPE, ""},
        {pam(grey_lines("255", "TUPLTYPE " + type_127 + "\nTUPLTYPE " + type_127 + "\n")),
         FAULT_HEADER_PAM_TUPLE_TYPE, type_127 + " " + type_127},
        {pam(grey_lines("255", "TUPLTYPE " + type_246 + "\n")), FAULT_HEADER_PAM_TUPLE_TYPE,
         type_246},
        {pam(grey_lines("255", "TUPLTYPE " + type_246 + "T\n")), FAULT_HEADER_PAM_UNKNOWN_LINE,
         "T"},
        // Images that are not greymaps: colour and alpha ones that pamtopnm takes, by their tuple
        // type; other tuple types, also repeated or too shallow for netpbm; depths without one.
        {pam("WIDTH 3\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n"), FAULT_HEADER_PAM_VISUAL,
         "RGB"},
        {pam("WIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\n"), FAULT_HEADER_PAM_VISUAL,
         "RGB"},
        {pam("WIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\n"),
         FAULT_HEADER_PAM_VISUAL, "RGB_ALPHA"},
        {pam("WIDTH 3\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n"),
         FAULT_HEADER_PAM_VISUAL, "GRAYSCALE_ALPHA"},
        {pam("WIDTH 3\nHEIGHT 2\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\n"),
         FAULT_HEADER_PAM_VISUAL, "BLACKANDWHITE_ALPHA"},
        {pam("WIDTH 3\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE_ALPHA\n"),
         FAULT_HEADER_PAM_TUPLE_TYPE, "BLACKANDWHITE_ALPHA"},
        {pam(grey_lines("255", "TUPLTYPE RGB\n")), FAULT_HEADER_PAM_TUPLE_TYPE, "RGB"},
        {pam("WIDTH 3\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n"),
         FAULT_HEADER_PAM_TUPLE_TYPE, "RGB_ALPHA"},
        {pam(grey_lines("255", "TUPLTYPE GRAYSCALE\nTUPLTYPE GRAYSCALE\n")),
         FAULT_HEADER_PAM_TUPLE_TYPE, "GRAYSCALE GRAYSCALE"},
        {pam(grey_lines("255", "TUPLTYPE GRAY\nTUPLTYPE  SCALE \n")), FAULT_HEADER_PAM_TUPLE_TYPE,
         "GRAY SCALE"},
        {pam(grey_lines("255", "TUPLTYPE grayscale\n")), FAULT_HEADER_PAM_TUPLE_TYPE, "grayscale"},
        {pam(grey_lines("255", "TUPLTYPE \x1b[2J\tRED\n")), FAULT_HEADER_PAM_TUPLE_TYPE,
         "\x1b[2J\tRED"},
        {pam(grey_lines("255", std::string("TUPLTYPE FOO\0BAR\n", 17))),
         FAULT_HEADER_PAM_TUPLE_TYPE, "FOO"},
        {pam("WIDTH 3\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\n"), FAULT_HEADER_PAM_DEPTH, "3"},
        {pam("WIDTH 3\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n"),
         FAULT_HEADER_PAM_DEPTH, "2"},
        {pam(grey_lines("255", "TUPLTYPE BLACKANDWHITE\n")), FAULT_HEADER_PAM_BLACKANDWHITE, "255"},
    };
    expect_headers_refused(cases, std::size(cases));
}

TEST(ReadGreymapHeader, HeaderOfTheLimitIsReadAndOneByteMoreIsRefused) {
    for (const std::string magic : {"P5", "XX"}) {
        for (const long extra : {0L, 1L}) {
            SCOPED_TRACE(magic + " " + std::to_string(extra));
            const std::string text =
                magic + "\n#" + std::string(HEADER_LIMIT - 13 + extra, 'c') + "\n3 2\n255\n";
            ASSERT_EQ(text.size(), static_cast<std::size_t>(HEADER_LIMIT + extra));
            if (extra == 0) {
                const header_case read = {text + "XY",  3,   2, magic == "P5" ? 255 : -1,
                                          RASTER_BYTES, "XY"};
                expect_headers_read(&read, 1);
            } else {
                const fault_case refused = {text + "XY", FAULT_HEADER_TOO_LONG};
                expect_headers_refused(&refused, 1);
            }
        }
    }
}

TEST(CheckGreymapSize, RefusesNegativeAndUnrepresentableSizes) {
    struct size_case {
        long width;
        long height;
        fault_kind fault;
    };
    const size_case cases[] = {
        {0, 0, FAULT_NONE},
        {4000, 4000, FAULT_NONE},
        {0, 2147483647, FAULT_NONE},
        {-1, 3, FAULT_HEADER_NEGATIVE},
        {3, LONG_MIN, FAULT_HEADER_NEGATIVE},
        {LONG_MAX, 1, FAULT_HEADER_TOO_LARGE},
        {1, LONG_MAX - 2, FAULT_HEADER_TOO_LARGE},
        {4294967296L, 4294967296L, FAULT_HEADER_TOO_LARGE},
        {1L << 60, 0, FAULT_HEADER_TOO_LARGE},
    };
    for (const size_case &c : cases) {
        const fault_kind fault = check_greymap_size(c.width, c.height).kind;
        if (c.fault == FAULT_NONE) {
            EXPECT_EQ(fault, FAULT_NONE) << c.width << " x " << c.height;
        } else {
            EXPECT_EQ(fault, c.fault) << c.width << " x " << c.height;
        }
    }
}
