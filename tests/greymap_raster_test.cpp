/*
 * Greymap texts are read from memory streams, and either the samples that reach the matrix or the
 * fault that stops the read is checked. The fixture reads the header first; the raster calls then
 * take the same stream and header, because the header can already hold the raster's first bytes. A
 * raster goes one of two ways: read_greymap_raster stores it straight into the matrix, or
 * gather_greymap_raster collects it in a block that store_held_raster copies over and
 * disalloc_bytes releases. Shared tables of cases send both ways against the same expected values,
 * so the two have to agree on samples and on faults alike.
 */
#include "greymap/greymap_raster.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "faults/fault.h"
#include "greymap/greymap_header.h"
#include "matrix_fixture.h"
#include "storage/byte_buffer.h"

namespace {

// A header and the stream it was read from, over the text of a whole greymap.
struct read_file_fixture {
    // The stream reads this copy in place, so it has to live as long as file does.
    std::string text;
    std::FILE *file;
    greymap_header header;
    explicit read_file_fixture(const std::string &bytes) : text(bytes) {
        // The size is passed apart from the data because raw rasters contain zero bytes, at which
        // a C string would end. The cast only meets fmemopen's signature: a stream opened for
        // reading does not write to the text.
        file = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
        // The ASSERT macros of gtest cannot be used in a constructor, so a header that fails is
        // recorded here and the test goes on.
        EXPECT_EQ(read_greymap_header(file, &header), FAULT_NONE);
    }
    ~read_file_fixture() {
        release_greymap_header(&header);
        std::fclose(file);
    }
};

// The pixels of an image in row order.
std::vector<double> pixels_of(const test_image &image) {
    std::vector<double> pixels;
    // Cells are indexed column first and from 1, inside a boundary: a 3 x 2 image is listed as
    // [1][1], [2][1], [3][1], [1][2], [2][2], [3][2].
    for (long y = 1; y <= image.height; y++) {
        for (long x = 1; x <= image.width; x++) {
            pixels.push_back(image.cells[x][y]);
        }
    }
    return pixels;
}

}  // namespace

TEST(ReadGreymapRaster, StoresSamplesOfEveryLayoutInRowOrder) {
    struct raster_case {
        const char *what;
        std::string text;
        std::vector<double> pixels;  // 3 x 2
    };
    // Texts with zero bytes state their length: 11 bytes of header and 6 samples make 17. In plain
    // text a # also ends the number before it, so 5#x gives 5, and 0999 is decimal despite its
    // leading zero. After the maximum of a raw header just one whitespace byte is skipped: in the
    // last case that is the space, so the newline, 10, is already the first sample.
    const raster_case cases[] = {
        {"bytes",
         std::string("P5\n3 2\n255\n\x00\x01\x80\xff\x10\x20", 17),
         {0, 1, 128, 255, 16, 32}},
        {"words, most significant first",
         std::string("P5\n3 2\n65535\n\x00\x00\x00\x01\x01\x00\xff\xff\x12\x34\x80\x00", 25),
         {0, 1, 256, 65535, 0x1234, 0x8000}},
        {"plain, with comments and any whitespace",
         "P2\n3 2\n1000\n0 7\t1000\n# a comment 99\n12\r\n0999 5#x\n",
         {0, 7, 1000, 12, 999, 5}},
        {"plain, a comment ended by a bare CR",
         "P2\n3 2\n255\n1 2 # c\r3 4 5 6",
         {1, 2, 3, 4, 5, 6}},
        {"plain, the last sample at the end of the file",
         "P2 3 2 9 1 2 3 4 5 6",
         {1, 2, 3, 4, 5, 6}},
        {"bytes held with the header and after it",
         "P5\n3 2\n255 \nABCDE",
         {10, 65, 66, 67, 68, 69}},
    };
    for (const raster_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Read into the matrix, and gathered as the bytes come, then stored.
        for (bool gathered : {false, true}) {
            SCOPED_TRACE(gathered);
            read_file_fixture input(c.text);
            // Samples are never negative, so a cell that still holds -9 was not written.
            test_image image(3, 2, -9.0);
            if (gathered) {
                unsigned char *held;
                bool words;
                const raster_reading reading =
                    gather_greymap_raster(input.file, &input.header, 3, 2, &held, &words);
                EXPECT_EQ(reading.fault, FAULT_NONE);
                // The block is stored only after a full read but released either way, so gathering
                // has to leave held fit for disalloc_bytes on a fault too.
                if (reading.fault == FAULT_NONE) {
                    store_held_raster(held, words, image.cells, 3, 2);
                }
                disalloc_bytes(held);
            } else {
                const raster_reading reading =
                    read_greymap_raster(input.file, &input.header, image.cells, 3, 2);
                EXPECT_EQ(reading.fault, FAULT_NONE);
            }
            EXPECT_EQ(pixels_of(image), c.pixels);
            EXPECT_EQ(image.cells[0][1], -9.0);  // the dummy boundary is left alone
            // With a height of 2, row 3 is the boundary below the image.
            EXPECT_EQ(image.cells[2][3], -9.0);
        }
    }
}

