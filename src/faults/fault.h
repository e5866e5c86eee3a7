// What went wrong, as a value: its kind and the facts that its message names. The parts of the
// program return faults; fault_text turns them into the lines the program prints, in one place.
#ifndef DOUBLE_THRESHOLD_FAULT_H
#define DOUBLE_THRESHOLD_FAULT_H

enum fault_kind {
    FAULT_NONE,

    // The input image; name is the input name.
    FAULT_CANNOT_OPEN_INPUT,  // error
    // Not a greymap, for the reason the kind names.
    FAULT_HEADER_ENDS_EARLY,
    FAULT_HEADER_NO_SIZE,
    FAULT_HEADER_NEGATIVE,
    FAULT_HEADER_TOO_LARGE,
    FAULT_HEADER_TOO_LONG,
    FAULT_HEADER_MAXIMUM,
    FAULT_HEADER_PLAIN_BITMAP,
    FAULT_HEADER_RAW_BITMAP,
    FAULT_HEADER_PLAIN_PIXMAP,
    FAULT_HEADER_RAW_PIXMAP,
    FAULT_HEADER_PAM,
    FAULT_HEADER_COLOUR_FLOAT,
    FAULT_HEADER_GREY_FLOAT,
    FAULT_HEADER_PNG,
    FAULT_HEADER_JPEG,
    FAULT_HEADER_GIF,
    FAULT_HEADER_TIFF,
    FAULT_HEADER_BMP,
    FAULT_HEADER_WEBP,
    // The raster.
    FAULT_TRUNCATED,            // count: the pixel bytes present, total: those needed
    FAULT_PLAIN_TRUNCATED,      // count: the samples present, total: those needed
    FAULT_PLAIN_ABOVE_MAXIMUM,  // count: the sample's number (from 1), total: the maximum
    FAULT_PLAIN_NOT_A_NUMBER,   // count: the sample's number
    FAULT_RAW_ABOVE_MAXIMUM,    // count: the sample's number, total: the maximum

    // The answers; name is the answer's label.
    FAULT_DIALOGUE_ENDED,
    FAULT_NO_NUMBER,
    FAULT_ANSWER_TOO_LONG,  // count: the longest answer taken
    FAULT_ANSWER_HOLDS_NUL,

    // The output image; name is the output name.
    FAULT_CANNOT_WRITE_OUTPUT,  // error
    FAULT_CANNOT_WRITE_LEFT,    // error; path: a file of the run that could not be removed
    FAULT_RESULT_KEPT,          // error; path: the temporary file that holds the whole result
    FAULT_RESULT_LOST,          // error: the copy in place failed, and no name kept the result
    FAULT_LEFT_BEHIND,          // error of the removal; path: what is left; the result is in place

    // Exhausted memory, which ends the run at once.
    FAULT_MATRIX_MEMORY,
    FAULT_VECTOR_MEMORY,
};

struct fault {
    fault_kind kind = FAULT_NONE;
    const char *name = nullptr;  // the file or answer it concerns
    int error = 0;               // the errno behind it
    long count = 0;
    long total = 0;
    const char *path = nullptr;  // a further file it names
};

// Whether f is a fault at all.
inline bool failed(const fault &f) {
    return f.kind != FAULT_NONE;
}

// A fault of the given kind about name, with nothing more.
inline fault make_fault(fault_kind kind, const char *name = nullptr) {
    fault f;
    f.kind = kind;
    f.name = name;
    return f;
}

#endif
