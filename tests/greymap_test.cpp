/*
 * Checks the greymap reader and writer a step at a time, on streams over memory or a temporary
 * file: parsing the header, judging the size, counting the pixel bytes present, storing them as
 * doubles and writing an image out. Pixels are addressed as cells[x][y] from 1, and the cells at
 * index 0 form a border that reading must leave alone. A buffer from open_memstream is looked at
 * after its stream is closed, which completes it, and is then freed.
 */
#include "greymap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "matrix_fixture.h"
#include "messages.h"

namespace {

// A read-only memory stream over text; closed by the caller.
std::FILE *memory_file(const std::string &text) {
    // The stream reads text's own bytes, not a copy, so text must outlive it. The cast only suits
    // fmemopen's signature: a stream opened for reading does not write through the pointer.
    return fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
}

// A real, regular temporary file holding text, positioned at its start.
std::FILE *disk_file(const std::string &text) {
    std::FILE *file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    // Rewinding also flushes what was written, so a size asked of the file itself counts every
    // byte.
    std::rewind(file);
    return file;
}

}  // namespace

// The first line may hold anything, comment lines are passed over before the size line, and what
// follows two numbers on that line is ignored. One more line is then consumed, with or without a
// line end, so the stream stands at the first pixel. An empty line counts as a size line without a
// size. Negative numbers pass here, as check_greymap_size refuses them, and a number too long for
// a long becomes LONG_MAX.
TEST(ReadGreymapHeader, AcceptsUsableHeadersAndNamesWhatIsWrongWithOthers) {
    struct header_case {
        std::string text;
        const char *fault;
        long width;
        long height;
        std::string after;  // what the stream holds after the header
    };
    // Were the tail of a long line taken as a line of its own, the 7 7 would be read as the size.
    const std::string long_comment = "#" + std::string(120, 'c') + " 7 7";
    const header_case cases[] = {
        {"P5\n3 2\n255\nXY", nullptr, 3, 2, "XY"},
        {"P5\n# one\n#two\n#\n3 2\n255\nXY", nullptr, 3, 2, "XY"},
        {"P2\n3 2\n255\n", nullptr, 3, 2, ""},
        {"anything\n  12   34 trailing words\n1\n", nullptr, 12, 34, ""},
        {"P5\n12\t-4\n255\n", nullptr, 12, -4, ""},
        {"P5\n" + long_comment + "\n3 2\n255\nZ", nullptr, 3, 2, "Z"},
        {"P5" + std::string(100, ' ') + "\n3 2\n255\nZ", nullptr, 3, 2, "Z"},
        {"P5\n3 2" + std::string(100, ' ') + "9 9\n255\nZ", nullptr, 3, 2, "Z"},
        {"P5\n99999999999999999999 1\n255\n", nullptr, LONG_MAX, 1, ""},
        {"P5\n3 2\n255", nullptr, 3, 2, ""},
        {"", MSG_HEADER_ENDS_EARLY, 0, 0, ""},
        {"P5\n", MSG_HEADER_ENDS_EARLY, 0, 0, ""},
        {"P5\n# only\n# comments", MSG_HEADER_ENDS_EARLY, 0, 0, ""},
        {"P5\n3 2\n", MSG_HEADER_ENDS_EARLY, 0, 0, ""},
        {"P5\nwide high\n255\n", MSG_HEADER_NO_SIZE, 0, 0, ""},
        {"P5\n3\n255\n", MSG_HEADER_NO_SIZE, 0, 0, ""},
        {"P5\n\n3 2\n255\n", MSG_HEADER_NO_SIZE, 0, 0, ""},
    };
    for (const header_case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        std::FILE *file = memory_file(c.text);
        long width = 0;
        long height = 0;
        const char *fault = read_greymap_header(file, &width, &height);
        if (c.fault != nullptr) {
            EXPECT_STREQ(fault, c.fault);
        } else {
            EXPECT_EQ(fault, nullptr);
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
            // Reading one byte less than the zeroed array holds keeps the text terminated.
            char rest[16] = {0};
            std::fread(rest, 1, sizeof rest - 1, file);
            EXPECT_EQ(std::string(rest), c.after);
        }
        std::fclose(file);
    }
}

// Each side is judged by itself as well as with the other: 1L << 60 is refused even beside a
// height of 0. 4294967296 squared is 2 to the 64th, which wraps to 0 in 64 bits, so a bare product
// would let it pass.
TEST(CheckGreymapSize, RefusesNegativeAndUnrepresentableSizes) {
    struct size_case {
        long width;
        long height;
        const char *fault;
    };
    const size_case cases[] = {
        {0, 0, nullptr},
        {4000, 4000, nullptr},
        {0, 2147483647, nullptr},
        {-1, 3, MSG_HEADER_NEGATIVE},
        {3, LONG_MIN, MSG_HEADER_NEGATIVE},
        {LONG_MAX, 1, MSG_HEADER_TOO_LARGE},
        {1, LONG_MAX - 2, MSG_HEADER_TOO_LARGE},
        {4294967296L, 4294967296L, MSG_HEADER_TOO_LARGE},
        {1L << 60, 0, MSG_HEADER_TOO_LARGE},
    };
    for (const size_case &c : cases) {
        const char *fault = check_greymap_size(c.width, c.height);
        if (c.fault == nullptr) {
            EXPECT_EQ(fault, nullptr) << c.width << " x " << c.height;
        } else {
            EXPECT_STREQ(fault, c.fault) << c.width << " x " << c.height;
        }
    }
}

