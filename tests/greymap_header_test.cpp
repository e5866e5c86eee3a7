/*
 * Feeds byte strings through in-memory streams to read_greymap_header and compares the size,
 * maximum, raster kind and fault it gives with tables of expected values. The reader may take
 * bytes beyond the header from the stream, so the raster is checked by joining what the header
 * still holds to what the stream has left. That join has to come before release_greymap_header,
 * and the stream is closed last. Sizes are judged apart from reading: check_greymap_size gets bare
 * numbers, and the reader itself passes negative or huge ones on.
 */
#include "greymap/greymap_header.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "faults/fault.h"

namespace {

// A read-only memory stream over text; closed by the caller.
std::FILE *memory_file(const std::string &text) {
    // The stream reads the string's own bytes, so text must outlive it. The cast only satisfies
    // the parameter type, since mode "rb" does not write. Passing the size keeps zero bytes within
    // a text part of the file.
    return fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
}

// The bytes from the start of the raster on: those held with the header, then the file's.
std::string raster_of(const greymap_header &header, std::FILE *file) {
    // The held bytes run from raster_start up to size and come first in file order; the stream
    // already stands behind them. With nothing held beyond the header this is empty.
    std::string rest(reinterpret_cast<const char *>(header.bytes) + header.raster_start,
                     header.size - header.raster_start);
    char buffer[64];
    std::size_t got;
    // Reads to the end of the stream, so it can be done once per file.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        rest.append(buffer, got);
    }
    return rest;
}

}  // namespace

// A case with a maximum of -1 expects the fallback: the first line is skipped whatever it says,
// and the size comes from the next line that is not a comment.
TEST(ReadGreymapHeader, ReadsTheNetpbmFormatAndLineByLineHeaders) {
    struct header_case {
        std::string text;
        long width;
        long height;
        long maximum;  // -1: read line by line, the maximum not examined
        greymap_raster raster;
        // Shows where the header ends: one white-space character after the maximum belongs to it,
        // CR LF counting as one. So "255 \nXY" leaves "\nXY", and "255\r\rXY" leaves "\rXY", but
        // "255\r\nXY" leaves "XY".
        std::string raster_text;
    };
    // At 125 characters this is longer than the 79 that count in a line. Were its tail taken for a
    // line of its own, the size would come out as 7 x 7 instead of 3 x 2.
    const std::string long_comment = "#" + std::string(120, 'c') + " 7 7";
    // Puts the cut inside a number: "3" and 77 blanks fill 78 characters, so the "1" of "12" is
    // the 79th and the "2" the 80th. The same line gives height 12 in the netpbm format and 1 line
    // by line.
    const std::string wide_gap(77, ' ');
    // Height -4 and a width too big for a long, which comes back as LONG_MAX, are still read
    // without a fault. A maximum with no white space after it, as in the last case, does not count
    // as the netpbm format.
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
        {"P5\n5 3 pixels\n65535\nXY", 5, 3, -1, RASTER_BYTES, "XY"},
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
    for (const header_case &c : cases) {
        // Cut to 40 characters because some texts are long; substr accepts shorter ones, the empty
        // text included.
        SCOPED_TRACE(c.text.substr(0, 40));
        std::FILE *file = memory_file(c.text);
        greymap_header header;
        EXPECT_EQ(read_greymap_header(file, &header), FAULT_NONE);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.maximum, c.maximum);
        EXPECT_EQ(header.raster, c.raster);
        EXPECT_EQ(raster_of(header, file), c.raster_text);
        release_greymap_header(&header);
        std::fclose(file);
    }
}

