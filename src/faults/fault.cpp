/*
 * Copies a file's text into the fault itself, escaped.
 */
#include "faults/fault.h"

#include "faults/escaped_text.h"

void name_detail(fault *f, const char *text) {
    // Fits detail's 68 bytes: 64 characters, "..." and the terminator.
    escape_text(text, ESCAPE_ALL_BUT_ASCII, f->detail, FAULT_DETAIL_LENGTH);
}