// A plain raster gathered is held as bytes up to the maximum 255, as words above it.
TEST(GatherGreymapRaster, HoldsPlainSamplesInTheFewestBytes) {
    struct held_case {
        std::string text;
        bool words;
        std::string bytes;
    };
    // With a maximum of 256 a sample takes two bytes, high byte first: 7 is held as 00 07 and 256
    // as 01 00. Raw samples are held as the stream has them.
    const held_case cases[] = {
        {"P2 3 1 255 0 7 255", false, std::string("\x00\x07\xff", 3)},
        {"P2 3 1 256 0 7 256", true, std::string("\x00\x00\x00\x07\x01\x00", 6)},
        {"P5 3 1 255 ABC", false, "ABC"},
    };
    for (const held_case &c : cases) {
        SCOPED_TRACE(c.text);
        read_file_fixture input(c.text);
        unsigned char *held;
        bool words;
        EXPECT_EQ(gather_greymap_raster(input.file, &input.header, 3, 1, &held, &words).fault,
                  FAULT_NONE);
        EXPECT_EQ(words, c.words);
        // The length comes from the case, since the call hands back no size and a zero byte does
        // not end the block.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(held), c.bytes.size()), c.bytes);
        disalloc_bytes(held);
    }
}

TEST(ReadGreymapRaster, ReportsShortAndBrokenRasters) {
    struct fault_case {
        std::string text;
        fault_kind fault;
        // For a raw raster both counts are in bytes, for a plain one in samples, where present
        // counts the good samples before the fault.
        long present;
        long needed;
        // Counted from 1 in row order; 0 leaves it unchecked.
        long sample;
    };
    // The first bad sample is the one reported: with a maximum of 100, 0x64 passes and 0x65, the
    // third, is named although 0xff follows. A raw sample above the maximum takes precedence over
    // a short raster, as in the case with 4 of 6 bytes. With two-byte samples an odd count such as
    // 11 of 12 is still truncated. A plain number too large for a long has to count as above the
    // maximum, not wrap to a smaller value, while a sign or a decimal point makes it no number at
    // all.
    const fault_case cases[] = {
        {"P5\n3 2\n255\nABCD", FAULT_TRUNCATED, 4, 6, 0},
        {std::string("P5\n3 2\n256\n\0A\0B\0C\0D\0E\0", 22), FAULT_TRUNCATED, 11, 12, 0},
        {std::string("P5\n3 2\n100\n\x10\x64\x65\x00\xff\x00", 17), FAULT_RAW_ABOVE_MAXIMUM, 6, 6,
         3},
        {std::string("P5\n3 2\n1000\n\x03\xe8\x03\xe9\0\0\0\0\0\0\0\0", 24),
         FAULT_RAW_ABOVE_MAXIMUM, 12, 12, 2},
        {std::string("P5\n3 2\n1\n\x01\x00\x01\x02", 13), FAULT_RAW_ABOVE_MAXIMUM, 4, 6, 4},
        {"P2\n3 2\n255\n1 2 3 4", FAULT_PLAIN_TRUNCATED, 4, 6, 5},
        {"P2\n3 2\n255\n1 2 3 4 # 5 6", FAULT_PLAIN_TRUNCATED, 4, 6, 5},
        {"P2\n3 2\n255\n1 2 256 4 5 6", FAULT_PLAIN_ABOVE_MAXIMUM, 2, 6, 3},
        {"P2\n3 2\n65535\n1 2 3 4 5 65536", FAULT_PLAIN_ABOVE_MAXIMUM, 5, 6, 6},
        {"P2\n3 2\n65535\n1 99999999999999999999999 3 4 5 6", FAULT_PLAIN_ABOVE_MAXIMUM, 1, 6, 2},
        {"P2\n3 2\n255\n1 2 -3 4 5 6", FAULT_PLAIN_NOT_A_NUMBER, 2, 6, 3},
        {"P2\n3 2\n255\n1 2 3.5 4 5 6", FAULT_PLAIN_NOT_A_NUMBER, 2, 6, 3},
        {std::string("P2\n3 2\n255\n\x01\x02\x03\x04\x05\x06", 17), FAULT_PLAIN_NOT_A_NUMBER, 0, 6,
         1},
    };
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.text);
        // Stored into a matrix, only checked, and gathered as the bytes come.
        for (int mode = 0; mode < 3; mode++) {
            SCOPED_TRACE(mode);
            read_file_fixture input(c.text);
            test_image image(3, 2, -9.0);
            raster_reading reading;
            if (mode < 2) {
                // A null matrix stores nothing but has to give the same fault and counts.
                reading = read_greymap_raster(input.file, &input.header,
                                              mode == 0 ? image.cells : nullptr, 3, 2);
            } else {
                unsigned char *held;
                bool words;
                reading = gather_greymap_raster(input.file, &input.header, 3, 2, &held, &words);
                disalloc_bytes(held);
            }
            EXPECT_EQ(reading.fault, c.fault);
            EXPECT_EQ(reading.present, c.present);
            EXPECT_EQ(reading.needed, c.needed);
            if (c.sample > 0) {
                EXPECT_EQ(reading.sample, c.sample);
            }
        }
    }
}

