#include "greymap/greymap_raster.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "faults/fault.h"
#include "greymap/pixel_transpose.h"
#include "storage/byte_buffer.h"

namespace {

// The raster's bytes: first those read with the header, then the file's.
struct raster_bytes {
    std::FILE *file;
    const unsigned char *held;
    long held_left;
};

// Takes up to n bytes into to; returns how many, fewer only at the end of the file (or of the
// held bytes, where there is no file).
long take_bytes(raster_bytes *source, unsigned char *to, long n) {
    const long from_held = std::min(n, source->held_left);
    std::memcpy(to, source->held, static_cast<std::size_t>(from_held));
    source->held += from_held;
    source->held_left -= from_held;
    if (from_held == n || source->file == nullptr) {
        return from_held;
    }
    return from_held +
           static_cast<long>(std::fread(to + from_held, 1, static_cast<std::size_t>(n - from_held),
                                        source->file));
}

// The first of count raw samples (one byte each, or two most significant first) above maximum,
// from 0, or -1 when none is. A maximum of -1 (not examined) or the largest of the layout is
// never exceeded.
long first_above(const unsigned char *bytes, long count, bool words, long maximum) {
    if (maximum < 0 || maximum >= (words ? 65535 : 255)) {
        return -1;
    }
    // The largest sample first, in a loop the compiler vectorises; the place only when needed.
    long largest = 0;
    for (long i = 0; i < count; i++) {
        const long sample = words ? bytes[2 * i] << 8 | bytes[2 * i + 1] : bytes[i];
        largest = std::max(largest, sample);
    }
    if (largest <= maximum) {
        return -1;
    }
    for (long i = 0;; i++) {
        if ((words ? bytes[2 * i] << 8 | bytes[2 * i + 1] : bytes[i]) > maximum) {
            return i;
        }
    }
}

// Reads a raw raster of one or two bytes per sample, none of them above maximum (-1: not
// examined).
raster_reading read_raw(raster_bytes *source, bool words, long maximum, double **image, long width,
                        long height) {
    const long sample_bytes = words ? 2 : 1;
    raster_reading reading = {FAULT_NONE, 0, width * height * sample_bytes, 0};
    unsigned char *chunk;
    alloc_bytes(&chunk, largest_piece(width, height) * sample_bytes);
    for_each_piece(width, height, [&](long x0, long y0, long columns, long rows) {
        const long bytes = take_bytes(source, chunk, columns * rows * sample_bytes);
        const long above = first_above(chunk, bytes / sample_bytes, words, maximum);
        if (above >= 0) {
            reading.fault = FAULT_RAW_ABOVE_MAXIMUM;
            reading.sample = reading.present / sample_bytes + above + 1;
            reading.present += bytes;
            return false;
        }
        reading.present += bytes;
        const bool whole = bytes == columns * rows * sample_bytes;
        // A piece cut short is not stored: the raster is refused, and the matrix with it.
        if (whole && image != nullptr && words) {
            store_rows(
                [chunk](long i) {
                    return static_cast<double>(chunk[2 * i] << 8 | chunk[2 * i + 1]);
                },
                rows, columns, image, x0, y0);
        } else if (whole && image != nullptr) {
            store_rows([chunk](long i) { return static_cast<double>(chunk[i]); }, rows, columns,
                       image, x0, y0);
        }
        return whole;
    });
    disalloc_bytes(chunk);
    if (reading.fault == FAULT_NONE && reading.present < reading.needed) {
        reading.fault = FAULT_TRUNCATED;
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

// Parses the next want samples into samples. Returns FAULT_NONE, or the fault; the
// count of completed samples is in parse->samples.
fault_kind parse_plain(plain_parse *parse, uint16_t *samples, long want) {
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
                    return FAULT_PLAIN_TRUNCATED;
                }
                // A number that ends with the file.
                if (value > parse->maximum) {
                    return FAULT_PLAIN_ABOVE_MAXIMUM;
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
                    return FAULT_PLAIN_ABOVE_MAXIMUM;
                }
                samples[filled++] = static_cast<uint16_t>(value);
                parse->samples++;
                in_number = false;
                value = 0;
            }
        } else {
            return FAULT_PLAIN_NOT_A_NUMBER;
        }
    }
    return FAULT_NONE;
}

// Reads a plain raster.
raster_reading read_plain(raster_bytes *source, long maximum, double **image, long width,
                          long height) {
    raster_reading reading = {FAULT_NONE, 0, width * height, 0};
    unsigned char *text;
    unsigned char *sample_bytes;
    alloc_bytes(&text, CHUNK_SAMPLES);
    alloc_bytes(&sample_bytes, largest_piece(width, height) * 2);
    uint16_t *samples = reinterpret_cast<uint16_t *>(sample_bytes);
    plain_parse parse = {source, text, 0, 0, false, false, maximum, 0};
    for_each_piece(width, height, [&](long x0, long y0, long columns, long rows) {
        reading.fault = parse_plain(&parse, samples, columns * rows);
        if (reading.fault == FAULT_NONE && image != nullptr) {
            store_rows([samples](long i) { return static_cast<double>(samples[i]); }, rows, columns,
                       image, x0, y0);
        }
        return reading.fault == FAULT_NONE;
    });
    disalloc_bytes(text);
    disalloc_bytes(sample_bytes);
    reading.present = parse.samples;
    reading.sample = parse.samples + 1;
    return reading;
}

