#include "greymap/greymap_raster.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "greymap/header_bytes.h"
#include "greymap/pixel_transpose.h"
#include "progress/progress_report.h"
#include "storage/byte_buffer.h"
#include "storage/byte_count.h"
#include "storage/heap_tuning.h"
#include "storage/image_matrix.h"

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

// How a parser hands its samples to a sink, as the layout of the raster gives them.
enum sample_form {
    FORM_BYTES,    // a raw raster's bytes, one a sample
    FORM_WORDS,    // a raw raster's bytes, two a sample, most significant first
    FORM_NUMBERS,  // a plain raster's numbers, one uint16_t a sample
};

long sample_size(sample_form form) {
    return form == FORM_BYTES ? 1 : 2;
}

// Stores the samples of a piece, in form, into its pixels of image.
void store_piece(sample_form form, const unsigned char *samples, double **image,
                 const raster_piece &piece) {
    if (form == FORM_BYTES) {
        store_rows([samples](long i) { return static_cast<double>(samples[i]); }, piece.rows,
                   piece.columns, image, piece.x0, piece.y0);
    } else if (form == FORM_WORDS) {
        store_rows(
            [samples](long i) {
                return static_cast<double>(samples[2 * i] << 8 | samples[2 * i + 1]);
            },
            piece.rows, piece.columns, image, piece.x0, piece.y0);
    } else {
        const uint16_t *numbers = reinterpret_cast<const uint16_t *>(samples);
        store_rows([numbers](long i) { return static_cast<double>(numbers[i]); }, piece.rows,
                   piece.columns, image, piece.x0, piece.y0);
    }
}

// Where a parser's samples go, a run at a time: the parser asks for room, puts samples there in
// the sink's form, and hands over the run when all its samples are whole and checked. A run
// that is not handed over (the raster ended or broke in it) is never stored.
struct raster_sink {
    // Room for up to *n samples (*n > 0); sets *n to how many it holds, at least one.
    unsigned char *(*room)(raster_sink *sink, long *n);
    // Takes the n samples of the last room, n as room gave it.
    void (*take)(raster_sink *sink, long n);
    sample_form form;
    unsigned char *buffer;  // where rooms are given, for the sinks that copy runs out of them
    // Into the matrix: its size, the piece being filled and the samples of it there already.
    double **image;
    long width;
    long height;
    raster_piece piece;
    long filled;
    // Held: the block, whether it holds words, its capacity and the samples in it, in samples,
    // and the samples of the whole raster.
    unsigned char **held;
    bool held_words;
    long capacity;
    long count;
    long total;
};

// Into the matrix: a room is the rest of the piece being filled, and a piece is stored when it
// is whole, as one run of cells for each of its columns.
unsigned char *matrix_room(raster_sink *sink, long *n) {
    *n = std::min(*n, sink->piece.columns * sink->piece.rows - sink->filled);
    return sink->buffer + sink->filled * sample_size(sink->form);
}

void matrix_take(raster_sink *sink, long n) {
    sink->filled += n;
    if (sink->filled == sink->piece.columns * sink->piece.rows) {
        store_piece(sink->form, sink->buffer, sink->image, sink->piece);
        sink->filled = 0;
        next_piece(sink->width, sink->height, &sink->piece);
    }
}

raster_sink matrix_sink(sample_form form, double **image, long width, long height) {
    raster_sink sink = {};
    sink.room = matrix_room;
    sink.take = matrix_take;
    sink.form = form;
    alloc_bytes(&sink.buffer, largest_piece(width, height) * sample_size(form));
    sink.image = image;
    sink.width = width;
    sink.height = height;
    sink.piece = BEFORE_FIRST_PIECE;
    next_piece(width, height, &sink.piece);
    return sink;
}

// Counting only: every room is the same chunk, and what comes there is dropped.
unsigned char *count_room(raster_sink *sink, long *n) {
    *n = std::min(*n, CHUNK_SAMPLES);
    return sink->buffer;
}

void count_take(raster_sink *, long) {}

raster_sink count_sink(sample_form form) {
    raster_sink sink = {};
    sink.room = count_room;
    sink.take = count_take;
    sink.form = form;
    alloc_bytes(&sink.buffer, CHUNK_SAMPLES * sample_size(form));
    return sink;
}

