// What went wrong, as a value: its kind and the facts that its message names. The parts of the
// program return faults; fault_text turns them into the lines the program prints, in one place.
// The kinds, their messages and their facts are declared once, in fault_table.h.
#ifndef DOUBLE_THRESHOLD_FAULT_H
#define DOUBLE_THRESHOLD_FAULT_H

#include "faults/fault_table.h"

enum fault_kind {
    FAULT_NONE,
#define DT_FAULT_KIND(kind, message, facts) kind,
    DT_FAULTS(DT_FAULT_KIND)
#undef DT_FAULT_KIND
};

// Every kind with its message and the facts it names, in the order of the table.
struct fault_entry {
    fault_kind kind;
    const char *message;
    fault_facts facts;
};
constexpr fault_entry FAULT_ENTRIES[] = {
#define DT_FAULT_ENTRY(kind, message, facts) {kind, message, facts},
    DT_FAULTS(DT_FAULT_ENTRY)
#undef DT_FAULT_ENTRY
};

// Most characters of the text from a file that a fault names (fault::detail), escapes counted.
constexpr int FAULT_DETAIL_LENGTH = 64;

struct fault {
    fault_kind kind = FAULT_NONE;
    const char *name = nullptr;  // the file or answer it concerns
    int error = 0;               // the errno behind it
    long count = 0;              // a number its message names (fault_table.h says which)
    long total = 0;              // a second one
    const char *path = nullptr;  // a further file it names
    // A text from the file that its message names (a PAM tuple type), made printable by
    // name_detail: held here, so that it lives as long as the fault.
    char detail[FAULT_DETAIL_LENGTH + sizeof "..."] = "";
};

// Sets f->detail to text (NUL-terminated) made printable: printable ASCII as it is, a backslash
// as two, every other byte as \xHH; cut before FAULT_DETAIL_LENGTH characters with "..." after.
void name_detail(fault *f, const char *text);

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

// A fault of the given kind about name, for the errno error.
inline fault error_fault(fault_kind kind, const char *name, int error) {
    fault f = make_fault(kind, name);
    f.error = error;
    return f;
}

// A fault of the given kind about name, with the numbers count and total that its message
// names (fault_table.h says which).
inline fault count_fault(fault_kind kind, const char *name, long count, long total = 0) {
    fault f = make_fault(kind, name);
    f.count = count;
    f.total = total;
    return f;
}

// A fault of the given kind that names text (NUL-terminated) from a file, made printable by
// name_detail; its name is left for the caller to set.
inline fault detail_fault(fault_kind kind, const char *text) {
    fault f = make_fault(kind);
    name_detail(&f, text);
    return f;
}

#endif