// Rows longer than a chunk go through the pieces of one row at a time, rows exactly as long in
// pieces of whole rows (eight of them); the plain reader's text crosses its chunks inside
// numbers. Each read into the matrix, and gathered then stored.
TEST(ReadGreymapRaster, RowsWiderThanOneChunkAndExactlyOneChunkWide) {
    struct size_case {
        long width;
        long height;
        int layout;  // 0 bytes, 1 words, 2 plain
    };
    // Three samples more than a chunk make every row end in a short piece.
    const long wide = CHUNK_SAMPLES + 3;
    const size_case cases[] = {
        {wide, 2, 0}, {wide, 2, 1}, {wide, 2, 2}, {CHUNK_SAMPLES, 8, 0}, {CHUNK_SAMPLES, 8, 1}};
    // Each case takes two runs, the even one stored directly and the odd one gathered: run 5 is
    // cases[2], the plain raster, gathered.
    for (int run = 0; run < 10; run++) {
        const bool gathered = run % 2 == 1;
        const long width = cases[run / 2].width;
        const long height = cases[run / 2].height;
        const int layout = cases[run / 2].layout;
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " layout " +
                     std::to_string(layout) + (gathered ? " gathered" : ""));
        const std::string size_line = std::to_string(width) + " " + std::to_string(height);
        std::string text = layout == 0   ? "P5\n" + size_line + "\n255\n"
                           : layout == 1 ? "P5\n" + size_line + "\n65535\n"
                                         : "P2\n" + size_line + "\n65535\n";
        for (long i = 0; i < height * width; i++) {
            // Both moduli are odd, so the pattern does not repeat after a power of two: byte
            // sample 256 is 5, not 0, and samples moved by that distance would show.
            const long value = layout == 0 ? i % 251 : i % 65521;
            if (layout == 0) {
                text += static_cast<char>(value);
            } else if (layout == 1) {
                text += static_cast<char>(value >> 8);
                text += static_cast<char>(value & 255);
            } else {
                text += std::to_string(value) + (i % 7 == 0 ? "\n" : " ");
            }
        }
        read_file_fixture input(text);
        test_image image(width, height, -9.0);
        if (gathered) {
            unsigned char *held;
            bool words;
            const raster_reading reading =
                gather_greymap_raster(input.file, &input.header, width, height, &held, &words);
            EXPECT_EQ(reading.fault, FAULT_NONE);
            if (reading.fault == FAULT_NONE) {
                store_held_raster(held, words, image.cells, width, height);
            }
            disalloc_bytes(held);
        } else {
            const raster_reading reading =
                read_greymap_raster(input.file, &input.header, image.cells, width, height);
            EXPECT_EQ(reading.fault, FAULT_NONE);
        }
        const long modulus = layout == 0 ? 251 : 65521;
        bool all_right = true;
        for (long y = 1; y <= height; y++) {
            for (long x = 1; x <= width; x++) {
                // Turns the cell back into its place in the raster: the first cell of row 2 is
                // sample number width, counted from 0.
                all_right &= image.cells[x][y] == ((y - 1) * width + x - 1) % modulus;
            }
        }
        EXPECT_TRUE(all_right);
    }
}

TEST(ReadGreymapRaster, ManyRowsCrossChunksOfWholeRows) {
    const long width = 1000;
    // Two full chunks take 2096 rows and leave 4 for a last, short one. The second chunk starts at
    // sample 1048000, whose value is 74, so a chunk stored in place of another would not match.
    const long height = 2100;  // a chunk holds 1048 whole rows
    std::string text = "P5\n1000 2100\n255\n";
    for (long i = 0; i < width * height; i++) {
        text += static_cast<char>(i % 253);
    }
    read_file_fixture input(text);
    test_image image(width, height, -9.0);
    EXPECT_EQ(read_greymap_raster(input.file, &input.header, image.cells, width, height).fault,
              FAULT_NONE);
    bool all_right = true;
    for (long y = 1; y <= height; y++) {
        for (long x = 1; x <= width; x++) {
            all_right &= image.cells[x][y] == ((y - 1) * width + x - 1) % 253;
        }
    }
    EXPECT_TRUE(all_right);
}
