// Every fault the program knows, declared once: its kind, the text of its message and the facts
// that message names. The kind enum, the printer and the list of messages that the
// documentation is checked against all come from this table, so a kind cannot lack a message.
#ifndef DOUBLE_THRESHOLD_FAULT_TABLE_H
#define DOUBLE_THRESHOLD_FAULT_TABLE_H

#include "faults/messages.h"

// The facts a message names, in the order of its format's conversions.
enum fault_facts {
    FACTS_NONE,                  // the message alone
    FACTS_NAME,                  // name
    FACTS_NAME_REASON,           // name, the system's text for error
    FACTS_NAME_REASON_PATH,      // name, the system's text for error, path
    FACTS_NAME_PATH_REASON,      // name, path, the system's text for error
    FACTS_NAME_PATH,             // name, path
    FACTS_NAME_COUNT,            // name, count
    FACTS_NAME_COUNT_TOTAL,      // name, count, total
    FACTS_NOT_A_GREYMAP,         // name, then the message as the reason of MSG_NOT_A_GREYMAP
    FACTS_NOT_A_GREYMAP_DETAIL,  // the same, the reason naming detail
    FACTS_NOT_A_GREYMAP_COUNT,   // the same, the reason naming count
};

// Whether a message of these facts is a reason, printed within MSG_NOT_A_GREYMAP.
constexpr bool is_greymap_reason(fault_facts facts) {
    return facts == FACTS_NOT_A_GREYMAP || facts == FACTS_NOT_A_GREYMAP_DETAIL ||
           facts == FACTS_NOT_A_GREYMAP_COUNT;
}

