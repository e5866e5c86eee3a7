// libFuzzer harness: arbitrary bytes as an input file, read by the program's own reading
// function twice, as a regular file (whose raster goes into the matrix, or is counted first when
// the file is too short) and through a pipe (whose raster is held as it comes, then stored):
// both give the same fault, or the same image. Whatever reads as an image is thresholded
// (thresholds from the last two bytes), checked against the literal passes, and written to
// memory, where the bytes are checked. Any crash, leak, sanitizer report or mismatch is a
// finding.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "faults/fault_text.h"
#include "greymap/greymap_header.h"
#include "greymap/greymap_write.h"
#include "greymap/read_greymap.h"
#include "reference/reference_thresholding.h"
#include "storage/image_matrix.h"
#include "thresholding/double_thresholding.h"

namespace {

// A byte as a threshold; 255 stands for nan, so that case is reached too.
double threshold_from(uint8_t byte) {
    return byte == 255 ? std::nan("") : byte - 1.5;
}

// The bytes as a regular file in memory, as the program meets a file on disk.
std::FILE *file_of(const uint8_t *data, size_t size) {
    const int descriptor = memfd_create("greymap", 0);
    if (descriptor < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    if (size > 0 && write(descriptor, data, size) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    lseek(descriptor, 0, SEEK_SET);
    return fdopen(descriptor, "rb");
}

// Writes the bytes into a pipe until they are all written or the reading end is closed, and
// closes it.
void feed_pipe(int descriptor, const uint8_t *data, size_t size) {
    size_t at = 0;
    while (at < size) {
        const ssize_t written = write(descriptor, data + at, size - at);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        at += static_cast<size_t>(written);
    }
    close(descriptor);
}

// Whether a pipe can be read with these bytes: before it reads a pipe's raster, the program
// ends the run where a run on an image of the header's size could never be held
// (check_run_room), so
// a pipe is given only headers whose matrix takes at most a gigabyte, which every machine that
// fuzzes can hold. Headers that are refused cost the program nothing.
bool pipe_readable(const uint8_t *data, size_t size) {
    std::FILE *file = file_of(data, size);
    greymap_header header;
    bool readable = read_greymap_header(file, &header).kind != FAULT_NONE ||
                    check_greymap_size(header.width, header.height).kind != FAULT_NONE;
    if (!readable) {
        readable = matrix_fits(header.width + 2, header.height + 2, 1UL << 30);
    }
    release_greymap_header(&header);
    std::fclose(file);
    return readable;
}

// Whether two faults are the same, with the same facts.
bool same_fault(const fault &a, const fault &b) {
    const bool same_name = a.name == nullptr || b.name == nullptr
                               ? a.name == b.name
                               : std::strcmp(a.name, b.name) == 0;
    return a.kind == b.kind && same_name && a.error == b.error && a.count == b.count &&
           a.total == b.total && a.path == b.path && std::strcmp(a.detail, b.detail) == 0;
}

// Reads the bytes through a pipe as read_greymap does, and aborts unless it gives the fault f,
// or the width x height image.
void check_pipe(const uint8_t *data, size_t size, const fault &f, double *const *image, long width,
                long height) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::abort();
    }
    // Bytes that fit into the pipe are all in it, and its writing end closed, before it is
    // read, so that no read waits: a wait would end early at the timer signal of libFuzzer, for
    // the standard library does not read again after an interruption. Longer inputs (beyond
    // the -max_len of run.sh) are fed from a thread as they are read.
    if (size > static_cast<size_t>(fcntl(ends[1], F_GETPIPE_SZ))) {
        fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(std::min<size_t>(size, 1 << 20)));
    }
    std::thread feeder;
    if (size <= static_cast<size_t>(fcntl(ends[1], F_GETPIPE_SZ))) {
        feed_pipe(ends[1], data, size);
    } else {
        feeder = std::thread(feed_pipe, ends[1], data, size);
    }
    std::FILE *file = fdopen(ends[0], "rb");
    double **piped;
    long piped_width;
    long piped_height;
    const fault piped_fault = read_greymap(file, "in", &piped, &piped_width, &piped_height);
    std::fclose(file);
    if (feeder.joinable()) {
        feeder.join();
    }
    if (!same_fault(piped_fault, f)) {
        std::fprintf(stderr, "through a pipe: fault %d (%ld, %ld); from a file: %d (%ld, %ld)\n",
                     piped_fault.kind, piped_fault.count, piped_fault.total, f.kind, f.count,
                     f.total);
        std::abort();
    }
    if (failed(f)) {
        return;
    }
    if (piped_width != width || piped_height != height ||
        (piped == nullptr) != (image == nullptr)) {
        std::abort();
    }
    if (piped == nullptr) {
        return;
    }
    for (long x = 1; x <= width; x++) {
        for (long y = 1; y <= height; y++) {
            if (piped[x][y] != image[x][y]) {
                std::fprintf(stderr, "through a pipe: pixel %ld,%ld another than from a file\n", x,
                             y);
                std::abort();
            }
        }
    }
    disalloc_matrix(piped, width + 2, height + 2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The feeder of a pipe whose reader stopped early gets EPIPE, not the signal.
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::FILE *file = file_of(data, size);
    double **image;
    long width;
    long height;
    const fault f = read_greymap(file, "in", &image, &width, &height);
    std::fclose(file);
    if (pipe_readable(data, size)) {
        check_pipe(data, size, f, image, width, height);
    }
    if (failed(f)) {
        char *report = nullptr;
        size_t length = 0;
        std::FILE *text = open_memstream(&report, &length);
        write_fault(text, f);
        std::fclose(text);
        const bool one_line = length > 0 && std::strchr(report, '\n') == report + length - 1;
        std::free(report);
        if (!one_line) {
            std::abort();  // a report is one line
        }
        return 0;
    }
    if (image == nullptr) {
        return 0;
    }
    double **expected;
    alloc_matrix(&expected, width + 2, height + 2);
    for (long x = 1; x <= width; x++) {
        for (long y = 1; y <= height; y++) {
            expected[x][y] = image[x][y];
        }
    }

    const double t1 = threshold_from(size >= 2 ? data[size - 2] : 0);
    const double t2 = threshold_from(data[size - 1]);
    long passes;
    double_thresholding(image, width, height, t1, t2, &passes);
    const long literal_passes = reference_thresholding(expected, width, height, t1, t2);
    if (passes < 1 || passes > literal_passes) {
        std::abort();
    }
    for (long x = 1; x <= width; x++) {
        for (long y = 1; y <= height; y++) {
            if (image[x][y] != expected[x][y]) {
                std::abort();
            }
        }
    }

    // The written pixels are the result, 0 or 255, in row order after the header.
    char *buffer = nullptr;
    size_t written = 0;
    std::FILE *out = open_memstream(&buffer, &written);
    if (failed(write_greymap(out, image, width, height, "in", t1, t2, "out"))) {
        std::abort();
    }
    std::fclose(out);
    const size_t pixels = static_cast<size_t>(width * height);
    if (written < pixels || std::memcmp(buffer, "P5 \n# double thresholding\n", 26) != 0) {
        std::abort();
    }
    const unsigned char *bytes = reinterpret_cast<unsigned char *>(buffer) + written - pixels;
    for (long y = 1; y <= height; y++) {
        for (long x = 1; x <= width; x++) {
            if (bytes[(y - 1) * width + x - 1] != (expected[x][y] == 255 ? 255 : 0)) {
                std::abort();
            }
        }
    }
    std::free(buffer);
    disalloc_matrix(image, width + 2, height + 2);
    disalloc_matrix(expected, width + 2, height + 2);
    return 0;
}
