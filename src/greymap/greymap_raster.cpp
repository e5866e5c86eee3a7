#include "greymap/greymap_raster.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "storage/byte_buffer.h"
#include "faults/messages.h"
#include "greymap/pixel_transpose.h"

namespace {

// The raster's bytes: first those read with the header, then the file's.
struct raster_bytes {
    std::FILE *file;
    const unsigned char *held;
    long held_left;
};

// Takes up to n bytes into to; returns how many, fewer only at the end of the file.
long take_bytes(raster_bytes *source, unsigned char *to, long n) {
    const long from_held = std::min(n, source->held_left);
    std::memcpy(to, source->held, static_cast<std::size_t>(from_held));
    source->held += from_held;
    source->held_left -= from_held;
    if (from_held == n) {
        return n;
    }
    return from_held +
           static_cast<long>(std::fread(to + from_held, 1, static_cast<std::size_t>(n - from_held),
                                        source->file));
}

// Stores a piece of columns x rows samples at (x0, y0), sample(i) the i-th in row order; samples
// from got on are stored as -1.
template <typename Sample>
void store_piece(double **image, long x0, long y0, long columns, long rows, long got,
                 Sample sample) {
    if (got >= columns * rows) {
        store_rows(sample, rows, columns, image, x0, y0);
        return;
    }
    // The end of a short file: rare, and refused, so plainly.
    for (long c = 0; c < columns; c++) {
        double *column = image[x0 + c] + y0;
        for (long r = 0; r < rows; r++) {
            const long at = r * columns + c;
            column[r] = at < got ? sample(at) : -1.0;
        }
    }
}

// Reads a raw raster of one or two bytes per sample.
raster_reading read_raw(raster_bytes *source, bool words, double **image, long width, long height) {
    const long sample_bytes = words ? 2 : 1;
    raster_reading reading = {nullptr, 0, width * height * sample_bytes, 0};
    unsigned char *chunk;
    alloc_bytes(&chunk, largest_piece(width, height) * sample_bytes);
    for_each_piece(width, height, [&](long x0, long y0, long columns, long rows) {
        const long bytes = take_bytes(source, chunk, columns * rows * sample_bytes);
        reading.present += bytes;
        if (image != nullptr && words) {
            store_piece(image, x0, y0, columns, rows, bytes / 2, [chunk](long i) {
                return static_cast<double>(chunk[2 * i] << 8 | chunk[2 * i + 1]);
            });
        } else if (image != nullptr) {
            store_piece(image, x0, y0, columns, rows, bytes,
                        [chunk](long i) { return static_cast<double>(chunk[i]); });
        }
        return bytes == columns * rows * sample_bytes;
    });
    disalloc_bytes(chunk);
    if (reading.present < reading.needed) {
        reading.fault = MSG_TRUNCATED;
    }
    return reading;
}

// The state of reading a plain raster: decimal samples between whitespace and comments.
struct plain_parse {
    raster_bytes *source;
    unsigned char *text;  // a chunk of the raster's text
    long at;
    long end;
    bool ended;       // the file has ended
    bool in_comment;  // from '#' to the line end
    long maximum;
    long samples;  // samples completed so far
};

// Parses the next want samples into samples. Returns nullptr, or the fault's format; the
// count of completed samples is in parse->samples.
const char *parse_plain(plain_parse *parse, uint16_t *samples, long want) {
    long filled = 0;
    long value = 0;
    bool in_number = false;
    while (filled < want) {
        if (parse->at == parse->end) {
            parse->at = 0;
            parse->end = parse->ended ? 0 : take_bytes(parse->source, parse->text, CHUNK_SAMPLES);
            if (parse->end < CHUNK_SAMPLES) {
                parse->ended = true;
            }
            if (parse->end == 0) {
                if (!in_number) {
                    return MSG_PLAIN_TRUNCATED;
                }
                // A number that ends with the file.
                if (value > parse->maximum) {
                    return MSG_PLAIN_ABOVE_MAXIMUM;
                }
                samples[filled++] = static_cast<uint16_t>(value);
                parse->samples++;
                in_number = false;
                continue;
            }
        }
        const unsigned char c = parse->text[parse->at++];
        if (parse->in_comment) {
            parse->in_comment = c != '\n' && c != '\r';
        } else if (c >= '0' && c <= '9') {
            // Anything above 65536 is above every maximum; keep it there.
            value = std::min(value * 10 + (c - '0'), 65536L);
            in_number = true;
        } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f' ||
                   c == '#') {
            parse->in_comment = c == '#';
            if (in_number) {
                if (value > parse->maximum) {
                    return MSG_PLAIN_ABOVE_MAXIMUM;
                }
                samples[filled++] = static_cast<uint16_t>(value);
                parse->samples++;
                in_number = false;
                value = 0;
            }
        } else {
            return MSG_PLAIN_NOT_A_NUMBER;
        }
    }
    return nullptr;
}

// Reads a plain raster.
raster_reading read_plain(raster_bytes *source, long maximum, double **image, long width,
                          long height) {
    raster_reading reading = {nullptr, 0, width * height, 0};
    unsigned char *text;
    unsigned char *sample_bytes;
    alloc_bytes(&text, CHUNK_SAMPLES);
    alloc_bytes(&sample_bytes, largest_piece(width, height) * 2);
    uint16_t *samples = reinterpret_cast<uint16_t *>(sample_bytes);
    plain_parse parse = {source, text, 0, 0, false, false, maximum, 0};
    for_each_piece(width, height, [&](long x0, long y0, long columns, long rows) {
        reading.fault = parse_plain(&parse, samples, columns * rows);
        if (reading.fault == nullptr && image != nullptr) {
            store_piece(image, x0, y0, columns, rows, columns * rows,
                        [samples](long i) { return static_cast<double>(samples[i]); });
        }
        return reading.fault == nullptr;
    });
    disalloc_bytes(text);
    disalloc_bytes(sample_bytes);
    reading.present = parse.samples;
    reading.sample = parse.samples + 1;
    return reading;
}

}  // namespace

long least_raster_bytes(const greymap_header *header, long width, long height) {
    const long samples = width * height;
    switch (header->raster) {
        case RASTER_WORDS:
            return 2 * samples;
        case RASTER_PLAIN:
            return samples > 0 ? 2 * samples - 1 : 0;
        default:
            return samples;
    }
}

raster_reading read_greymap_raster(std::FILE *file, const greymap_header *header, double **image,
                                   long width, long height) {
    raster_bytes source = {file, header->bytes + header->raster_start,
                           header->size - header->raster_start};
    if (width <= 0 || height <= 0) {
        return raster_reading{nullptr, 0, 0, 0};
    }
    if (header->raster == RASTER_PLAIN) {
        return read_plain(&source, header->maximum, image, width, height);
    }
    return read_raw(&source, header->raster == RASTER_WORDS, image, width, height);
}
