// Writes the sample greymap examples/sample.pgm: a noisy background, faint curved ridges and a
// few bright spots, so that double thresholding keeps the ridges that touch a bright spot and
// drops the others. Deterministic: the same bytes on every machine.
// Usage: make-sample [FILE]   (default sample.pgm)
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 200;

unsigned int next_random(unsigned int *state) {
    *state = *state * 1103515245u + 12345u;
    return (*state >> 16) & 0x7fff;
}

// Raises the pixels within radius of (cx, cy) to at least value.
void stamp(std::vector<int> *image, double cx, double cy, double radius, int value) {
    for (int y = 0; y < HEIGHT; y++) {
        for (int x = 0; x < WIDTH; x++) {
            const double d = std::hypot(x - cx, y - cy);
            if (d <= radius && (*image)[y * WIDTH + x] < value) {
                (*image)[y * WIDTH + x] = value;
            }
        }
    }
}

constexpr const char *USAGE =
    "usage: make-sample [FILE]\n"
    "Writes the sample greymap, 320 x 200, to FILE (by default sample.pgm).\n";

// Takes the output name from the arguments into *name; false, with the reason on the error
// stream, when they ask for the usage (*status 0) or are wrong (*status 2).
bool read_arguments(int argc, char **argv, const char **name, int *status) {
    *status = 2;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(USAGE, stdout);
            *status = 0;
            return false;
        }
    }
    // An option is never taken for a file name: "--help" mistyped would be written to.
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "make-sample: unknown option %s\n%s", argv[i], USAGE);
            return false;
        }
    }
    if (argc > 2) {
        std::fprintf(stderr, "make-sample: one file name at most\n%s", USAGE);
        return false;
    }
    *name = argc > 1 ? argv[1] : "sample.pgm";
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const char *name;
    int status;
    if (!read_arguments(argc, argv, &name, &status)) {
        return status;
    }
    std::vector<int> image(WIDTH * HEIGHT);
    unsigned int state = 2026;
    for (int &pixel : image) {
        pixel = 30 + static_cast<int>(next_random(&state) % 50);
    }
    // Faint ridges: sine curves and a circle; those reaching a bright spot are kept.
    for (int x = 0; x < WIDTH; x++) {
        stamp(&image, x, 50 + 25 * std::sin(x / 23.0), 1.6, 120 + static_cast<int>(x % 7));
        stamp(&image, x, 170 + 15 * std::cos(x / 31.0), 1.2, 115);
    }
    for (int a = 0; a < 360; a += 2) {
        const double r = a * M_PI / 180;
        stamp(&image, 250 + 35 * std::cos(r), 110 + 35 * std::sin(r), 1.4, 125);
    }
    // Bright spots: one on the upper ridge, one isolated, one on the circle.
    stamp(&image, 40, 50 + 25 * std::sin(40 / 23.0), 5, 230);
    stamp(&image, 150, 105, 6, 220);
    stamp(&image, 285, 110, 4, 240);

    std::FILE *file = std::fopen(name, "wb");
    if (file == nullptr) {
        std::perror(name);
        return 1;
    }
    std::fprintf(file, "P5\n# made by make-sample\n%d %d\n255\n", WIDTH, HEIGHT);
    for (int pixel : image) {
        std::fputc(pixel, file);
    }
    return std::fclose(file) == 0 ? 0 : 1;
}
