#include "greymap/greymap_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "greymap/greymap_raster.h"
#include "matrix_fixture.h"
#include "parallel/worker_pool.h"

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
        EXPECT_FALSE(
            failed(write_greymap(file, image.cells, 3, 2, "in put.pgm", c.t1, c.t2, "out.pgm")));
        std::fclose(file);
        const std::string expected =
            std::string("P5 \n# double thresholding\n") + "# input image:  in put.pgm\n" +
            "# t1:           " + c.t1_text + "\n# t2:           " + c.t2_text +
            "\n# output image: out.pgm\n3 2 \n255\n" + std::string("\xff\x00\xff\x00\xff\x00", 6);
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
    EXPECT_FALSE(failed(write_greymap(file, nullptr, 0, 2147483647, "a", 1, 2, "b")));
    std::fclose(file);
    const std::string text(buffer, size);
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
    ASSERT_GE(size, static_cast<std::size_t>(2 * width));
    const unsigned char *pixels = reinterpret_cast<unsigned char *>(buffer) + size - 2 * width;
    bool all_right = true;
    for (long i = 0; i < 2 * width; i++) {
        all_right &= pixels[i] == ((i + 1) % 3 == 0 ? 255 : 0);
    }
    EXPECT_TRUE(all_right);
    std::free(buffer);
}

TEST(WriteGreymap, FailedWriteIsReported) {
    std::FILE *full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    test_image image(4, 4, 255.0);
    const fault f = write_greymap(full, image.cells, 4, 4, "a", 1, 2, "b");
    EXPECT_EQ(f.kind, FAULT_CANNOT_WRITE_OUTPUT);
    EXPECT_STREQ(f.name, "b");
    EXPECT_EQ(f.error, ENOSPC);
    std::fclose(full);
}

namespace {

// A stream that takes what is written until a chosen write of pixels (a write of at least a
// row: the header's are shorter), which fails with ENOSPC as every write after it does, as on
// a full disk (the C library tries the rest of a failed write byte by byte); counts the writes
// of pixels.
struct failing_sink {
    std::string taken;
    std::size_t row = 0;
    long writes = 0;
    long failing = 0;  // the write of pixels that fails (from 1), 0 for none
};

ssize_t sink_write(void *cookie, const char *bytes, size_t size) {
    failing_sink *sink = static_cast<failing_sink *>(cookie);
    if (size >= sink->row) {
        sink->writes++;
    }
    if (sink->failing != 0 && sink->writes >= sink->failing) {
        errno = ENOSPC;
        return 0;  // with errno: a -1 from a cookie the C library would take as a count
    }
    sink->taken.append(bytes, size);
    return static_cast<ssize_t>(size);
}

}  // namespace

// Pieces are written in order while the next is loaded beside the write: at every thread count
// the bytes are the image's in row order, and a write that fails at any piece ends the writing
// there with its errno, nothing written after it. The image is three pieces of 1024, 1024 and
// 952 rows.
TEST(WriteGreymap, PiecesAreWrittenInOrderAndAFailedOneIsTheLast) {
    const long width = 1203;
    const long height = 3000;
    test_image image(width, height, 0.0);
    std::string pixels;
    for (long y = 1; y <= height; y++) {
        for (long x = 1; x <= width; x++) {
            image.cells[x][y] = static_cast<double>((x * 7 + y * 13) % 256);
            pixels.push_back(static_cast<char>((x * 7 + y * 13) % 256));
        }
    }
    const std::size_t first_rows = 1024 * static_cast<std::size_t>(width);
    for (const long threads : {1L, 3L, 8L}) {
        set_thread_count(threads);
        for (long failing = 0; failing <= 3; failing++) {
            SCOPED_TRACE(std::to_string(threads) + " threads, write " + std::to_string(failing) +
                         " failing");
            failing_sink sink;
            sink.failing = failing;
            sink.row = static_cast<std::size_t>(width);
            cookie_io_functions_t calls = {nullptr, sink_write, nullptr, nullptr};
            std::FILE *file = fopencookie(&sink, "w", calls);
            ASSERT_NE(file, nullptr);
            setvbuf(file, nullptr, _IONBF, 0);  // each write of the program reaches the sink
            const fault f = write_greymap(file, image.cells, width, height, "in.pgm", 1, 2, "o");
            std::fclose(file);
            const std::size_t header = sink.taken.find("255\n") + 4;
            if (failing == 0) {
                EXPECT_FALSE(failed(f));
                EXPECT_EQ(sink.writes, 3);
                EXPECT_TRUE(sink.taken.substr(std::min(header, sink.taken.size())) == pixels)
                    << "the pixels differ";
                continue;
            }
            EXPECT_EQ(f.kind, FAULT_CANNOT_WRITE_OUTPUT);
            EXPECT_EQ(f.error, ENOSPC);
            EXPECT_EQ(sink.writes, failing) << "written on after the failure";
            // Every piece before the failed one, whole and in order.
            const std::size_t before = first_rows * static_cast<std::size_t>(failing - 1);
            EXPECT_TRUE(sink.taken.substr(header) == pixels.substr(0, before))
                << sink.taken.size() - header << " bytes of pixels taken, " << before
                << " expected";
        }
    }
    set_thread_count(0);
}
