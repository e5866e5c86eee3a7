#include "greymap/greymap_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "faults/fault.h"
#include "greymap/greymap_header.h"
#include "matrix_fixture.h"
#include "storage/byte_buffer.h"

namespace {

// A header and the stream it was read from, over the text of a whole greymap.
struct read_file_fixture {
    std::string text;
    std::FILE *file;
    greymap_header header;
    explicit read_file_fixture(const std::string &bytes) : text(bytes) {
        file = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
        EXPECT_EQ(read_greymap_header(file, &header).kind, FAULT_NONE);
    }
    ~read_file_fixture() {
        release_greymap_header(&header);
        std::fclose(file);
    }
};

// The pixels of an image in row order.
std::vector<double> pixels_of(const test_image &image) {
    std::vector<double> pixels;
    pixels.reserve(static_cast<std::size_t>(image.width * image.height));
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
            test_image image(3, 2, -9.0);
            if (gathered) {
                unsigned char *held;
                bool words;
                const fault gathering =
                    gather_greymap_raster(input.file, "in", &input.header, 3, 2, &held, &words);
                EXPECT_EQ(gathering.kind, FAULT_NONE);
                if (!failed(gathering)) {
                    store_held_raster(held, words, image.cells, 3, 2);
                }
                disalloc_bytes(held);
            } else {
                EXPECT_EQ(
                    read_greymap_raster(input.file, "in", &input.header, image.cells, 3, 2).kind,
                    FAULT_NONE);
            }
            EXPECT_EQ(pixels_of(image), c.pixels);
            EXPECT_EQ(image.cells[0][1], -9.0);  // the dummy boundary is left alone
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
        EXPECT_EQ(gather_greymap_raster(input.file, "in", &input.header, 3, 1, &held, &words).kind,
                  FAULT_NONE);
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(held), c.bytes.size()), c.bytes);
        disalloc_bytes(held);
    }
}

