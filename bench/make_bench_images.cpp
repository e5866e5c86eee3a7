// Writes the benchmark images as raw greymaps into a directory, one NAME.pgm each, and prints
// a line "NAME WIDTH HEIGHT T1 T2" for each: the usual images, or those named.
// Usage: make-bench-images DIRECTORY [SCALE [NAME...]]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_images.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make-bench-images DIRECTORY [SCALE [NAME...]]\n");
        return 2;
    }
    const long scale = argc > 2 ? std::atol(argv[2]) : 1;
    std::vector<std::string> names(argv + (argc > 3 ? 3 : argc), argv + argc);
    if (names.empty()) {
        names = bench_image_names();
    }
    for (const std::string &name : names) {
        bench_image image;
        make_bench_image(name, &image, scale);
        const std::string path = std::string(argv[1]) + "/" + name + ".pgm";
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
