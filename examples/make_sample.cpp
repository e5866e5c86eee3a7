// Writes the sample greymap examples/sample.pgm: a noisy background, faint curved ridges and a
// few bright spots, so that double thresholding keeps the ridges that touch a bright spot and
// drops the others. Deterministic: the same bytes on every machine.
#include <cmath>
#include <cstdio>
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

}  // namespace

int main(int argc, char **argv) {
    const char *name = argc > 1 ? argv[1] : "sample.pgm";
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