// The need is an upper bound: with 999 bytes left, a need of 10 gives 10 and a need of 5000 gives
// 999.
TEST(CountPixelBytes, MeasuresFilesAndSpoolsStreamsUpToWhatIsNeeded) {
    const std::string data(1000, 'p');
    for (bool on_disk : {true, false}) {
        SCOPED_TRACE(on_disk ? "regular file" : "memory stream");
        struct count_case {
            long needed;
            long present;
        };
        for (count_case c : {count_case{10, 10}, count_case{1000, 1000}, count_case{5000, 1000},
                             count_case{1000000000000L, 1000}}) {
            std::FILE *file = on_disk ? disk_file(data) : memory_file(data);
            std::fgetc(file);  // what was already read does not count
            std::vector<unsigned char> spool;
            const long present = count_pixel_bytes(file, c.needed, &spool);
            const long expected = std::min(c.present, 999L);
            EXPECT_EQ(present, expected) << c.needed;
            // A regular file is measured without being read into the spool; a memory stream has to
            // be read to be counted, and the spool keeps those bytes for later use.
            EXPECT_EQ(spool.size(), on_disk ? 0u : static_cast<std::size_t>(expected));
            std::fclose(file);
        }
    }
}

TEST(ReadGreymapPixels, StoresRowOrderBytesAndMarksMissingOnesMinusOne) {
    // Eleven bytes for twelve pixels, so the last is missing. Byte i belongs at x = i % 4 + 1, y =
    // i / 4 + 1: byte 7, the 255, goes to cells[4][2]. It must be read as unsigned, or it would
    // become -1, the mark of a missing pixel.
    std::string data = {0, 1, 2, 3, 4, 5, 6, static_cast<char>(255), 8, 9, 10};
    std::FILE *file = memory_file(data);
    test_image image(4, 3, -9.0);
    EXPECT_EQ(read_greymap_pixels(file, image.cells, 4, 3), 11);
    std::fclose(file);
    EXPECT_EQ(image.cells[1][1], 0.0);
    EXPECT_EQ(image.cells[4][1], 3.0);
    EXPECT_EQ(image.cells[1][2], 4.0);
    EXPECT_EQ(image.cells[4][2], 255.0);
    EXPECT_EQ(image.cells[3][3], 10.0);
    EXPECT_EQ(image.cells[4][3], -1.0);
    EXPECT_EQ(image.cells[0][1], -9.0);
    EXPECT_EQ(image.cells[2][0], -9.0);
}

TEST(ReadGreymapPixels, RowsWiderThanOneChunk) {
    const long width = 70001;
    std::string data(width * 2 - 1, '\0');
    for (long i = 0; i < static_cast<long>(data.size()); i++) {
        // The values repeat every 251 bytes, so a piece of a row stored at a shifted place shows:
        // byte 140000, the last present, is 193 and belongs at cells[70000][2].
        data[i] = static_cast<char>(i % 251);
    }
    std::FILE *file = memory_file(data);
    test_image image(width, 2, -9.0);
    EXPECT_EQ(read_greymap_pixels(file, image.cells, width, 2), width * 2 - 1);
    std::fclose(file);
    EXPECT_EQ(image.cells[width][1], (width - 1) % 251);
    EXPECT_EQ(image.cells[1][2], width % 251);
    EXPECT_EQ(image.cells[width - 1][2], (2 * width - 2) % 251);
    EXPECT_EQ(image.cells[width][2], -1.0);
}

// Thresholds are padded to six characters with two decimals; a longer one such as 1234.57 widens
// its line and is not cut.
TEST(WriteGreymap, HeaderRecordsTheRunAndPixelsFollowInRowOrder) {
    struct write_case {
        double t1;
        double t2;
        const char *t1_text;
        const char *t2_text;
    };
    const write_case cases[] = {
        {40, 100, " 40.00", "100.00"},
        {7.5, -3, "  7.50", " -3.00"},
        {200, 1234.567, "200.00", "1234.57"},
    };
    for (const write_case &c : cases) {
        test_image image(3, 2, 0.0);
        image.cells[1][1] = 255;
        image.cells[3][1] = 255.9;  // cut toward zero
        image.cells[2][2] = -1;     // low eight bits of -1
        image.cells[3][2] = 256;
        char *buffer = nullptr;
        std::size_t size = 0;
        std::FILE *file = open_memstream(&buffer, &size);
        EXPECT_TRUE(write_greymap(file, image.cells, 3, 2, "in put.pgm", c.t1, c.t2, "out.pgm"));
        std::fclose(file);
        // The explicit length 6 keeps the zero bytes, at which a plain C string would end.
        const std::string expected =
            std::string("P5 \n# double thresholding\n") + "# input image:  in put.pgm\n" +
            "# t1:           " + c.t1_text + "\n# t2:           " + c.t2_text +
            "\n# output image: out.pgm\n3 2 \n255\n" + std::string("\xff\x00\xff\x00\xff\x00", 6);
        EXPECT_EQ(std::string(buffer, size), expected);
        std::free(buffer);
    }
}

// A width of 0 means no cell is read, so the null matrix is allowed and the huge height costs
// nothing.
TEST(WriteGreymap, ImageWithoutPixelsIsHeaderOnly) {
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *file = open_memstream(&buffer, &size);
    EXPECT_TRUE(write_greymap(file, nullptr, 0, 2147483647, "a", 1, 2, "b"));
    std::fclose(file);
    const std::string text(buffer, size);
    EXPECT_EQ(text.substr(text.size() - 18), "0 2147483647 \n255\n");
    std::free(buffer);
}
