#include "faults/fault_text.h"

#include <cstring>

#include "faults/messages.h"

// How each kind of facts is printed. The message is named directly (not passed on), so that
// the compiler checks its format against the facts given for every kind of the table.
#define DT_PRINT_FACTS_NONE(stream, message, f) std::fputs(message, stream)
#define DT_PRINT_FACTS_NAME(stream, message, f) std::fprintf(stream, message, f.name)
#define DT_PRINT_FACTS_NAME_REASON(stream, message, f) \
    std::fprintf(stream, message, f.name, std::strerror(f.error))
#define DT_PRINT_FACTS_NAME_REASON_PATH(stream, message, f) \
    std::fprintf(stream, message, f.name, std::strerror(f.error), f.path)
#define DT_PRINT_FACTS_NAME_PATH_REASON(stream, message, f) \
    std::fprintf(stream, message, f.name, f.path, std::strerror(f.error))
#define DT_PRINT_FACTS_NAME_PATH(stream, message, f) std::fprintf(stream, message, f.name, f.path)
#define DT_PRINT_FACTS_NAME_COUNT(stream, message, f) std::fprintf(stream, message, f.name, f.count)
#define DT_PRINT_FACTS_NAME_COUNT_TOTAL(stream, message, f) \
    std::fprintf(stream, message, f.name, f.count, f.total)
#define DT_PRINT_FACTS_NOT_A_GREYMAP(stream, message, f) \
    std::fprintf(stream, MSG_NOT_A_GREYMAP, f.name, message)
// A reason that names a fact is formatted first, then printed as the reason. Reasons are short
// and a detail is at most FAULT_DETAIL_LENGTH characters, so the reason is never cut.
#define DT_PRINT_REASON_OF(stream, fact, message, f)             \
    do {                                                         \
        char reason[256];                                        \
        std::snprintf(reason, sizeof reason, message, fact);     \
        std::fprintf(stream, MSG_NOT_A_GREYMAP, f.name, reason); \
    } while (false)
#define DT_PRINT_FACTS_NOT_A_GREYMAP_DETAIL(stream, message, f) \
    DT_PRINT_REASON_OF(stream, f.detail, message, f)
#define DT_PRINT_FACTS_NOT_A_GREYMAP_COUNT(stream, message, f) \
    DT_PRINT_REASON_OF(stream, f.count, message, f)

void write_fault(std::FILE *stream, const fault &f) {
    // No default: the compiler names a kind that is not printed.
    switch (f.kind) {
        case FAULT_NONE:
            return;
#define DT_FAULT_TEXT(kind, message, facts)   \
    case kind:                                \
        DT_PRINT_##facts(stream, message, f); \
        return;
            DT_FAULTS(DT_FAULT_TEXT)
#undef DT_FAULT_TEXT
    }
}
