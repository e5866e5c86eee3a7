// Small image matrices for tests, written and read as rows of text.
#ifndef DOUBLE_THRESHOLD_TESTS_MATRIX_FIXTURE_H
#define DOUBLE_THRESHOLD_TESTS_MATRIX_FIXTURE_H

#include <string>
#include <vector>

// An image matrix together with its size; the cells are released with the fixture.
struct test_image {
    double **cells = nullptr;
    long width = 0;
    long height = 0;

    test_image(long width, long height, double fill);
    test_image(const test_image &) = delete;
    test_image &operator=(const test_image &) = delete;
    ~test_image();
};

// Fills the pixels from rows of digits, digit d standing for the grey value 10 * d.
void fill_from_digits(test_image *image, const std::vector<std::string> &rows);

// Returns the pixels as rows, '#' for 255, '.' for 0 and '?' for anything else.
std::vector<std::string> result_rows(const test_image &image);

#endif
