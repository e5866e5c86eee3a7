/*
 * Builds a matrix with a border one cell wide around the pixels, so that pixels have indices 1 to
 * width and 1 to height, column first; the helpers convert between those and zero-based text rows
 * and leave the border at its fill.
 */
#include "matrix_fixture.h"

#include "storage/image_matrix.h"

test_image::test_image(long columns, long rows, double fill) : width(columns), height(rows) {
    alloc_matrix(&cells, width + 2, height + 2);
    for (long x = 0; x < width + 2; x++) {
        for (long y = 0; y < height + 2; y++) {
            cells[x][y] = fill;
        }
    }
}

test_image::~test_image() {
    disalloc_matrix(cells, width + 2, height + 2);
}

void fill_from_digits(test_image *image, const std::vector<std::string> &rows) {
    for (long y = 1; y <= image->height; y++) {
        for (long x = 1; x <= image->width; x++) {
            // A '7' in rows[0][2] sets cells[3][1] to 70.
            image->cells[x][y] = 10.0 * (rows[y - 1][x - 1] - '0');
        }
    }
}

std::vector<std::string> result_rows(const test_image &image) {
    std::vector<std::string> rows;
    for (long y = 1; y <= image.height; y++) {
        std::string row;
        for (long x = 1; x <= image.width; x++) {
            const double value = image.cells[x][y];
            row += value == 255.0 ? '#' : value == 0.0 ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}