TEST(ReadGreymapRaster, ReportsShortAndBrokenRasters) {
    // The facts are those the message names (faults/fault.h): bytes or samples present and
    // needed for a raster that ends early, the sample's number (from 1) and the maximum for one
    // above it, the sample's number for one that is not a number.
    struct fault_case {
        std::string text;
        fault_kind fault;
        long count;
        long total;
    };
    const fault_case cases[] = {
        {"P5\n3 2\n255\nABCD", FAULT_TRUNCATED, 4, 6},
        {std::string("P5\n3 2\n256\n\0A\0B\0C\0D\0E\0", 22), FAULT_TRUNCATED, 11, 12},
        {std::string("P5\n3 2\n100\n\x10\x64\x65\x00\xff\x00", 17), FAULT_RAW_ABOVE_MAXIMUM, 3,
         100},
        {std::string("P5\n3 2\n1000\n\x03\xe8\x03\xe9\0\0\0\0\0\0\0\0", 24),
         FAULT_RAW_ABOVE_MAXIMUM, 2, 1000},
        // A sample above the maximum among those that came is reported before the early end.
        {std::string("P5\n3 2\n1\n\x01\x00\x01\x02", 13), FAULT_RAW_ABOVE_MAXIMUM, 4, 1},
        {"P2\n3 2\n255\n1 2 3 4", FAULT_PLAIN_TRUNCATED, 4, 6},
        {"P2\n3 2\n255\n1 2 3 4 # 5 6", FAULT_PLAIN_TRUNCATED, 4, 6},
        {"P2\n3 2\n255\n1 2 256 4 5 6", FAULT_PLAIN_ABOVE_MAXIMUM, 3, 255},
        {"P2\n3 2\n65535\n1 2 3 4 5 65536", FAULT_PLAIN_ABOVE_MAXIMUM, 6, 65535},
        {"P2\n3 2\n65535\n1 99999999999999999999999 3 4 5 6", FAULT_PLAIN_ABOVE_MAXIMUM, 2, 65535},
        {"P2\n3 2\n255\n1 2 -3 4 5 6", FAULT_PLAIN_NOT_A_NUMBER, 3, 0},
        {"P2\n3 2\n255\n1 2 3.5 4 5 6", FAULT_PLAIN_NOT_A_NUMBER, 3, 0},
        {std::string("P2\n3 2\n255\n\x01\x02\x03\x04\x05\x06", 17), FAULT_PLAIN_NOT_A_NUMBER, 1, 0},
    };
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.text);
        // Stored into a matrix, only checked, and gathered as the bytes come.
        for (int mode = 0; mode < 3; mode++) {
            SCOPED_TRACE(mode);
            read_file_fixture input(c.text);
            test_image image(3, 2, -9.0);
            fault f;
            if (mode < 2) {
                f = read_greymap_raster(input.file, "in.pgm", &input.header,
                                        mode == 0 ? image.cells : nullptr, 3, 2);
            } else {
                unsigned char *held;
                bool words;
                f = gather_greymap_raster(input.file, "in.pgm", &input.header, 3, 2, &held, &words);
                disalloc_bytes(held);
            }
            EXPECT_EQ(f.kind, c.fault);
            EXPECT_STREQ(f.name, "in.pgm");
            EXPECT_EQ(f.count, c.count);
            EXPECT_EQ(f.total, c.total);
            EXPECT_EQ(f.error, 0);
            // The 3 x 2 raster is one piece, in which each fault lies: nothing is stored.
            EXPECT_EQ(pixels_of(image), std::vector<double>(6, -9.0));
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
    const long wide = CHUNK_SAMPLES + 3;
    const size_case cases[] = {
        {wide, 2, 0}, {wide, 2, 1}, {wide, 2, 2}, {CHUNK_SAMPLES, 8, 0}, {CHUNK_SAMPLES, 8, 1}};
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
            const fault gathering = gather_greymap_raster(input.file, "in", &input.header, width,
                                                          height, &held, &words);
            EXPECT_EQ(gathering.kind, FAULT_NONE);
            if (!failed(gathering)) {
                store_held_raster(held, words, image.cells, width, height);
            }
            disalloc_bytes(held);
        } else {
            EXPECT_EQ(
                read_greymap_raster(input.file, "in", &input.header, image.cells, width, height)
                    .kind,
                FAULT_NONE);
        }
        const long modulus = layout == 0 ? 251 : 65521;
        bool all_right = true;
        for (long y = 1; y <= height; y++) {
            for (long x = 1; x <= width; x++) {
                all_right &= image.cells[x][y] == ((y - 1) * width + x - 1) % modulus;
            }
        }
        EXPECT_TRUE(all_right);
    }
}

TEST(ReadGreymapRaster, ManyRowsCrossChunksOfWholeRows) {
    const long width = 1000;
    const long height = 2100;  // a chunk holds 1048 whole rows
    std::string text = "P5\n1000 2100\n255\n";
    for (long i = 0; i < width * height; i++) {
        text += static_cast<char>(i % 253);
    }
    read_file_fixture input(text);
    test_image image(width, height, -9.0);
    EXPECT_EQ(read_greymap_raster(input.file, "in", &input.header, image.cells, width, height).kind,
              FAULT_NONE);
    bool all_right = true;
    for (long y = 1; y <= height; y++) {
        for (long x = 1; x <= width; x++) {
            all_right &= image.cells[x][y] == ((y - 1) * width + x - 1) % 253;
        }
    }
    EXPECT_TRUE(all_right);
}

