#include "faults/fault_text.h"

#include <cstring>

#include "faults/escaped_text.h"
#include "faults/messages.h"

namespace {

// The longest name or path a failure line shows whole, before its escapes: a further file's
// path is at most a path's length (PATH_MAX) and the temporary file's name.
constexpr std::size_t FAULT_NAME_ROOM = 8192;

}  // namespace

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

void write_fault(std::FILE *stream, const fault &raw) {
    // The names and paths with their control bytes escaped, as the success line shows a name,
    // so that a name cannot break the line or send the terminal a sequence. Not on the stack:
    // faults are printed on the main thread, one at a time.
    static char name[4 * FAULT_NAME_ROOM + sizeof "..."];
    static char path[4 * FAULT_NAME_ROOM + sizeof "..."];
    fault f = raw;
    if (raw.name != nullptr) {
        escape_text(raw.name, ESCAPE_CONTROLS, name, 4 * FAULT_NAME_ROOM);
        f.name = name;
    }
    if (raw.path != nullptr) {
        escape_text(raw.path, ESCAPE_CONTROLS, path, 4 * FAULT_NAME_ROOM);
        f.path = path;
    }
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
