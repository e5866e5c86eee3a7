// Greymaps for the end-to-end tests: the small image whose result is known, noise, and the
// header the program writes.
#ifndef DOUBLE_THRESHOLD_TESTS_GREYMAPS_H
#define DOUBLE_THRESHOLD_TESTS_GREYMAPS_H

#include <string>

// A 5 x 3 image: a seed (200) joined through candidates (60) to the right edge, a lone
// candidate at the bottom left, background 10; and its result with t1 40 and t2 100.
// Inline, so that they are made before any test file's own constants that use them.
inline const std::string SMALL_PIXELS = std::string("\xc8\x3c\x0a\x0a\x0a", 5) +
                                        std::string("\x0a\x0a\x3c\x3c\x3c", 5) +
                                        std::string("\x3c\x0a\x0a\x0a\x0a", 5);
inline const std::string SMALL_RESULT = std::string("\xff\xff\x00\x00\x00", 5) +
                                        std::string("\x00\x00\xff\xff\xff", 5) +
                                        std::string("\x00\x00\x00\x00\x00", 5);

// A raw greymap of maximum 255: the magic line, the comment lines, the size line, the pixels.
std::string greymap(const std::string &size_line, const std::string &pixels,
                    const std::string &magic = "P5", const std::string &comments = "");

// The 5 x 3 image as a raw greymap.
std::string small_greymap();

// A width x height raw greymap of noise with bright spots, its rows different.
std::string noise_greymap(long width, long height);

// The header the program writes for these answers, thresholds as they are recorded
// (" 40.00"), and the size line.
std::string result_header(const std::string &input, const std::string &t1, const std::string &t2,
                          const std::string &output, const std::string &size);

// The whole file the program writes for the 5 x 3 image read from input, with t1 40 and
// t2 100, written to output.
std::string small_result(const std::string &input, const std::string &output);

#endif