// The capacity of a held raster that holds at least least bytes and at most needed: grown by a
// quarter at a time, so that it never takes much more than the bytes that came.
long grown_capacity(long capacity, long least, long needed) {
    return std::min(needed, std::max(least, capacity + std::max(CHUNK_SAMPLES, capacity / 4)));
}

// Gathers a raw raster as it is in the file.
raster_reading gather_raw(raster_bytes *source, bool words, long maximum, long width, long height,
                          unsigned char **bytes) {
    const long sample_bytes = words ? 2 : 1;
    raster_reading reading = {FAULT_NONE, 0, width * height * sample_bytes, 0};
    long capacity = 0;
    long checked = 0;  // the bytes whose samples are known to lie within the maximum
    while (reading.present < reading.needed) {
        if (reading.present == capacity) {
            capacity = grown_capacity(capacity, capacity + 1, reading.needed);
            realloc_bytes(bytes, capacity);
        }
        const long want = std::min(capacity - reading.present, CHUNK_SAMPLES);
        const long got = take_bytes(source, *bytes + reading.present, want);
        reading.present += got;
        const long whole = reading.present / sample_bytes * sample_bytes;
        const long above =
            first_above(*bytes + checked, (whole - checked) / sample_bytes, words, maximum);
        if (above >= 0) {
            reading.fault = FAULT_RAW_ABOVE_MAXIMUM;
            reading.sample = checked / sample_bytes + above + 1;
            return reading;
        }
        checked = whole;
        if (got < want) {
            break;
        }
    }
    if (reading.present < reading.needed) {
        reading.fault = FAULT_TRUNCATED;
    }
    return reading;
}

// Gathers a plain raster as one byte a sample, or two, most significant first.
raster_reading gather_plain(raster_bytes *source, bool words, long maximum, long width, long height,
                            unsigned char **bytes) {
    const long sample_bytes = words ? 2 : 1;
    raster_reading reading = {FAULT_NONE, 0, width * height, 0};
    unsigned char *text;
    unsigned char *piece_bytes;
    alloc_bytes(&text, CHUNK_SAMPLES);
    alloc_bytes(&piece_bytes, CHUNK_SAMPLES * 2);
    uint16_t *samples = reinterpret_cast<uint16_t *>(piece_bytes);
    plain_parse parse = {source, text, 0, 0, false, false, maximum, 0};
    long capacity = 0;
    while (reading.fault == FAULT_NONE && parse.samples < reading.needed) {
        const long done = parse.samples;
        const long want = std::min(CHUNK_SAMPLES, reading.needed - done);
        reading.fault = parse_plain(&parse, samples, want);
        if (reading.fault != FAULT_NONE) {
            break;
        }
        if ((done + want) * sample_bytes > capacity) {
            capacity = grown_capacity(capacity, (done + want) * sample_bytes,
                                      reading.needed * sample_bytes);
            realloc_bytes(bytes, capacity);
        }
        unsigned char *to = *bytes + done * sample_bytes;
        for (long i = 0; i < want; i++) {
            if (words) {
                to[2 * i] = static_cast<unsigned char>(samples[i] >> 8);
                to[2 * i + 1] = static_cast<unsigned char>(samples[i] & 255);
            } else {
                to[i] = static_cast<unsigned char>(samples[i]);
            }
        }
    }
    disalloc_bytes(text);
    disalloc_bytes(piece_bytes);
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
        return raster_reading{FAULT_NONE, 0, 0, 0};
    }
    if (header->raster == RASTER_PLAIN) {
        return read_plain(&source, header->maximum, image, width, height);
    }
    return read_raw(&source, header->raster == RASTER_WORDS, header->maximum, image, width, height);
}

raster_reading gather_greymap_raster(std::FILE *file, const greymap_header *header, long width,
                                     long height, unsigned char **bytes, bool *words) {
    raster_bytes source = {file, header->bytes + header->raster_start,
                           header->size - header->raster_start};
    *bytes = nullptr;
    *words =
        header->raster == RASTER_WORDS || (header->raster == RASTER_PLAIN && header->maximum > 255);
    if (width <= 0 || height <= 0) {
        return raster_reading{FAULT_NONE, 0, 0, 0};
    }
    if (header->raster == RASTER_PLAIN) {
        return gather_plain(&source, *words, header->maximum, width, height, bytes);
    }
    return gather_raw(&source, *words, header->maximum, width, height, bytes);
}

void store_held_raster(unsigned char *bytes, bool words, double **image, long width, long height) {
    const long sample_bytes = words ? 2 : 1;
    for_each_piece(width, height, [&](long x0, long y0, long columns, long rows) {
        const long start = ((y0 - 1) * width + (x0 - 1)) * sample_bytes;
        const unsigned char *piece = bytes + start;
        // The pieces before are stored: their bytes go back as the matrix's pages come.
        forget_bytes(bytes, 0, start);
        if (words) {
            store_rows(
                [piece](long i) {
                    return static_cast<double>(piece[2 * i] << 8 | piece[2 * i + 1]);
                },
                rows, columns, image, x0, y0);
        } else {
            store_rows([piece](long i) { return static_cast<double>(piece[i]); }, rows, columns,
                       image, x0, y0);
        }
        return true;
    });
}
