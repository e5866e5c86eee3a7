#include "faults/fault_text.h"

#include <cstring>

#include "faults/messages.h"

namespace {

// The reason of a header that is not a greymap, or nullptr for another kind.
const char *header_reason(fault_kind kind) {
    switch (kind) {
        case FAULT_HEADER_ENDS_EARLY:
            return MSG_HEADER_ENDS_EARLY;
        case FAULT_HEADER_NO_SIZE:
            return MSG_HEADER_NO_SIZE;
        case FAULT_HEADER_NEGATIVE:
            return MSG_HEADER_NEGATIVE;
        case FAULT_HEADER_TOO_LARGE:
            return MSG_HEADER_TOO_LARGE;
        case FAULT_HEADER_TOO_LONG:
            return MSG_HEADER_TOO_LONG;
        case FAULT_HEADER_MAXIMUM:
            return MSG_HEADER_MAXIMUM;
        case FAULT_HEADER_PLAIN_BITMAP:
            return MSG_HEADER_PLAIN_BITMAP;
        case FAULT_HEADER_RAW_BITMAP:
            return MSG_HEADER_RAW_BITMAP;
        case FAULT_HEADER_PLAIN_PIXMAP:
            return MSG_HEADER_PLAIN_PIXMAP;
        case FAULT_HEADER_RAW_PIXMAP:
            return MSG_HEADER_RAW_PIXMAP;
        case FAULT_HEADER_PAM:
            return MSG_HEADER_PAM;
        case FAULT_HEADER_COLOUR_FLOAT:
            return MSG_HEADER_COLOUR_FLOAT;
        case FAULT_HEADER_GREY_FLOAT:
            return MSG_HEADER_GREY_FLOAT;
        case FAULT_HEADER_PNG:
            return MSG_HEADER_PNG;
        case FAULT_HEADER_JPEG:
            return MSG_HEADER_JPEG;
        case FAULT_HEADER_GIF:
            return MSG_HEADER_GIF;
        case FAULT_HEADER_TIFF:
            return MSG_HEADER_TIFF;
        case FAULT_HEADER_BMP:
            return MSG_HEADER_BMP;
        case FAULT_HEADER_WEBP:
            return MSG_HEADER_WEBP;
        default:
            return nullptr;
    }
}

}  // namespace

void write_fault(std::FILE *stream, const fault &f) {
    const char *reason = header_reason(f.kind);
    if (reason != nullptr) {
        std::fprintf(stream, MSG_NOT_A_GREYMAP, f.name, reason);
        return;
    }
    switch (f.kind) {
        case FAULT_NONE:
            return;
        case FAULT_CANNOT_OPEN_INPUT:
            std::fprintf(stream, MSG_CANNOT_OPEN_INPUT, f.name, std::strerror(f.error));
            return;
        case FAULT_TRUNCATED:
            std::fprintf(stream, MSG_TRUNCATED, f.name, f.count, f.total);
            return;
        case FAULT_PLAIN_TRUNCATED:
            std::fprintf(stream, MSG_PLAIN_TRUNCATED, f.name, f.count, f.total);
            return;
        case FAULT_PLAIN_ABOVE_MAXIMUM:
            std::fprintf(stream, MSG_PLAIN_ABOVE_MAXIMUM, f.name, f.count, f.total);
            return;
        case FAULT_PLAIN_NOT_A_NUMBER:
            std::fprintf(stream, MSG_PLAIN_NOT_A_NUMBER, f.name, f.count);
            return;
        case FAULT_RAW_ABOVE_MAXIMUM:
            std::fprintf(stream, MSG_RAW_ABOVE_MAXIMUM, f.name, f.count, f.total);
            return;
        case FAULT_DIALOGUE_ENDED:
            std::fputs(MSG_DIALOGUE_ENDED, stream);
            return;
        case FAULT_NO_NUMBER:
            std::fprintf(stream, MSG_NO_NUMBER, f.name);
            return;
        case FAULT_ANSWER_TOO_LONG:
            std::fprintf(stream, MSG_ANSWER_TOO_LONG, f.name, f.count);
            return;
        case FAULT_ANSWER_HOLDS_NUL:
            std::fprintf(stream, MSG_ANSWER_HOLDS_NUL, f.name);
            return;
        case FAULT_CANNOT_WRITE_OUTPUT:
            std::fprintf(stream, MSG_CANNOT_WRITE_OUTPUT, f.name, std::strerror(f.error));
            return;
        case FAULT_CANNOT_WRITE_LEFT:
            std::fprintf(stream, MSG_CANNOT_WRITE_LEFT, f.name, std::strerror(f.error), f.path);
            return;
        case FAULT_RESULT_KEPT:
            std::fprintf(stream, MSG_RESULT_KEPT, f.name, std::strerror(f.error), f.path);
            return;
        case FAULT_RESULT_LOST:
            std::fprintf(stream, MSG_RESULT_LOST, f.name, std::strerror(f.error));
            return;
        case FAULT_LEFT_BEHIND:
            std::fprintf(stream, MSG_LEFT_BEHIND, f.name, f.path, std::strerror(f.error));
            return;
        case FAULT_MATRIX_MEMORY:
            std::fputs(MSG_ALLOC_MATRIX_FAILED, stream);
            return;
        case FAULT_VECTOR_MEMORY:
            std::fputs(MSG_ALLOC_VECTOR_FAILED, stream);
            return;
        default:
            return;
    }
}
