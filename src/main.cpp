// double-threshold: asks for a raw greymap, two thresholds and an output name, and writes the
// double-thresholded 0/255 image with a header that records the run.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dialogue.h"
#include "double_thresholding.h"
#include "greymap.h"
#include "image_matrix.h"
#include "messages.h"

namespace {

// Opens the named input for reading; ends the run when it cannot be opened or is a directory.
std::FILE *open_input(const char *name) {
    std::FILE *file = std::fopen(name, "rb");
    if (file == nullptr) {
        fail(MSG_CANNOT_OPEN_INPUT, name, std::strerror(errno));
    }
    struct stat status;
    if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        fail(MSG_CANNOT_OPEN_INPUT, name, std::strerror(EISDIR));
    }
    return file;
}

// Reads the named greymap into a new image matrix (none when it has no pixels); ends the run
// on any fault of the file, before anything is allocated for pixels the file does not hold.
void read_input(const char *name, double ***image, long *width, long *height) {
    std::FILE *file = open_input(name);
    const char *fault = read_greymap_header(file, width, height);
    if (fault == nullptr) {
        fault = check_greymap_size(*width, *height);
    }
    if (fault != nullptr) {
        fail(MSG_NOT_A_GREYMAP, name, fault);
    }
    const long needed = *width * *height;
    std::vector<unsigned char> spool;
    const long present = count_pixel_bytes(file, needed, &spool);
    if (present < needed) {
        fail(MSG_TRUNCATED, name, present, needed);
    }
    *image = nullptr;
    if (needed > 0) {
        std::FILE *source = file;
        if (!spool.empty()) {
            source = fmemopen(spool.data(), spool.size(), "rb");
            if (source == nullptr) {
                fail(MSG_CANNOT_OPEN_INPUT, name, std::strerror(errno));
            }
        }
        alloc_matrix(image, *width + 2, *height + 2);
        const long got = read_greymap_pixels(source, *image, *width, *height);
        if (got < needed) {
            fail(MSG_TRUNCATED, name, got, needed);
        }
        if (source != file) {
            std::fclose(source);
        }
    }
    std::fclose(file);
}

// Writes the result to the named file; ends the run when it cannot be created or written.
void write_output(const char *name, double **image, long width, long height, const char *input_name,
                  double t1, double t2) {
    std::FILE *file = std::fopen(name, "wb");
    if (file == nullptr) {
        fail(MSG_CANNOT_WRITE_OUTPUT, name, std::strerror(errno));
    }
    bool written = write_greymap(file, image, width, height, input_name, t1, t2, name);
    int error = errno;
    // Buffered bytes reach the file only at the close, so a full disk may show only there.
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        fail(MSG_CANNOT_WRITE_OUTPUT, name, std::strerror(error));
    }
}

}  // namespace

int main() {
    char input_name[LINE_LENGTH + 1];
    char output_name[LINE_LENGTH + 1];
    double **image;
    long width;
    long height;

    std::fputs("\n", stdout);
    std::fputs(MSG_BANNER, stdout);
    ask(MSG_PROMPT_INPUT, input_name);
    read_input(input_name, &image, &width, &height);
    const double t1 = ask_threshold(MSG_PROMPT_LOWER, MSG_NO_LOWER);
    const double t2 = ask_threshold(MSG_PROMPT_UPPER, MSG_NO_UPPER);
    ask(MSG_PROMPT_OUTPUT, output_name);
    std::fputs("\n", stdout);

    if (image != nullptr) {
        double_thresholding(image, width, height, t1, t2);
    }
    write_output(output_name, image, width, height, input_name, t1, t2);
    std::printf(MSG_SUCCESS, output_name);
    if (image != nullptr) {
        disalloc_matrix(image, width + 2, height + 2);
    }
    return 0;
}
