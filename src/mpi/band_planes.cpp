#include "mpi/band_planes.h"

#include <algorithm>
#include <cstring>

#include "parallel/split_range.h"
#include "storage/byte_buffer.h"
#include "thresholding/class_rule.h"
#include "thresholding/plane_layout.h"

namespace {

// The class of sample x of a row of samples, one byte each or two most significant first.
inline unsigned sample_class(const unsigned char *classes, const unsigned char *row, bool words,
                             long x) {
    return words ? classes[row[2 * x] << 8 | row[2 * x + 1]] : classes[row[x]];
}

// The word of a plane, laid by columns, that holds held row y of column x.
uint64_t *column_word(const band_planes &band, uint64_t *plane, long x, long y) {
    return plane_word(band.planes, plane, x, (y - band.held_first) / WORD_BITS);
}

// The single bit of held row y within its word, on planes laid by columns.
uint64_t column_bit(const band_planes &band, long y) {
    return SINGLE_BITS.bit[(y - band.held_first) % WORD_BITS];
}

// The first word of held row y on planes laid across, where the row is a plane column: word
// x / 64 of it holds column x in bit x % 64, as a row's bits travel between the ranks.
uint64_t *across_row(const band_planes &band, uint64_t *plane, long y) {
    return plane_word(band.planes, plane, y - band.held_first, 0);
}

// The next word of the same plane column after word.
inline uint64_t *next_word(const band_planes &band, uint64_t *word, long i) {
    return word + i * band.planes.word_step;
}

// The columns of a band that classify_columns takes at a time: their words of a word row stay in
// the first cache while the rows of the word are read across them. A multiple of 8.
constexpr long CLASSIFY_COLUMNS = 256;

// The least sample of each class, from the class table (the classes rise with the sample, nan
// thresholds aside, which every sample lies above); 256 for none.
void least_of_classes(const unsigned char *classes, unsigned *candidate, unsigned *seed) {
    *candidate = 256;
    *seed = 256;
    for (unsigned v = 256; v-- > 0;) {
        *candidate = (classes[v] & 1) != 0 ? v : *candidate;
        *seed = (classes[v] & 2) != 0 ? v : *seed;
    }
}

// Sets at[k] to 1 where samples[k] is at least least (256: never), else 0, for k below count.
// Comparisons of bytes into bytes, which compilers vectorise.
inline void mark_at_least(const unsigned char *samples, long count, unsigned least,
                          unsigned char *at) {
    const unsigned char none = least > 255 ? 0 : 1;
    const unsigned char low = least > 255 ? 0 : static_cast<unsigned char>(least);
    for (long k = 0; k < count; k++) {
        at[k] = static_cast<unsigned char>((samples[k] >= low) & none);
    }
}

// The eight marks (0 or 1) from at as the bytes of one word, mark j in byte j from the lowest:
// one load where the machine stores words lowest byte first, as compilers do not always merge
// the bytes' loads into one.
inline uint64_t eight_marks(const unsigned char *at) {
    uint64_t word = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&word, at, sizeof word);
#else
    for (int j = 0; j < 8; j++) {
        word |= static_cast<uint64_t>(at[j]) << (8 * j);
    }
#endif
    return word;
}

// Transposes the 8 x 8 bytes of a[0..7] (byte j of a[g], from the lowest, is element g, j) in
// place, by three rounds of swapping blocks: halves, quarters, then single bytes.
inline void transpose_bytes(uint64_t a[8]) {
    for (int g = 0; g < 4; g++) {
        const uint64_t t = ((a[g] >> 32) ^ a[g + 4]) & 0x00000000ffffffffULL;
        a[g + 4] ^= t;
        a[g] ^= t << 32;
    }
    for (int g : {0, 1, 4, 5}) {
        const uint64_t t = ((a[g] >> 16) ^ a[g + 2]) & 0x0000ffff0000ffffULL;
        a[g + 2] ^= t;
        a[g] ^= t << 16;
    }
    for (int g : {0, 2, 4, 6}) {
        const uint64_t t = ((a[g] >> 8) ^ a[g + 1]) & 0x00ff00ff00ff00ffULL;
        a[g + 1] ^= t;
        a[g] ^= t << 8;
    }
}

