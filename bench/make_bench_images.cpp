// Writes the benchmark images as raw greymaps into a directory, one NAME.pgm each, and prints
// a line "NAME WIDTH HEIGHT T1 T2" for each: the usual images, or those named.
// Usage: make-bench-images DIRECTORY [SCALE [NAME...]]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_images.h"
#include "run_arguments.h"

namespace {

constexpr const char *USAGE =
    "usage: make-bench-images DIRECTORY [SCALE [NAME...]]\n"
    "Writes the benchmark images (all, or those named) into DIRECTORY as NAME.pgm and\n"
    "prints \"NAME WIDTH HEIGHT T1 T2\" for each; SCALE (a positive integer, default 1)\n"
    "divides their sides.\n";

// Takes the directory and the scale from the arguments; false, with the reason on the error
// stream, when they ask for the usage (*status 0) or are wrong (*status 2).
bool read_arguments(int argc, char **argv, const char **directory, long *scale, int *status) {
    if (!screen_options(argc, argv, "make-bench-images", USAGE, status)) {
        return false;
    }
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return false;
    }
    *directory = argv[1];
    *scale = 1;
    if (argc > 2) {
        char *end;
        *scale = std::strtol(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || *scale < 1) {
            std::fprintf(stderr, "make-bench-images: SCALE is not a positive integer: %s\n%s",
                         argv[2], USAGE);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const char *directory;
    long scale;
    int status;
    if (!read_arguments(argc, argv, &directory, &scale, &status)) {
        return status;
    }
    std::vector<std::string> names(argv + (argc > 3 ? 3 : argc), argv + argc);
    if (names.empty()) {
        names = bench_image_names();
    }
    for (const std::string &name : names) {
        bench_image image;
        make_bench_image(name, &image, scale);
        const std::string path = std::string(directory) + "/" + name + ".pgm";
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            std::perror(path.c_str());
            return 1;
        }
        std::fprintf(file, "P5\n%ld %ld\n255\n", image.width, image.height);
        std::fwrite(image.pixels.data(), 1, image.pixels.size(), file);
        if (std::fclose(file) != 0) {
            std::perror(path.c_str());
            return 1;
        }
        std::printf("%s %ld %ld %g %g\n", name.c_str(), image.width, image.height, image.t1,
                    image.t2);
    }
    return 0;
}