// The capacity, in samples of sample_bytes, of a held raster that holds at least least samples
// and at most total: grown by a megabyte or by a quarter at a time, so that it never takes much
// more than the bytes that came.
long grown_capacity(long capacity, long least, long total, long sample_bytes) {
    const long step = std::max(CHUNK_SAMPLES / sample_bytes, capacity / 4);
    return std::min(total, std::max(least, capacity + step));
}

// Held as the file holds them (raw samples): a room is the block's free end, a megabyte at
// most, and the bytes are read straight into it.
unsigned char *hold_raw_room(raster_sink *sink, long *n) {
    const long sample_bytes = sample_size(sink->form);
    if (sink->count == sink->capacity) {
        sink->capacity = grown_capacity(sink->capacity, sink->count + 1, sink->total, sample_bytes);
        realloc_bytes(sink->held, sink->capacity * sample_bytes);
    }
    *n = std::min({*n, sink->capacity - sink->count, CHUNK_SAMPLES / sample_bytes});
    return *sink->held + sink->count * sample_bytes;
}

void hold_raw_take(raster_sink *sink, long n) {
    sink->count += n;
}

// Held from numbers (plain samples): a room is a chunk of numbers, written into the block as
// one byte each, or two, most significant first.
unsigned char *hold_numbers_room(raster_sink *sink, long *n) {
    *n = std::min(*n, CHUNK_SAMPLES);
    return sink->buffer;
}

void hold_numbers_take(raster_sink *sink, long n) {
    const long held_bytes = sink->held_words ? 2 : 1;
    if (sink->count + n > sink->capacity) {
        sink->capacity = grown_capacity(sink->capacity, sink->count + n, sink->total, held_bytes);
        realloc_bytes(sink->held, sink->capacity * held_bytes);
    }
    const uint16_t *numbers = reinterpret_cast<const uint16_t *>(sink->buffer);
    unsigned char *to = *sink->held + sink->count * held_bytes;
    for (long i = 0; i < n; i++) {
        if (sink->held_words) {
            to[2 * i] = static_cast<unsigned char>(numbers[i] >> 8);
            to[2 * i + 1] = static_cast<unsigned char>(numbers[i] & 255);
        } else {
            to[i] = static_cast<unsigned char>(numbers[i]);
        }
    }
    sink->count += n;
}

raster_sink hold_sink(sample_form form, bool words, unsigned char **held, long total) {
    raster_sink sink = {};
    sink.form = form;
    if (form == FORM_NUMBERS) {
        sink.room = hold_numbers_room;
        sink.take = hold_numbers_take;
        alloc_bytes(&sink.buffer, CHUNK_SAMPLES * sample_size(form));
    } else {
        sink.room = hold_raw_room;
        sink.take = hold_raw_take;
    }
    sink.held = held;
    sink.held_words = words;
    sink.total = total;
    return sink;
}

// Parses a raw raster of total samples, in the sink's form (bytes or words), none of them above
// maximum (-1: not examined), into sink. Returns no fault, FAULT_RAW_ABOVE_MAXIMUM (checked
// before the end: a broken sample among those that came) or FAULT_TRUNCATED.
fault parse_raw(raster_bytes *source, const char *name, long maximum, long total,
                raster_sink *sink) {
    const bool words = sink->form == FORM_WORDS;
    const long sample_bytes = words ? 2 : 1;
    for (long done = 0; done < total;) {
        long n = total - done;
        unsigned char *room = sink->room(sink, &n);
        const long bytes = take_bytes(source, room, n * sample_bytes);
        const long above = first_above(room, bytes / sample_bytes, words, maximum);
        if (above >= 0) {
            return count_fault(FAULT_RAW_ABOVE_MAXIMUM, name, done + above + 1, maximum);
        }
        if (bytes < n * sample_bytes) {
            return count_fault(FAULT_TRUNCATED, name, done * sample_bytes + bytes,
                               total * sample_bytes);
        }
        sink->take(sink, n);
        done += n;
        report_progress(done, total);
    }
    return fault();
}

// The state of reading a plain raster: decimal samples between whitespace and comments.
struct plain_parse {
    raster_bytes *source;
    const char *name;     // the input's name, for its faults
    unsigned char *text;  // a chunk of the raster's text
    long at;
    long end;
    bool ended;       // the file has ended
    bool in_comment;  // from '#' to the line end
    long maximum;
    long total;    // samples of the whole raster
    long samples;  // samples completed so far
};