// Classifies the columns begin to end - 1 of the held rows of one-byte samples into planes laid
// by columns. For a word row (64 rows) and a piece of its columns: each row's samples are marked
// as bytes, and the marks of eight rows and eight columns gathered by shifts into one word, byte
// j holding the eight rows' bits of column j. The eight such words of the word row's eight
// groups of rows, transposed as bytes, are the eight columns' words of the plane.
void classify_byte_columns(band_planes *band, const unsigned char *bytes,
                           const unsigned char *classes, long begin, long end) {
    const bit_planes &p = band->planes;
    const long rows = band->held_end - band->held_first;
    const long row_bytes = band->width;
    unsigned least_candidate;
    unsigned least_seed;
    least_of_classes(classes, &least_candidate, &least_seed);
    constexpr long OCTETS = CLASSIFY_COLUMNS / 8;
    for (long i = 0; i * WORD_BITS < rows; i++) {
        const long last = std::min(WORD_BITS, rows - i * WORD_BITS);
        for (long from = begin; from < end; from += CLASSIFY_COLUMNS) {
            const long count = std::min(CLASSIFY_COLUMNS, end - from);
            const long octets = (count + 7) / 8;
            uint64_t candidates[OCTETS][8] = {};  // by octet of columns, then group of rows
            uint64_t seeds[OCTETS][8] = {};
            for (long r = 0; r < last; r++) {
                const unsigned char *samples = bytes + (i * WORD_BITS + r) * row_bytes + from;
                unsigned char marked_candidates[CLASSIFY_COLUMNS] = {};
                unsigned char marked_seeds[CLASSIFY_COLUMNS] = {};
                mark_at_least(samples, count, least_candidate, marked_candidates);
                mark_at_least(samples, count, least_seed, marked_seeds);
                const long g = r / 8;
                const int shift = static_cast<int>(r % 8);
                for (long o = 0; o < octets; o++) {
                    candidates[o][g] |= eight_marks(marked_candidates + 8 * o) << shift;
                    seeds[o][g] |= eight_marks(marked_seeds + 8 * o) << shift;
                }
            }
            for (long o = 0; o < octets; o++) {
                transpose_bytes(candidates[o]);
                transpose_bytes(seeds[o]);
                for (long j = 0; j < 8 && 8 * o + j < count; j++) {
                    const long x = from + 8 * o + j;
                    *plane_word(p, p.candidates, x, i) = candidates[o][j];
                    *plane_word(p, p.result, x, i) = seeds[o][j];
                    *plane_word(p, p.previous, x, i) = seeds[o][j];
                }
            }
        }
    }
}

// Classifies the columns begin to end - 1 of the held rows of two-byte samples into planes laid
// by columns, through the class table: for a word row (64 rows) and a piece of its columns, the
// bits are gathered row by row in words of the stack, then stored once into the three planes.
void classify_word_columns(band_planes *band, const unsigned char *bytes,
                           const unsigned char *classes, long begin, long end) {
    const bit_planes &p = band->planes;
    const long rows = band->held_end - band->held_first;
    const long row_bytes = band->width * 2;
    for (long i = 0; i * WORD_BITS < rows; i++) {
        for (long from = begin; from < end; from += CLASSIFY_COLUMNS) {
            const long count = std::min(CLASSIFY_COLUMNS, end - from);
            uint64_t candidates[CLASSIFY_COLUMNS] = {};
            uint64_t seeds[CLASSIFY_COLUMNS] = {};
            const long last = std::min(WORD_BITS, rows - i * WORD_BITS);
            for (long r = 0; r < last; r++) {
                const uint64_t bit = SINGLE_BITS.bit[r];
                const unsigned char *row = bytes + (i * WORD_BITS + r) * row_bytes;
                for (long k = 0; k < count; k++) {
                    const unsigned c = sample_class(classes, row, true, from + k);
                    candidates[k] |= bit & (0 - static_cast<uint64_t>(c & 1));
                    seeds[k] |= bit & (0 - static_cast<uint64_t>(c >> 1));
                }
            }
            for (long k = 0; k < count; k++) {
                *plane_word(p, p.candidates, from + k, i) = candidates[k];
                *plane_word(p, p.result, from + k, i) = seeds[k];
                *plane_word(p, p.previous, from + k, i) = seeds[k];
            }
        }
    }
}