// X(kind, message, facts) for every fault; name is the file or answer the fault concerns.
#define DT_FAULTS(X)                                                                           \
    /* The input image: name is the input name. */                                             \
    X(FAULT_CANNOT_OPEN_INPUT, MSG_CANNOT_OPEN_INPUT, FACTS_NAME_REASON)                       \
    X(FAULT_CANNOT_READ_INPUT, MSG_CANNOT_READ_INPUT, FACTS_NAME_REASON)                       \
    X(FAULT_HEADER_ENDS_EARLY, MSG_HEADER_ENDS_EARLY, FACTS_NOT_A_GREYMAP)                     \
    X(FAULT_HEADER_NO_SIZE, MSG_HEADER_NO_SIZE, FACTS_NOT_A_GREYMAP)                           \
    X(FAULT_HEADER_NEGATIVE, MSG_HEADER_NEGATIVE, FACTS_NOT_A_GREYMAP)                         \
    X(FAULT_HEADER_TOO_LARGE, MSG_HEADER_TOO_LARGE, FACTS_NOT_A_GREYMAP)                       \
    X(FAULT_HEADER_TOO_LONG, MSG_HEADER_TOO_LONG, FACTS_NOT_A_GREYMAP)                         \
    X(FAULT_HEADER_MAXIMUM, MSG_HEADER_MAXIMUM, FACTS_NOT_A_GREYMAP)                           \
    X(FAULT_HEADER_PLAIN_BITMAP, MSG_HEADER_PLAIN_BITMAP, FACTS_NOT_A_GREYMAP)                 \
    X(FAULT_HEADER_RAW_BITMAP, MSG_HEADER_RAW_BITMAP, FACTS_NOT_A_GREYMAP)                     \
    X(FAULT_HEADER_PLAIN_PIXMAP, MSG_HEADER_PLAIN_PIXMAP, FACTS_NOT_A_GREYMAP)                 \
    X(FAULT_HEADER_RAW_PIXMAP, MSG_HEADER_RAW_PIXMAP, FACTS_NOT_A_GREYMAP)                     \
    X(FAULT_HEADER_COLOUR_FLOAT, MSG_HEADER_COLOUR_FLOAT, FACTS_NOT_A_GREYMAP)                 \
    X(FAULT_HEADER_GREY_FLOAT, MSG_HEADER_GREY_FLOAT, FACTS_NOT_A_GREYMAP)                     \
    /* PAM images: detail is the tuple type, a keyword or a line's type; count the depth or    \
       the maximum. */                                                                         \
    X(FAULT_HEADER_PAM_TUPLE_TYPE, MSG_HEADER_PAM_TUPLE_TYPE, FACTS_NOT_A_GREYMAP_DETAIL)      \
    X(FAULT_HEADER_PAM_VISUAL, MSG_HEADER_PAM_VISUAL, FACTS_NOT_A_GREYMAP_DETAIL)              \
    X(FAULT_HEADER_PAM_DEPTH, MSG_HEADER_PAM_DEPTH, FACTS_NOT_A_GREYMAP_COUNT)                 \
    X(FAULT_HEADER_PAM_NO_LINE, MSG_HEADER_PAM_NO_LINE, FACTS_NOT_A_GREYMAP_DETAIL)            \
    X(FAULT_HEADER_PAM_NOT_POSITIVE, MSG_HEADER_PAM_NOT_POSITIVE, FACTS_NOT_A_GREYMAP_DETAIL)  \
    X(FAULT_HEADER_PAM_UNKNOWN_LINE, MSG_HEADER_PAM_UNKNOWN_LINE, FACTS_NOT_A_GREYMAP_DETAIL)  \
    X(FAULT_HEADER_PAM_NO_TUPLE_TYPE, MSG_HEADER_PAM_NO_TUPLE_TYPE, FACTS_NOT_A_GREYMAP)       \
    X(FAULT_HEADER_PAM_LONG_TUPLE_TYPE, MSG_HEADER_PAM_LONG_TUPLE_TYPE, FACTS_NOT_A_GREYMAP)   \
    X(FAULT_HEADER_PAM_BLACKANDWHITE, MSG_HEADER_PAM_BLACKANDWHITE, FACTS_NOT_A_GREYMAP_COUNT) \
    X(FAULT_HEADER_PNG, MSG_HEADER_PNG, FACTS_NOT_A_GREYMAP)                                   \
    X(FAULT_HEADER_JPEG, MSG_HEADER_JPEG, FACTS_NOT_A_GREYMAP)                                 \
    X(FAULT_HEADER_GIF, MSG_HEADER_GIF, FACTS_NOT_A_GREYMAP)                                   \
    X(FAULT_HEADER_TIFF, MSG_HEADER_TIFF, FACTS_NOT_A_GREYMAP)                                 \
    X(FAULT_HEADER_BMP, MSG_HEADER_BMP, FACTS_NOT_A_GREYMAP)                                   \
    X(FAULT_HEADER_WEBP, MSG_HEADER_WEBP, FACTS_NOT_A_GREYMAP)                                 \
    X(FAULT_HEADER_EMPTY, MSG_HEADER_EMPTY, FACTS_NOT_A_GREYMAP)                               \
    X(FAULT_HEADER_TEXT, MSG_HEADER_TEXT, FACTS_NOT_A_GREYMAP)                                 \
    /* The raster: count is what is present or the sample's number (from 1), total what is     \
       needed or the maximum. */                                                               \
    X(FAULT_TRUNCATED, MSG_TRUNCATED, FACTS_NAME_COUNT_TOTAL)                                  \
    X(FAULT_PLAIN_TRUNCATED, MSG_PLAIN_TRUNCATED, FACTS_NAME_COUNT_TOTAL)                      \
    X(FAULT_PLAIN_ABOVE_MAXIMUM, MSG_PLAIN_ABOVE_MAXIMUM, FACTS_NAME_COUNT_TOTAL)              \
    X(FAULT_PLAIN_NOT_A_NUMBER, MSG_PLAIN_NOT_A_NUMBER, FACTS_NAME_COUNT)                      \
    X(FAULT_RAW_ABOVE_MAXIMUM, MSG_RAW_ABOVE_MAXIMUM, FACTS_NAME_COUNT_TOTAL)                  \
    /* The answers: name is the answer's label; count the longest answer taken. */             \
    X(FAULT_DIALOGUE_ENDED, MSG_DIALOGUE_ENDED, FACTS_NONE)                                    \
    X(FAULT_NO_NUMBER, MSG_NO_NUMBER, FACTS_NAME)                                              \
    X(FAULT_ANSWER_TOO_LONG, MSG_ANSWER_TOO_LONG, FACTS_NAME_COUNT)                            \
    X(FAULT_ANSWER_HOLDS_NUL, MSG_ANSWER_HOLDS_NUL, FACTS_NAME)                                \
    /* The output image: name is the output name; path a further file of the run. */           \
    X(FAULT_CANNOT_WRITE_OUTPUT, MSG_CANNOT_WRITE_OUTPUT, FACTS_NAME_REASON)                   \
    X(FAULT_CANNOT_WRITE_LEFT, MSG_CANNOT_WRITE_LEFT, FACTS_NAME_REASON_PATH)                  \
    X(FAULT_RESULT_KEPT, MSG_RESULT_KEPT, FACTS_NAME_REASON_PATH)                              \
    X(FAULT_RESULT_LOST, MSG_RESULT_LOST, FACTS_NAME_REASON)                                   \
    X(FAULT_LEFT_BEHIND, MSG_LEFT_BEHIND, FACTS_NAME_PATH_REASON)                              \
    X(FAULT_NO_TEMPORARY_FILE, MSG_NO_TEMPORARY_FILE, FACTS_NAME_PATH_REASON)                  \
    X(FAULT_KEPT_CHANGING, MSG_KEPT_CHANGING, FACTS_NAME_PATH)                                 \
    X(FAULT_COPIED_AWAY, MSG_COPIED_AWAY, FACTS_NAME_PATH)                                     \
    X(FAULT_DIALOGUE_UNWRITTEN, MSG_DIALOGUE_UNWRITTEN, FACTS_NAME_REASON)                     \
    X(FAULT_OUTPUT_NOT_REGULAR, MSG_OUTPUT_NOT_REGULAR, FACTS_NAME)                            \
    X(FAULT_INPUT_NOT_SHARED, MSG_INPUT_NOT_SHARED, FACTS_NAME)                                \
    X(FAULT_OUTPUT_NOT_SHARED, MSG_OUTPUT_NOT_SHARED, FACTS_NAME)                              \
    /* Exhausted memory, which ends the run at once. */                                        \
    X(FAULT_MATRIX_MEMORY, MSG_ALLOC_MATRIX_FAILED, FACTS_NONE)                                \
    X(FAULT_VECTOR_MEMORY, MSG_ALLOC_VECTOR_FAILED, FACTS_NONE)

#endif