// Ends the number value as the next sample, into *to. Returns no fault, or
// FAULT_PLAIN_ABOVE_MAXIMUM when it lies above the maximum.
fault end_sample(plain_parse *parse, long value, uint16_t *to) {
    if (value > parse->maximum) {
        return count_fault(FAULT_PLAIN_ABOVE_MAXIMUM, parse->name, parse->samples + 1,
                           parse->maximum);
    }
    *to = static_cast<uint16_t>(value);
    parse->samples++;
    return fault();
}

// Parses the next want samples into samples. Returns no fault, or the plain raster's fault
// with its facts (greymap_raster.h); the count of completed samples is in parse->samples.
fault parse_plain(plain_parse *parse, uint16_t *samples, long want) {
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
                    return count_fault(FAULT_PLAIN_TRUNCATED, parse->name, parse->samples,
                                       parse->total);
                }
                // A number that ends with the file.
                const fault f = end_sample(parse, value, &samples[filled++]);
                if (failed(f)) {
                    return f;
                }
                in_number = false;
                continue;
            }
        }
        const unsigned char c = parse->text[parse->at++];
        if (parse->in_comment) {
            parse->in_comment = c != '\n' && c != '\r';
        } else if (is_digit(c)) {
            // Anything above the largest maximum is above every maximum; keep it there.
            value = std::min(value * 10 + (c - '0'), GREYMAP_LARGEST_MAXIMUM + 1);
            in_number = true;
        } else if (is_whitespace(c) || c == '#') {
            parse->in_comment = c == '#';
            if (in_number) {
                const fault f = end_sample(parse, value, &samples[filled++]);
                if (failed(f)) {
                    return f;
                }
                in_number = false;
                value = 0;
            }
        } else {
            return count_fault(FAULT_PLAIN_NOT_A_NUMBER, parse->name, parse->samples + 1);
        }
    }
    return fault();
}

// Parses a plain raster of total samples, none of them above maximum, into sink as numbers.
// Returns no fault, FAULT_PLAIN_TRUNCATED, FAULT_PLAIN_ABOVE_MAXIMUM or
// FAULT_PLAIN_NOT_A_NUMBER.
fault parse_plain_raster(raster_bytes *source, const char *name, long maximum, long total,
                         raster_sink *sink) {
    unsigned char *text;
    alloc_bytes(&text, CHUNK_SAMPLES);
    plain_parse parse = {source, name, text, 0, 0, false, false, maximum, total, 0};
    fault f;
    while (!failed(f) && parse.samples < total) {
        long n = total - parse.samples;
        uint16_t *room = reinterpret_cast<uint16_t *>(sink->room(sink, &n));
        f = parse_plain(&parse, room, n);
        if (!failed(f)) {
            sink->take(sink, n);
            report_progress(parse.samples, total);
        }
    }
    disalloc_bytes(text);
    return f;
}

// The form in which the parser of the header's layout hands its samples over.
sample_form form_of(const greymap_header *header) {
    switch (header->raster) {
        case RASTER_WORDS:
            return FORM_WORDS;
        case RASTER_PLAIN:
            return FORM_NUMBERS;
        default:
            return FORM_BYTES;
    }
}

// Parses the total samples after the header (its held bytes first, then file) with the parser
// of its layout into sink, and releases the sink's buffer.
fault parse_raster(std::FILE *file, const char *name, const greymap_header *header, long total,
                   raster_sink *sink) {
    raster_bytes source = {file, header->bytes + header->raster_start,
                           header->size - header->raster_start};
    const fault f = header->raster == RASTER_PLAIN
                        ? parse_plain_raster(&source, name, header->maximum, total, sink)
                        : parse_raw(&source, name, header->maximum, total, sink);
    disalloc_bytes(sink->buffer);
    return f;
}

}  // namespace

