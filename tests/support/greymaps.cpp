/*
 * Builds greymaps and expected result files as strings that may hold zero bytes; small_greymap and
 * small_result call the general builders with the 5 x 3 image.
 */
#include "greymaps.h"

std::string greymap(const std::string &size_line, const std::string &pixels,
                    const std::string &magic, const std::string &comments) {
    return magic + "\n" + comments + size_line + "\n255\n" + pixels;
}

std::string small_greymap() {
    return greymap("5 3", SMALL_PIXELS);
}

std::string noise_greymap(long width, long height) {
    std::string bytes = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    unsigned long state = 12345;
    for (long i = 0; i < width * height; i++) {
        // The seed is fixed, so a given size yields the same bytes in each run. The product wraps,
        // and the top byte is taken because the low bits of such a generator repeat early.
        state = state * 6364136223846793005UL + 1442695040888963407UL;
        bytes += static_cast<char>(state >> 56);
    }
    return bytes;
}

std::string result_header(const std::string &input, const std::string &t1, const std::string &t2,
                          const std::string &output, const std::string &size) {
    return "P5 \n# double thresholding\n# input image:  " + input + "\n# t1:           " + t1 +
           "\n# t2:           " + t2 + "\n# output image: " + output + "\n" + size + " \n255\n";
}

std::string small_result(const std::string &input, const std::string &output) {
    return result_header(input, " 40.00", "100.00", output, "5 3") + SMALL_RESULT;
}