// The 64 marks (0 or 1) from at packed into one word, mark b in bit b: each eight of them by
// one multiplication, which moves every byte's low bit into the top byte.
inline uint64_t packed_marks(const unsigned char *at) {
    uint64_t word = 0;
    for (int o = 0; o < 8; o++) {
        word |= (eight_marks(at + 8 * o) * 0x0102040810204080ULL >> 56) << (8 * o);
    }
    return word;
}

// Classifies the held rows from begin to end - 1 (from held_first) into planes laid across.
void classify_rows(band_planes *band, const unsigned char *bytes, bool words,
                   const unsigned char *classes, long begin, long end) {
    const bit_planes &p = band->planes;
    const long row_bytes = band->width * (words ? 2 : 1);
    unsigned least_candidate;
    unsigned least_seed;
    least_of_classes(classes, &least_candidate, &least_seed);
    for (long r = begin; r < end; r++) {
        const long y = band->held_first + r;
        uint64_t *candidates = across_row(*band, p.candidates, y);
        uint64_t *seeds = across_row(*band, p.result, y);
        uint64_t *previous = across_row(*band, p.previous, y);
        const unsigned char *row = bytes + r * row_bytes;
        for (long w = 0; w * WORD_BITS < band->width; w++) {
            uint64_t candidate = 0;
            uint64_t seed = 0;
            const long last = std::min(WORD_BITS, band->width - w * WORD_BITS);
            if (!words) {
                unsigned char marked_candidates[WORD_BITS] = {};
                unsigned char marked_seeds[WORD_BITS] = {};
                mark_at_least(row + w * WORD_BITS, last, least_candidate, marked_candidates);
                mark_at_least(row + w * WORD_BITS, last, least_seed, marked_seeds);
                candidate = packed_marks(marked_candidates);
                seed = packed_marks(marked_seeds);
            } else {
                for (long b = 0; b < last; b++) {
                    const unsigned c = sample_class(classes, row, true, w * WORD_BITS + b);
                    candidate |= SINGLE_BITS.bit[b] & (0 - static_cast<uint64_t>(c & 1));
                    seed |= SINGLE_BITS.bit[b] & (0 - static_cast<uint64_t>(c >> 1));
                }
            }
            *next_word(*band, candidates, w) = candidate;
            *next_word(*band, seeds, w) = seed;
            *next_word(*band, previous, w) = seed;
        }
    }
}

// The class of every sample value (class_table), for the thresholds of the run.
unsigned char sample_classes[65536];

// Classifies the image columns begin to end - 1 of band, laid by columns, from its held rows'
// samples in bytes (two bytes a sample where words is set), by sample_classes.
void classify_columns(band_planes *band, const unsigned char *bytes, bool words, long begin,
                      long end) {
    if (words) {
        classify_word_columns(band, bytes, sample_classes, begin, end);
    } else {
        classify_byte_columns(band, bytes, sample_classes, begin, end);
    }
}

}  // namespace

void plan_band(band_planes *band, long width, long height, long first, long end) {
    band->width = width;
    band->height = height;
    band->first = first;
    band->end = end;
    band->held_first = first > 0 ? first - 1 : 0;
    band->held_end = end < height ? end + 1 : height;
    if (first >= end) {
        band->held_first = band->held_end = first;
    }
    band->planes = bit_planes();
}