namespace {

// The layouts every sink is checked in: raw bytes, raw words, and plain rasters held as bytes
// (a maximum up to 255) and as words. Each maximum lies below its layout's largest sample, so
// that one above it can be written.
struct raster_layout {
    const char *what;
    const char *name;  // in the names of its tests
    bool plain;
    bool words;  // raw: two bytes a sample; plain: held as two
    long maximum;
};
const raster_layout LAYOUTS[] = {
    {"raw bytes", "RawBytes", false, false, 250},
    {"raw words", "RawWords", false, true, 60000},
    {"plain, held as bytes", "PlainSamplesHeldAsBytes", true, false, 250},
    {"plain, held as words", "PlainSamplesHeldAsWords", true, true, 60000},
};

// The sizes: without pixels, one pixel, one column and one row, and around the pieces and bands
// (piece_walk.h, pixel_transpose.h): 1000 x 1048 is one piece of whole rows and 1000 x 1049 one
// row more; 2100 x 1025 holds a piece of 1024 rows, in two bands, and a piece of one row; a row
// of CHUNK_SAMPLES + 1 is two pieces, the second of one sample, and so is a column as high.
struct raster_size {
    long width;
    long height;
};
constexpr raster_size SIZES[] = {
    {0, 0},
    {0, 5},
    {5, 0},
    {1, 1},
    {1, 3000},
    {3000, 1},
    {1000, 1048},
    {1000, 1049},
    {2100, 1025},
    {CHUNK_SAMPLES + 1, 2},
    {1, CHUNK_SAMPLES + 1},
};

// What is done to the raster: nothing, the file ends early (at a byte of a raw raster, after a
// sample of a plain one), a sample above the maximum, a sample that is not a number (plain).
enum raster_damage { INTACT, ENDS_AT, ABOVE_AT, NOT_A_NUMBER_AT };

// The sample at i of the intact rasters: spread over the whole range, 0 and the maximum among
// them.
long sample_at(long i, long maximum) {
    return static_cast<long>((static_cast<unsigned long>(i) * 2654435761UL >> 5) %
                             static_cast<unsigned long>(maximum + 1));
}

// A greymap of the layout and size, and where each sample's text begins in it, with one more
// place for the end of the raster. Plain samples are separated by every kind of whitespace and
// by comments.
struct intact_greymap {
    std::string text;
    std::vector<std::size_t> starts;
};

intact_greymap make_greymap(const raster_layout &layout, long width, long height) {
    intact_greymap greymap;
    std::string &text = greymap.text;
    text = std::string(layout.plain ? "P2" : "P5") + "\n" + std::to_string(width) + " " +
           std::to_string(height) + "\n" + std::to_string(layout.maximum) + "\n";
    const long samples = width * height;
    greymap.starts.reserve(static_cast<std::size_t>(samples) + 1);
    for (long i = 0; i < samples; i++) {
        greymap.starts.push_back(text.size());
        const long value = sample_at(i, layout.maximum);
        if (layout.plain) {
            text += std::to_string(value);
            const char *separators[] = {" ", "\n", "\t", " # a comment 77\n", "\r\n", "  "};
            text += separators[i % 97 == 0 ? 3 : i % 13 == 0 ? 1 + (i / 13) % 5 : 0];
        } else if (layout.words) {
            text += static_cast<char>(value >> 8);
            text += static_cast<char>(value & 255);
        } else {
            text += static_cast<char>(value);
        }
    }
    greymap.starts.push_back(text.size());
    return greymap;
}

// The greymap damaged at place: a byte for ENDS_AT in a raw raster, otherwise a sample (from 0).
std::string damaged(const intact_greymap &greymap, const raster_layout &layout,
                    raster_damage damage, long place) {
    const std::size_t raster_start = greymap.starts.front();
    if (damage == INTACT) {
        return greymap.text;
    }
    if (damage == ENDS_AT) {
        const std::size_t end = layout.plain ? greymap.starts[static_cast<std::size_t>(place)]
                                             : raster_start + static_cast<std::size_t>(place);
        return greymap.text.substr(0, end);
    }
    const std::size_t start = greymap.starts[static_cast<std::size_t>(place)];
    std::string text = greymap.text;
    if (!layout.plain) {
        const long above = layout.maximum + 1;
        if (layout.words) {
            text[start] = static_cast<char>(above >> 8);
            text[start + 1] = static_cast<char>(above & 255);
        } else {
            text[start] = static_cast<char>(above);
        }
        return text;
    }
    // The number's digits, up to its separator, replaced.
    const std::size_t digits = text.find_first_not_of("0123456789", start) - start;
    return text.replace(start, digits,
                        damage == ABOVE_AT ? std::to_string(layout.maximum + 1) : "x");
}

// The sinks a raster's samples go to.
enum sink_under_test { INTO_MATRIX, COUNTED, HELD };

// Reads a greymap of image's size with one sink into image, filled with -9 first (held
// samples are stored only when the whole raster came), and returns the fault.
fault run_sink(const std::string &text, sink_under_test sink, test_image *image) {
    for (long x = 0; x < image->width + 2; x++) {
        std::fill(image->cells[x], image->cells[x] + image->height + 2, -9.0);
    }
    read_file_fixture input(text);
    if (sink != HELD) {
        return read_greymap_raster(input.file, "in.pgm", &input.header,
                                   sink == INTO_MATRIX ? image->cells : nullptr, image->width,
                                   image->height);
    }
    unsigned char *held;
    bool words;
    const fault f = gather_greymap_raster(input.file, "in.pgm", &input.header, image->width,
                                          image->height, &held, &words);
    if (!failed(f)) {
        store_held_raster(held, words, image->cells, image->width, image->height);
    }
    disalloc_bytes(held);
    return f;
}

// How many cells of image are not what they should be: the layout's samples in the first kept
// pixels in row order, -9 in the other pixels and in the dummy boundary; *first names the first
// of them, column by column.
long wrong_cells(const test_image &image, const raster_layout &layout, long kept,
                 std::string *first) {
    long wrong = 0;
    for (long x = 0; x < image.width + 2; x++) {
        const double *column = image.cells[x];
        for (long y = 0; y < image.height + 2; y++) {
            const bool pixel = x >= 1 && x <= image.width && y >= 1 && y <= image.height;
            const long i = (y - 1) * image.width + x - 1;
            const double want =
                pixel && i < kept ? static_cast<double>(sample_at(i, layout.maximum)) : -9.0;
            if (column[y] != want && wrong++ == 0) {
                *first = "cell " + std::to_string(x) + "," + std::to_string(y) + ": " +
                         std::to_string(column[y]) + " instead of " + std::to_string(want);
            }
        }
    }
    return wrong;
}

// The first sample of the piece that holds sample i (from 0), in row order.
long piece_start(long width, long height, long i) {
    long start = 0;
    for_each_piece(width, height, [&](long x0, long y0, long, long) {
        const long first = (y0 - 1) * width + x0 - 1;
        if (first > i) {
            return false;
        }
        start = first;
        return true;
    });
    return start;
}

// Checks every sink against the others on the same bytes, in one layout: for each size intact
// and damaged at the first sample, at the edges of the first piece and at the last sample, each
// sink gives the same fault with the same facts; the pixels are those of the greymap where it
// is whole, and after a fault the matrix holds the pieces before the one where the fault lies.
// The sizes from SIZES[first] to SIZES[last].
void check_sinks_agree(const raster_layout &layout, std::size_t first, std::size_t last) {
    SCOPED_TRACE(layout.what);
    const long sample_bytes = !layout.plain && layout.words ? 2 : 1;
    for (std::size_t s = first; s <= last; s++) {
        const raster_size &size = SIZES[s];
        const long width = size.width;
        const long height = size.height;
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const long samples = width * height;
        // The samples where a fault is put: the first, the last of the first piece and the
        // first of the second, the last.
        std::vector<long> places;
        if (samples > 0) {
            const long first_piece = largest_piece(width, height);
            for (long place : {0L, first_piece - 1, first_piece, samples - 1}) {
                if (place < samples &&
                    std::find(places.begin(), places.end(), place) == places.end()) {
                    places.push_back(place);
                }
            }
        }
        struct damage_case {
            raster_damage damage;
            long place;
        };
        std::vector<damage_case> cases = {{INTACT, 0}};
        for (long place : places) {
            cases.push_back({ENDS_AT, place * sample_bytes});
            cases.push_back({ABOVE_AT, place});
            if (layout.plain) {
                cases.push_back({NOT_A_NUMBER_AT, place});
            } else if (layout.words) {
                // Within the sample: half of it came.
                cases.push_back({ENDS_AT, place * 2 + 1});
            }
        }
        const intact_greymap greymap = make_greymap(layout, width, height);
        test_image image(width, height, -9.0);
        for (const damage_case &c : cases) {
            SCOPED_TRACE("damage " + std::to_string(c.damage) + " at " + std::to_string(c.place));
            const std::string text = damaged(greymap, layout, c.damage, c.place);
            // The fault and its facts, as faults/fault.h defines them, and the sample it lies at.
            fault expected;
            long fault_sample = samples;
            if (c.damage == ENDS_AT) {
                expected = make_fault(layout.plain ? FAULT_PLAIN_TRUNCATED : FAULT_TRUNCATED);
                expected.count = c.place;
                expected.total = samples * sample_bytes;
                fault_sample = c.place / sample_bytes;
            } else if (c.damage == ABOVE_AT) {
                expected =
                    make_fault(layout.plain ? FAULT_PLAIN_ABOVE_MAXIMUM : FAULT_RAW_ABOVE_MAXIMUM);
                expected.count = c.place + 1;
                expected.total = layout.maximum;
                fault_sample = c.place;
            } else if (c.damage == NOT_A_NUMBER_AT) {
                expected = make_fault(FAULT_PLAIN_NOT_A_NUMBER);
                expected.count = c.place + 1;
                fault_sample = c.place;
            }
            const long stored = failed(expected) ? piece_start(width, height, fault_sample) : 0;
            for (sink_under_test sink : {INTO_MATRIX, COUNTED, HELD}) {
                SCOPED_TRACE(sink == INTO_MATRIX ? "into the matrix"
                             : sink == COUNTED   ? "counted"
                                                 : "held");
                const fault f = run_sink(text, sink, &image);
                EXPECT_EQ(f.kind, expected.kind);
                EXPECT_STREQ(f.name, failed(expected) ? "in.pgm" : nullptr);
                EXPECT_EQ(f.count, expected.count);
                EXPECT_EQ(f.total, expected.total);
                EXPECT_EQ(f.error, 0);
                EXPECT_EQ(f.path, nullptr);
                // Stored: all pixels when the raster is whole (counting stores none), and into
                // the matrix the pieces before a fault.
                const long kept = sink == COUNTED       ? 0
                                  : !failed(expected)   ? samples
                                  : sink == INTO_MATRIX ? stored
                                                        : 0;
                std::string first_wrong;
                EXPECT_EQ(wrong_cells(image, layout, kept, &first_wrong), 0)
                    << first_wrong << ", " << kept << " pixels stored";
            }
        }
    }
}

}  // namespace