long first_above(const unsigned char *bytes, long count, bool words, long maximum) {
    if (maximum < 0 || maximum >= (words ? GREYMAP_LARGEST_MAXIMUM : 255)) {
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

fault read_greymap_raster(std::FILE *file, const char *name, const greymap_header *header,
                          double **image, long width, long height) {
    if (width <= 0 || height <= 0) {
        return fault();
    }
    raster_sink sink = image != nullptr ? matrix_sink(form_of(header), image, width, height)
                                        : count_sink(form_of(header));
    return parse_raster(file, name, header, width * height, &sink);
}

bool held_in_words(const greymap_header *header) {
    return header->raster == RASTER_WORDS ||
           (header->raster == RASTER_PLAIN && header->maximum > 255);
}

unsigned long raster_footprint(const greymap_header *header, long width, long height,
                               bool into_matrix) {
    const sample_form form = form_of(header);
    const long samples = into_matrix ? largest_piece(width, height) : CHUNK_SAMPLES;
    const unsigned long text = form == FORM_NUMBERS ? bytes_footprint(CHUNK_SAMPLES) : 0;
    return saturated_sum(bytes_footprint(samples * sample_size(form)), text);
}

unsigned long gathered_footprint(const greymap_header *header, long width, long height) {
    const unsigned long held = bytes_footprint(saturated_product(
        saturated_product(static_cast<unsigned long>(width), static_cast<unsigned long>(height)),
        held_in_words(header) ? 2 : 1));
    const unsigned long buffers = form_of(header) == FORM_NUMBERS
                                      ? bytes_footprint(CHUNK_SAMPLES * sample_size(FORM_NUMBERS)) +
                                            bytes_footprint(CHUNK_SAMPLES)
                                      : 0;
    return saturated_sum(held, buffers);
}

// Storing a piece that ends in row y (from 1) of rows rows at most, the matrix holds at most
// matrix_written_footprint for y rows, and the held bytes all but those before the piece's
// first row, (y - rows) * width samples, of which forget_bytes has handed back all but two
// pages. The matrix's bound grows by 8 bytes a cell, faster than the held bytes shrink, up to
// the whole matrix, and stays there as they shrink on: the peak lies at the least row ending a
// piece where the matrix may be whole, or at the last row (of every bound, the least row where
// it is whole is taken, one row early, which only counts more).
unsigned long held_store_footprint(bool words, long width, long height) {
    const unsigned long sample_bytes = words ? 2 : 1;
    const unsigned long held = bytes_footprint(saturated_product(
        saturated_product(static_cast<unsigned long>(width), static_cast<unsigned long>(height)),
        sample_bytes));
    const long nx = width + 2;
    const long ny = height + 2;
    const unsigned long whole = matrix_footprint(nx, ny, false);
    // The least row from which the matrix may be whole, or the last row.
    long low = 0;
    long high = height;
    while (low < high) {
        const long middle = low + (high - low) / 2;
        if (matrix_written_footprint(nx, ny, middle) >= whole) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    const long piece_rows = std::max(1L, largest_piece(width, height) / width);
    const long before = std::max(0L, high - 1 - piece_rows);
    const unsigned long handed_back = saturated_product(
        saturated_product(static_cast<unsigned long>(before), static_cast<unsigned long>(width)),
        sample_bytes);
    const unsigned long kept =
        handed_back > 2 * PAGE_BYTES ? held - std::min(held, handed_back - 2 * PAGE_BYTES) : held;
    return saturated_sum(matrix_written_footprint(nx, ny, high), kept);
}

fault gather_greymap_raster(std::FILE *file, const char *name, const greymap_header *header,
                            long width, long height, unsigned char **bytes, bool *words) {
    *bytes = nullptr;
    *words = held_in_words(header);
    if (width <= 0 || height <= 0) {
        return fault();
    }
    raster_sink sink = hold_sink(form_of(header), *words, bytes, width * height);
    return parse_raster(file, name, header, width * height, &sink);
}

void store_held_raster(unsigned char *bytes, bool words, double **image, long width, long height) {
    const sample_form form = words ? FORM_WORDS : FORM_BYTES;
    const long sample_bytes = sample_size(form);
    raster_piece piece = BEFORE_FIRST_PIECE;
    while (next_piece(width, height, &piece)) {
        const long start = ((piece.y0 - 1) * width + (piece.x0 - 1)) * sample_bytes;
        // The pieces before are stored: their bytes go back as the matrix's pages come.
        forget_bytes(bytes, 0, start);
        store_piece(form, bytes + start, image, piece);
    }
}