long band_plane_bytes(const band_planes &band) {
    const long rows = band.held_end - band.held_first;
    if (rows <= 0 || band.width <= 0) {
        return 0;
    }
    bit_planes planes;
    plan_bit_planes(&planes, band.width, rows, shape_lies_across(band.width, rows));
    return 3 * plane_size(planes) * static_cast<long>(sizeof(uint64_t));
}

long band_part_count(const band_planes &band, long threads) {
    const long by_rows = (band.end - band.first) / LEAST_PART_ROWS;
    return std::max(1L, std::min({threads, by_rows, MOST_BAND_PARTS}));
}

void split_band(const band_planes &band, long count, band_parts *parts) {
    const long rows = band.end - band.first;
    parts->count = std::max(1L, std::min({count, rows, MOST_BAND_PARTS}));
    for (long i = 0; i < parts->count; i++) {
        // As even as the rows go, the longer parts first, as the ranks' bands.
        const long first =
            band.first + i * (rows / parts->count) + std::min(i, rows % parts->count);
        const long end = first + rows / parts->count + (i < rows % parts->count ? 1 : 0);
        plan_band(&parts->part[i], band.width, band.height, first, end);
    }
}

long parts_plane_bytes(const band_parts &parts) {
    long bytes = 0;
    for (long i = 0; i < parts.count; i++) {
        bytes += band_plane_bytes(parts.part[i]);
    }
    return bytes;
}

void classify_parts(band_parts *parts, const band_planes &band, const unsigned char *bytes,
                    bool words, double t1, double t2) {
    const long row_bytes = band.width * (words ? 2 : 1);
    bool by_columns = band.width > 0;
    for (long i = 0; i < parts->count; i++) {
        const long rows = parts->part[i].held_end - parts->part[i].held_first;
        by_columns = by_columns && rows > 0 && !shape_lies_across(band.width, rows);
    }
    if (parts->count == 1 || !by_columns) {
        for (long i = 0; i < parts->count; i++) {
            band_planes *part = &parts->part[i];
            classify_band(part, bytes + (part->held_first - band.held_first) * row_bytes, words, t1,
                          t2);
        }
        return;
    }
    // Planes by columns for every part, classified in one step: each thread takes the same
    // columns of every part.
    for (long i = 0; i < parts->count; i++) {
        band_planes *part = &parts->part[i];
        alloc_bit_planes(&part->planes, band.width, part->held_end - part->held_first, false);
    }
    class_table(sample_classes, words ? 65536 : 256, t1, t2);
    split_range(band.width, 8, [&](long begin, long end) {
        for (long i = 0; i < parts->count; i++) {
            band_planes *part = &parts->part[i];
            classify_columns(part, bytes + (part->held_first - band.held_first) * row_bytes, words,
                             begin, end);
        }
    });
}

namespace {

// Calls take(part, y, rows, bytes) for the rows of each part among the rows rows from image row
// y, bytes where they go.
template <typename Take>
void take_parts_rows(const band_parts &parts, long y, long rows, unsigned char *bytes, Take take) {
    for (long i = 0; i < parts.count && rows > 0; i++) {
        const band_planes &part = parts.part[i];
        if (y >= part.end) {
            continue;
        }
        const long now = std::min(rows, part.end - y);
        take(part, y, now, bytes);
        bytes += now * part.width;
        y += now;
        rows -= now;
    }
}

}  // namespace

void parts_result_bytes(const band_parts &parts, long y, long rows, unsigned char *bytes) {
    take_parts_rows(parts, y, rows, bytes, result_bytes);
}

void parts_result_rows(const band_parts &parts, long y, long rows, unsigned char *bytes) {
    take_parts_rows(parts, y, rows, bytes, result_rows);
}

void release_parts(band_parts *parts) {
    for (long i = 0; i < parts->count; i++) {
        release_band(&parts->part[i]);
    }
}

