/*
 * Images are written to streams in memory and the result is compared byte by byte with the
 * expected header and pixels. Each of these streams is closed before its buffer is looked at,
 * because open_memstream brings the pointer and size up to date only on a flush or close, and the
 * buffer is then the test's to free. The last test writes to a device that refuses all data, to
 * see the fault that comes back.
 */
#include "greymap/greymap_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "greymap/greymap_raster.h"
#include "matrix_fixture.h"

TEST(WriteGreymap, HeaderRecordsTheRunAndPixelsFollowInRowOrder) {
    struct write_case {
        double t1;
        double t2;
        const char *t1_text;
        const char *t2_text;
    };
    // Thresholds are padded to six characters with two decimals, so 7.5 gets two leading spaces;
    // 1234.567 rounds to 1234.57 and takes seven, as the width is a minimum and cuts nothing.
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
        // 256 is 0x100, so its low eight bits are 0.
        image.cells[3][2] = 256;
        char *buffer = nullptr;
        std::size_t size = 0;
        std::FILE *file = open_memstream(&buffer, &size);
        EXPECT_FALSE(
            failed(write_greymap(file, image.cells, 3, 2, "in put.pgm", c.t1, c.t2, "out.pgm")));
        std::fclose(file);
        const std::string expected =
            std::string("P5 \n# double thresholding\n") + "# input image:  in put.pgm\n" +
            "# t1:           " + c.t1_text + "\n# t2:           " + c.t2_text +
            "\n# output image: out.pgm\n3 2 \n255\n" + std::string("\xff\x00\xff\x00\xff\x00", 6);
        // Built with its size, since the pixels contain zero bytes.
        EXPECT_EQ(std::string(buffer, size), expected);
        std::free(buffer);
    }
}

// A CR ends a comment line for netpbm readers, as a line end does: in the names both are
// written as visible escapes, every other byte as it is.
TEST(WriteGreymap, NamesCannotEndTheirCommentLineEarly) {
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *file = open_memstream(&buffer, &size);
    // The input name holds a real CR and also a backslash followed by r. Both come out as the same
    // two characters, because a backslash is not escaped itself.
    EXPECT_FALSE(
        failed(write_greymap(file, nullptr, 0, 0, "in\rx\\r.pgm\r", 1, 2, "\rout\n\xff\t.pgm")));
    std::fclose(file);
    EXPECT_EQ(std::string(buffer, size),
              "P5 \n# double thresholding\n# input image:  in\\rx\\r.pgm\\r\n"
              "# t1:             1.00\n# t2:             2.00\n"
              "# output image: \\rout\\n\xff\t.pgm\n0 0 \n255\n");
    std::free(buffer);
}

TEST(WriteGreymap, ImageWithoutPixelsIsHeaderOnly) {
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *file = open_memstream(&buffer, &size);
    // A width of 0 means no pixels whatever the height, so the matrix may be null and the height
    // is still written in full.
    EXPECT_FALSE(failed(write_greymap(file, nullptr, 0, 2147483647, "a", 1, 2, "b")));
    std::fclose(file);
    const std::string text(buffer, size);
    // The expected ending is 18 characters long; finding it at the very end shows that no pixel
    // follows.
    EXPECT_EQ(text.substr(text.size() - 18), "0 2147483647 \n255\n");
    std::free(buffer);
}

// Rows longer than a chunk are written a piece of a row at a time.
TEST(WriteGreymap, RowsWiderThanOneChunk) {
    const long width = CHUNK_SAMPLES + 5;
    test_image image(width, 2, 0.0);
    for (long y = 1; y <= 2; y++) {
        for (long x = 1; x <= width; x++) {
            image.cells[x][y] = ((y - 1) * width + x) % 3 == 0 ? 255 : 0;
        }
    }
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *file = open_memstream(&buffer, &size);
    EXPECT_FALSE(failed(write_greymap(file, image.cells, width, 2, "a", 1, 2, "b")));
    std::fclose(file);
    // Stops the test before the pointer below could fall in front of the buffer.
    ASSERT_GE(size, static_cast<std::size_t>(2 * width));
    // Counting back from the end finds the pixels without knowing the header's length.
    const unsigned char *pixels = reinterpret_cast<unsigned char *>(buffer) + size - 2 * width;
    bool all_right = true;
    for (long i = 0; i < 2 * width; i++) {
        // The pattern was set with places counted from 1, hence i + 1: the first 255 is at i = 2.
        all_right &= pixels[i] == ((i + 1) % 3 == 0 ? 255 : 0);
    }
    EXPECT_TRUE(all_right);
    std::free(buffer);
}

TEST(WriteGreymap, FailedWriteIsReported) {
    // On Linux every write to this device fails with ENOSPC.
    std::FILE *full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Without a buffer the data goes to the device at once, so the failure cannot stay hidden
    // until fclose.
    std::setvbuf(full, nullptr, _IONBF, 0);
    test_image image(4, 4, 255.0);
    const fault f = write_greymap(full, image.cells, 4, 4, "a", 1, 2, "b");
    EXPECT_EQ(f.kind, FAULT_CANNOT_WRITE_OUTPUT);
    // The fault names the output, b, not the input, a.
    EXPECT_STREQ(f.name, "b");
    EXPECT_EQ(f.error, ENOSPC);
    std::fclose(full);
}
