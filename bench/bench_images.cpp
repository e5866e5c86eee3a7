/*
 * Paints synthetic grey images for the benchmarks. make_bench_image turns a name into a kind and a
 * side, clears the pixels and hands the image to one painter, which fills in grey values and sets
 * the two thresholds that suit them. Painters therefore rely on width, height and zeroed pixels
 * being in place before they run. What looks random comes from hash with fixed seeds, so the same
 * name and scale give the same image on each run.
 */
#include "bench_images.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "image_hash.h"
#include "maze.h"

namespace {

// Smooth random field: octaves of bilinearly interpolated lattice noise, in about [0, 1].
double smooth_noise(double x, double y, const std::vector<double> &periods, uint32_t seed) {
    double sum = 0;
    double weights = 0;
    double weight = 1;
    for (double period : periods) {
        const double fx = x / period;
        const double fy = y / period;
        const auto ix = static_cast<uint32_t>(std::floor(fx));
        const auto iy = static_cast<uint32_t>(std::floor(fy));
        double tx = fx - std::floor(fx);
        double ty = fy - std::floor(fy);
        // Smoothstep flattens the blend at both ends (0.25 becomes 0.15625), so the slope does not
        // jump at lattice lines, where make_natural would turn a jump into a false edge.
        tx = tx * tx * (3 - 2 * tx);
        ty = ty * ty * (3 - 2 * ty);
        auto corner = [&](uint32_t cx, uint32_t cy) {
            return hash(cx, cy, seed + static_cast<uint32_t>(period)) / 4294967296.0;
        };
        const double top = corner(ix, iy) * (1 - tx) + corner(ix + 1, iy) * tx;
        const double bottom = corner(ix, iy + 1) * (1 - tx) + corner(ix + 1, iy + 1) * tx;
        sum += weight * (top * (1 - ty) + bottom * ty);
        weights += weight;
        weight *= 0.5;
    }
    // For the five periods of make_natural the weights add up to 1 + 0.5 + 0.25 + 0.125 + 0.0625 =
    // 1.9375; dividing by them restores the range of a single octave.
    return sum / weights;
}

// The grey value below which the given share of the pixels lie.
double percentile(const std::vector<unsigned char> &pixels, double share) {
    std::vector<long> counts(256, 0);
    for (unsigned char p : pixels) {
        counts[p]++;
    }
    long below = 0;
    const long wanted = static_cast<long>(share * static_cast<double>(pixels.size()));
    for (int v = 0; v < 256; v++) {
        below += counts[v];
        // Pixels equal to v count as well: for greys 10, 20, 30, 40 and a share of 0.75, wanted is
        // 3 and the result is 30, with one pixel above it.
        if (below >= wanted) {
            return v;
        }
    }
    return 255;
}

void make_natural(bench_image *image) {
    const long w = image->width;
    const long h = image->height;
    std::vector<double> scene(w * h);
    for (long y = 0; y < h; y++) {
        for (long x = 0; x < w; x++) {
            scene[y * w + x] = smooth_noise(x, y, {96, 48, 24, 12, 6}, 7);
        }
    }
    for (long y = 0; y < h; y++) {
        for (long x = 0; x < w; x++) {
            // Clamping keeps the neighbours inside the scene; at the border a difference spans one
            // pixel instead of two.
            const long xl = std::max(x - 1, 0L), xr = std::min(x + 1, w - 1);
            const long yu = std::max(y - 1, 0L), yd = std::min(y + 1, h - 1);
            const double gx = scene[y * w + xr] - scene[y * w + xl];
            const double gy = scene[yd * w + x] - scene[yu * w + x];
            const double strength = std::sqrt(gx * gx + gy * gy) * 2500;
            // The cap comes before the cast because converting a double beyond 255 to unsigned
            // char is undefined. A difference of 0.04 gives 100.
            image->pixels[y * w + x] = static_cast<unsigned char>(std::min(strength, 255.0));
        }
    }
    image->t1 = percentile(image->pixels, 0.75);
    image->t2 = percentile(image->pixels, 0.97);
}

// Draws an 8-connected line of value from (x0, y0) to (x1, y1).
void draw_line(bench_image *image, long x0, long y0, long x1, long y1, unsigned char value) {
    const long steps = std::max(std::labs(x1 - x0), std::labs(y1 - y0));
    for (long i = 0; i <= steps; i++) {
        // The longer axis moves one pixel per step and the other at most one, so the line has no
        // gaps: (0, 0) to (4, 2) takes y through 0, 0, 1, 1, 2. With steps at 0 the division is
        // skipped and one point is drawn.
        const long x = steps == 0 ? x0 : x0 + (x1 - x0) * i / steps;
        const long y = steps == 0 ? y0 : y0 + (y1 - y0) * i / steps;
        if (x >= 0 && x < image->width && y >= 0 && y < image->height) {
            image->pixels[y * image->width + x] = value;
        }
    }
}

// The radius shrinks evenly over 1.5 turns. At side 1000 it goes from 470 to 50, so neighbouring
// laps lie 280 pixels apart and the path never touches itself.
void make_spiral(bench_image *image) {
    const double cx = image->width / 2.0;
    const double cy = image->height / 2.0;
    const double outer = 0.47 * std::min(image->width, image->height);
    const double inner = 0.05 * std::min(image->width, image->height);
    const double turns = 1.5;
    long px = -1, py = -1;
    const int segments = 4000;
    for (int i = 0; i <= segments; i++) {
        const double t = static_cast<double>(i) / segments;
        const double angle = t * turns * 2 * M_PI;
        const double r = outer - (outer - inner) * t;
        const long x = std::lround(cx + r * std::cos(angle));
        const long y = std::lround(cy + r * std::sin(angle));
        if (px >= 0) {
            draw_line(image, px, py, x, y, 100);
        }
        px = x;
        py = y;
    }
    // This is the path's first point, where the angle is 0. The seed is set after the drawing,
    // which would otherwise overwrite it with 100.
    const long sx = std::lround(cx + outer);
    image->pixels[std::lround(cy) * image->width + sx] = 200;
    image->t1 = 50;
    image->t2 = 150;
}

// Random disks, bright at the centre and fading towards the rim, on a dark noisy ground,
// until 40 % of the image is covered; every disk holds seeds, so all grow at once.
void make_blobs(bench_image *image) {
    const long w = image->width;
    const long h = image->height;
    for (long i = 0; i < w * h; i++) {
        // The ground stays within 0 to 99, below t1, so it never joins a blob.
        image->pixels[i] = static_cast<unsigned char>(hash(i % w, i / w, 3) % 100);
    }
    const double largest = 0.0225 * std::min(w, h);
    long covered = 0;
    for (uint32_t disk = 0; covered < 0.4 * w * h; disk++) {
        // The centre falls on a whole pixel, where d is 0 and the value 250, above t2; that pixel
        // is what gives each disk a seed.
        const double cx = hash(disk, 1, 5) % w;
        const double cy = hash(disk, 2, 5) % h;
        const double r = largest * (0.2 + 0.8 * (hash(disk, 3, 5) / 4294967296.0));
        for (long y = std::max(0L, static_cast<long>(cy - r));
             y <= std::min(h - 1, static_cast<long>(cy + r)); y++) {
            for (long x = std::max(0L, static_cast<long>(cx - r));
                 x <= std::min(w - 1, static_cast<long>(cx + r)); x++) {
                const double d = std::hypot(x - cx, y - cy);
                if (d > r) {
                    continue;
                }
                const auto value = static_cast<unsigned char>(120 + 130 * (1 - d / r));
                unsigned char &pixel = image->pixels[y * w + x];
                // A grey below 110 is still ground, as disk values start at 120. Testing before
                // the write counts a pixel once even where disks overlap.
                covered += pixel < 110 ? 1 : 0;
                pixel = std::max(pixel, value);
            }
        }
    }
    image->t1 = 110;
    image->t2 = 240;
}

void make_snake(bench_image *image) {
    const long w = image->width;
    for (long y = 0; y < image->height; y += 2) {
        for (long x = 0; x < w; x++) {
            image->pixels[y * w + x] = 100;
        }
        if (y + 1 < image->height) {
            // The link to the next corridor row alternates sides: under row 0 it is at the right
            // end, under row 2 at the left, so each row must be crossed in full.
            image->pixels[(y + 1) * w + ((y / 2) % 2 == 0 ? w - 1 : 0)] = 100;
        }
    }
    image->pixels[0] = 200;
    image->t1 = 50;
    image->t2 = 150;
}

// The maze of make_maze, with its seed at the corner.
void make_maze_image(bench_image *image) {
    std::vector<unsigned char> corridors;
    make_maze(image->width, image->height, 11, &corridors);
    for (std::size_t i = 0; i < corridors.size(); i++) {
        image->pixels[i] = corridors[i] != 0 ? 100 : 0;
    }
    image->pixels[0] = 200;
    image->t1 = 50;
    image->t2 = 150;
}

}  // namespace