namespace {

// Copies the candidates and the result of the held rows from to to - 1 of part into whole, both
// laid by columns, a run of rows within one word of each at a time.
void copy_column_rows(const band_planes &part, long from, long to, band_planes *whole) {
    const bit_planes &p = part.planes;
    const bit_planes &w = whole->planes;
    for (long y = from; y < to;) {
        const long in_part = y - part.held_first;
        const long in_whole = y - whole->held_first;
        const int part_shift = static_cast<int>(in_part % WORD_BITS);
        const int whole_shift = static_cast<int>(in_whole % WORD_BITS);
        const long run = std::min({to - y, WORD_BITS - part_shift, WORD_BITS - whole_shift});
        const uint64_t mask = run == WORD_BITS ? ~uint64_t{0} : (uint64_t{1} << run) - 1;
        const uint64_t kept = ~(mask << whole_shift);
        for (const auto plane : {&bit_planes::candidates, &bit_planes::result}) {
            const uint64_t *from_word = plane_word(p, p.*plane, 0, in_part / WORD_BITS);
            uint64_t *to_word = plane_word(w, w.*plane, 0, in_whole / WORD_BITS);
            for (long x = 0; x < part.width; x++) {
                to_word[x] =
                    (to_word[x] & kept) | ((from_word[x] >> part_shift & mask) << whole_shift);
            }
        }
        y += run;
    }
}

// Copies the candidates and the result of the held rows from to to - 1 of part into whole, both
// laid across: the rows are plane columns side by side in each word row.
void copy_across_rows(const band_planes &part, long from, long to, band_planes *whole) {
    const bit_planes &p = part.planes;
    const bit_planes &w = whole->planes;
    for (const auto plane : {&bit_planes::candidates, &bit_planes::result}) {
        for (long word = 0; word < p.words; word++) {
            std::memcpy(plane_word(w, w.*plane, from - whole->held_first, word),
                        plane_word(p, p.*plane, from - part.held_first, word),
                        static_cast<std::size_t>(to - from) * sizeof(uint64_t));
        }
    }
}

}  // namespace

bool join_parts(band_parts *parts) {
    const long count = parts->count;
    if (count < 2) {
        return false;
    }
    const bool across = parts->part[0].planes.across;
    for (long i = 0; i < count; i++) {
        if (parts->part[i].planes.candidates == nullptr || parts->part[i].planes.across != across) {
            return false;
        }
    }
    const band_planes &first = parts->part[0];
    band_planes whole;
    plan_band(&whole, first.width, first.height, first.first, parts->part[count - 1].end);
    alloc_bit_planes(&whole.planes, whole.width, whole.held_end - whole.held_first, across);
    for (long i = 0; i < count; i++) {
        const band_planes &part = parts->part[i];
        const long from = i == 0 ? part.held_first : part.first;
        const long to = i == count - 1 ? part.held_end : part.end;
        if (across) {
            copy_across_rows(part, from, to, &whole);
        } else {
            copy_column_rows(part, from, to, &whole);
        }
    }
    release_parts(parts);
    parts->count = 1;
    parts->part[0] = whole;
    return true;
}

fault take_band_memory(const band_planes &band, const band_parts &parts, int sample_bytes,
                       unsigned char **bytes) {
    if (!try_alloc_bytes(bytes, held_bytes(band, sample_bytes) + 1)) {
        *bytes = nullptr;
        return make_fault(FAULT_VECTOR_MEMORY);
    }
    unsigned char *planes = nullptr;
    const long need = parts_plane_bytes(parts);
    if (need > 0 && !try_alloc_bytes(&planes, need)) {
        disalloc_bytes(*bytes);
        *bytes = nullptr;
        return make_fault(FAULT_MATRIX_MEMORY);
    }
    disalloc_bytes(planes);
    return fault();
}

void classify_band(band_planes *band, const unsigned char *bytes, bool words, double t1,
                   double t2) {
    const long rows = band->held_end - band->held_first;
    if (rows <= 0 || band->width <= 0) {
        return;
    }
    alloc_bit_planes(&band->planes, band->width, rows, shape_lies_across(band->width, rows));
    class_table(sample_classes, words ? 65536 : 256, t1, t2);
    // The parts write words of their own: plane columns on planes laid by columns, rows (which
    // are plane columns) on planes laid across; a part's border on a whole cache line of them.
    if (band->planes.across) {
        split_range(rows, 8, [&](long begin, long end) {
            classify_rows(band, bytes, words, sample_classes, begin, end);
        });
        return;
    }
    split_range(band->width, 8,
                [&](long begin, long end) { classify_columns(band, bytes, words, begin, end); });
}