TEST(ReadGreymapHeader, NamesWhatIsWrongWithOtherFiles) {
    struct fault_case {
        // Texts with zero bytes that matter are built with an explicit length. A plain literal
        // ends at its first zero byte, so the JPEG case is just the four bytes ff d8 ff e0.
        std::string text;
        fault_kind fault;
    };
    // These sit close to cases that are read: "GIF8" alone passes as a magic line while "GIF87a"
    // is refused, and "3\n2\n255" gives a size while "3\n255" does not.
    const fault_case cases[] = {
        {"", FAULT_HEADER_ENDS_EARLY},
        {"P5\n", FAULT_HEADER_ENDS_EARLY},
        {"P5\n# only\n# comments", FAULT_HEADER_ENDS_EARLY},
        {"P5\n3 2\n", FAULT_HEADER_ENDS_EARLY},
        {"P5\nwide high\n255\n", FAULT_HEADER_NO_SIZE},
        {"P5\n3\n255\n", FAULT_HEADER_NO_SIZE},
        {"XX\n\n3 2\n255\n", FAULT_HEADER_NO_SIZE},
        {"P5\n3 2\n0\n", FAULT_HEADER_MAXIMUM},
        {"P2\n3 2\n65536\n", FAULT_HEADER_MAXIMUM},
        {"P5 3 2 99999999999999999999\n", FAULT_HEADER_MAXIMUM},
        {"P1\n3 2\n", FAULT_HEADER_PLAIN_BITMAP},
        {"P4\n3 2\n", FAULT_HEADER_RAW_BITMAP},
        {"P3\n3 2\n255\n", FAULT_HEADER_PLAIN_PIXMAP},
        {"P6\n3 2\n255\n", FAULT_HEADER_RAW_PIXMAP},
        {"P7\nWIDTH 3\nHEIGHT 2\n", FAULT_HEADER_PAM},
        {"PF\n3 2\n-1.0\n", FAULT_HEADER_COLOUR_FLOAT},
        {"Pf\n3 2\n-1.0\n", FAULT_HEADER_GREY_FLOAT},
        // The magic followed by a comment, as netpbm allows.
        {"P1#c\n3 2\n", FAULT_HEADER_PLAIN_BITMAP},
        {"P4#c\n3 2\n", FAULT_HEADER_RAW_BITMAP},
        {"P3#c\n3 2\n255\n", FAULT_HEADER_PLAIN_PIXMAP},
        {"P6#c\n1 1\n255\nabc", FAULT_HEADER_RAW_PIXMAP},
        {"P7#c\nWIDTH 3\n", FAULT_HEADER_PAM},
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
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        std::FILE *file = memory_file(c.text);
        greymap_header header;
        EXPECT_EQ(read_greymap_header(file, &header), c.fault);
        // Releasing follows a refused header too, so a failing read has to leave the header fit
        // for release.
        release_greymap_header(&header);
        std::fclose(file);
    }
}

TEST(ReadGreymapHeader, HeaderOfTheLimitIsReadAndOneByteMoreIsRefused) {
    for (const std::string magic : {"P5", "XX"}) {
        for (const long extra : {0L, 1L}) {
            SCOPED_TRACE(magic + " " + std::to_string(extra));
            // The 13 are the bytes around the filler: two of magic, two of "\n#" and nine of "\n3
            // 2\n255\n". With extra 0 the header is exactly HEADER_LIMIT bytes long, with 1 a byte
            // more.
            const std::string text =
                magic + "\n#" + std::string(HEADER_LIMIT - 13 + extra, 'c') + "\n3 2\n255\n";
            // Stops the test if that sum no longer holds, as the boundary would then be missed
            // unnoticed.
            ASSERT_EQ(text.size(), static_cast<std::size_t>(HEADER_LIMIT + extra));
            // The raster lies beyond the limit and does not count towards it. The string is named
            // because the stream reads from it until closed.
            const std::string bytes = text + "XY";
            std::FILE *file = memory_file(bytes);
            greymap_header header;
            if (extra == 0) {
                EXPECT_EQ(read_greymap_header(file, &header), FAULT_NONE);
                EXPECT_EQ(header.width, 3);
                EXPECT_EQ(raster_of(header, file), "XY");
            } else {
                EXPECT_EQ(read_greymap_header(file, &header), FAULT_HEADER_TOO_LONG);
            }
            release_greymap_header(&header);
            std::fclose(file);
        }
    }
}

TEST(CheckGreymapSize, RefusesNegativeAndUnrepresentableSizes) {
    struct size_case {
        long width;
        long height;
        fault_kind fault;
    };
    // A test of the product alone would not do: 4294967296 squared is 2 to the 64th, which wraps
    // to 0 in 64 bits, and 2 to the 60th times 0 is 0, yet both are refused. An empty image of
    // ordinary width or height is accepted.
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
        const fault_kind fault = check_greymap_size(c.width, c.height);
        if (c.fault == FAULT_NONE) {
            EXPECT_EQ(fault, FAULT_NONE) << c.width << " x " << c.height;
        } else {
            EXPECT_EQ(fault, c.fault) << c.width << " x " << c.height;
        }
    }
}