const std::vector<std::string> &bench_image_names() {
    static const std::vector<std::string> names = {"natural", "spiral",  "blobs",
                                                   "snake",   "winding", "maze"};
    return names;
}

void make_bench_image(const std::string &name, bench_image *image, long scale) {
    // "KIND" at its usual side, or "KIND-SIDE".
    const std::size_t dash = name.find('-');
    // Without a dash, substr gets npos as its length and takes the whole name.
    const std::string kind = name.substr(0, dash);
    long side = kind == "natural"   ? 2000
                : kind == "spiral"  ? 1000
                : kind == "blobs"   ? 4000
                : kind == "snake"   ? 500
                : kind == "winding" ? 1000
                : kind == "maze"    ? 1001
                                    : 0;
    if (dash != std::string::npos) {
        // A suffix that is not a number reads as 0 and is refused below, before image is changed.
        side = std::atol(name.c_str() + dash + 1);
    }
    if (side <= 0) {
        throw std::invalid_argument("no such image: " + name);
    }
    image->name = name;
    // The division rounds down: the maze's 1001 at scale 2 becomes 500.
    image->width = side / scale;
    image->height = side / scale;
    // The spiral and the snake write only their paths and leave the zeros as background.
    image->pixels.assign(image->width * image->height, 0);
    if (kind == "natural") {
        make_natural(image);
    } else if (kind == "spiral") {
        make_spiral(image);
    } else if (kind == "blobs") {
        make_blobs(image);
    } else if (kind == "maze") {
        make_maze_image(image);
    } else {
        // "winding" comes here too; it differs from "snake" only in its side.
        make_snake(image);
    }
}

// The matrix is indexed by x first and has a margin of one cell around the pixels, which is left
// untouched here. Pixel (0, 0) goes to matrix[1][1].
void copy_into_matrix(const bench_image &image, double **matrix) {
    for (long y = 0; y < image.height; y++) {
        for (long x = 0; x < image.width; x++) {
            matrix[x + 1][y + 1] = image.pixels[y * image.width + x];
        }
    }
}