// Each layout in two tests, so that none is long: the sizes up to a piece and a row more, and
// the larger ones, across pieces and chunks.
namespace {

constexpr std::size_t FIRST_LARGE_SIZE = 8;
constexpr std::size_t SIZE_COUNT = sizeof SIZES / sizeof SIZES[0];
constexpr std::size_t LAYOUT_COUNT = sizeof LAYOUTS / sizeof LAYOUTS[0];
static_assert(SIZES[FIRST_LARGE_SIZE].width == 2100, "the larger sizes start at 2100 x 1025");

// A test's layout, by its place in LAYOUTS, and whether it takes the larger sizes.
class RasterSinks : public testing::TestWithParam<std::tuple<std::size_t, bool>> {};

// The test's name: the layout's, then its sizes'.
std::string sinks_test_name(const testing::TestParamInfo<RasterSinks::ParamType> &info) {
    return std::string(LAYOUTS[std::get<0>(info.param)].name) +
           (std::get<1>(info.param) ? "AcrossPiecesAndChunks" : "UpToAPieceAndARow");
}

}  // namespace

TEST_P(RasterSinks, AgreeOn) {
    const auto [layout, larger] = GetParam();
    SCOPED_TRACE(sinks_test_name(testing::TestParamInfo<ParamType>(GetParam(), 0)));
    if (larger) {
        check_sinks_agree(LAYOUTS[layout], FIRST_LARGE_SIZE, SIZE_COUNT - 1);
    } else {
        check_sinks_agree(LAYOUTS[layout], 0, FIRST_LARGE_SIZE - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RasterSinks,
                         testing::Combine(testing::Range<std::size_t>(0, LAYOUT_COUNT),
                                          testing::Bool()),
                         sinks_test_name);
