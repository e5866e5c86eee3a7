/*
 * Reads and writes raw greymaps through C streams, the header as lines and the raster as one
 * block. A running ok carries a failure past the steps that remain, down to the single fclose.
 */
#include "raw_greymap.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Reads one header line into line (without its line end); false at the end of the file.
bool header_line(std::FILE *file, std::string *line) {
    line->clear();
    int c;
    while ((c = std::getc(file)) != EOF && c != '\n') {
        line->push_back(static_cast<char>(c));
    }
    return c != EOF || !line->empty();
}

}  // namespace

bool read_raw_greymap(const std::string &path, long *width, long *height,
                      std::vector<unsigned char> *pixels) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::string line;
    bool ok = header_line(file, &line);
    // The line that ends this loop is the size line: after the magic line, "# a" and "4 3" take
    // two turns and leave "4 3" in line.
    do {
        ok = ok && header_line(file, &line);
    } while (ok && !line.empty() && line[0] == '#');
    ok = ok && std::sscanf(line.c_str(), "%ld %ld", width, height) == 2 && *width >= 0 &&
         *height >= 0;
    ok = ok && header_line(file, &line);
    if (ok) {
        pixels->resize(static_cast<std::size_t>(*width * *height));
        ok = std::fread(pixels->data(), 1, pixels->size(), file) == pixels->size();
    }
    std::fclose(file);
    return ok;
}

bool write_raw_greymap(const std::string &path, long width, long height,
                       const std::vector<unsigned char> &pixels) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fprintf(file, "P5\n%ld %ld\n255\n", width, height) > 0 &&
              std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
    // Closing comes first so that it happens even after a failed write; its result counts because
    // buffered bytes may reach the file only here.
    return std::fclose(file) == 0 && ok;
}