void lay_band_across(band_planes *band) {
    if (band->planes.candidates == nullptr || band->planes.across) {
        return;
    }
    bit_planes laid;
    alloc_bit_planes(&laid, band->planes.width, band->planes.height, true);
    lay_planes_across(band->planes, &laid);
    disalloc_bit_planes(&band->planes);
    band->planes = laid;
}

void release_band(band_planes *band) {
    if (band->planes.candidates != nullptr) {
        disalloc_bit_planes(&band->planes);
        band->planes = bit_planes();
    }
}

void take_row_result(const band_planes &band, long y, uint64_t *bits) {
    const long words = row_words(band.width);
    if (band.planes.across) {
        uint64_t *result = across_row(band, band.planes.result, y);
        for (long w = 0; w < words; w++) {
            bits[w] = *next_word(band, result, w);
        }
        return;
    }
    std::fill(bits, bits + words, uint64_t{0});
    const uint64_t *result = column_word(band, band.planes.result, 0, y);
    const int shift = static_cast<int>((y - band.held_first) % WORD_BITS);
    for (long x = 0; x < band.width; x++) {
        bits[x / WORD_BITS] |= (result[x] >> shift & 1) << (x % WORD_BITS);
    }
}

bool add_row_result(band_planes *band, long y, const uint64_t *bits, uint64_t *raised) {
    const long words = row_words(band->width);
    bool added = false;
    if (band->planes.across) {
        uint64_t *result = across_row(*band, band->planes.result, y);
        uint64_t *candidates = across_row(*band, band->planes.candidates, y);
        for (long w = 0; w < words; w++) {
            uint64_t *word = next_word(*band, result, w);
            raised[w] = bits[w] & *next_word(*band, candidates, w) & ~*word;
            *word |= raised[w];
            added |= raised[w] != 0;
        }
        return added;
    }
    std::fill(raised, raised + words, uint64_t{0});
    const uint64_t bit = column_bit(*band, y);
    uint64_t *result = column_word(*band, band->planes.result, 0, y);
    const uint64_t *candidates = column_word(*band, band->planes.candidates, 0, y);
    for (long x = 0; x < band->width; x++) {
        if ((bits[x / WORD_BITS] >> (x % WORD_BITS) & 1) != 0 && (candidates[x] & bit) != 0 &&
            (result[x] & bit) == 0) {
            result[x] |= bit;
            raised[x / WORD_BITS] |= uint64_t{1} << (x % WORD_BITS);
            added = true;
        }
    }
    return added;
}

void result_rows(const band_planes &band, long y, long rows, unsigned char *bytes) {
    for (long r = 0; r < rows; r++) {
        unsigned char *row = bytes + r * band.width;
        if (band.planes.across) {
            uint64_t *result = across_row(band, band.planes.result, y + r);
            for (long x = 0; x < band.width; x++) {
                const uint64_t word = *next_word(band, result, x / WORD_BITS);
                row[x] = static_cast<unsigned char>((word >> (x % WORD_BITS) & 1) * 255);
            }
            continue;
        }
        const uint64_t *result = column_word(band, band.planes.result, 0, y + r);
        const int shift = static_cast<int>((y + r - band.held_first) % WORD_BITS);
        for (long x = 0; x < band.width; x++) {
            row[x] = static_cast<unsigned char>((result[x] >> shift & 1) * 255);
        }
    }
}

void result_bytes(const band_planes &band, long y, long rows, unsigned char *bytes) {
    split_range(rows, 1, [&](long begin, long end) {
        result_rows(band, y + begin, end - begin, bytes + begin * band.width);
    });
}
