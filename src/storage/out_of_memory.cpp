#include "storage/out_of_memory.h"

#include <cstdio>
#include <cstdlib>

#include "faults/messages.h"
#include "faults/report.h"
#include "storage/memory_limit.h"

namespace {

// The image noted for the run, what its run needs, and the bound on memory when it was noted.
struct noted_image {
    bool noted;
    long width;
    long height;
    unsigned long need;
    memory_bound bound;
};
noted_image run_image = {false, 0, 0, 0, {0, BOUND_NONE}};

// Writes bytes into out as a person reads it: "N bytes" below 1 KiB, else one decimal of the
// largest binary unit that leaves at least 1 ("3.2 GiB").
void write_amount(double bytes, char (&out)[32]) {
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) {
        std::snprintf(out, sizeof out, MSG_AMOUNT_BYTES, bytes);
        return;
    }
    int unit = 0;
    bytes /= 1024;
    while (bytes >= 1024 && unit < 5) {
        bytes /= 1024;
        unit++;
    }
    std::snprintf(out, sizeof out, MSG_AMOUNT, bytes, units[unit]);
}

// Prints on standard error what the noted image needs and the bound that the run met, as one
// line after the program's name; nothing when no image is noted.
void tell_need() {
    if (!run_image.noted) {
        return;
    }
    char need[32];
    write_amount(static_cast<double>(run_image.need), need);
    char bound[32];
    write_amount(static_cast<double>(run_image.bound.bytes), bound);
    std::fputs(error_prefix(), stderr);
    std::fprintf(stderr, MSG_MEMORY_NEED, run_image.width, run_image.height, need);
    switch (run_image.bound.kind) {
        case BOUND_NONE:
            break;
        case BOUND_MACHINE:
            std::fprintf(stderr, MSG_MEMORY_BOUND_MACHINE, bound);
            break;
        case BOUND_CGROUP:
            std::fprintf(stderr, MSG_MEMORY_BOUND_CGROUP, bound);
            break;
        case BOUND_ADDRESS_SPACE:
            std::fprintf(stderr, MSG_MEMORY_BOUND_ADDRESS_SPACE, bound);
            break;
    }
    std::fputs("\n", stderr);
}

}  // namespace

void note_run_image(long width, long height, unsigned long need) {
    run_image = {true, width, height, need, process_memory_bound()};
}

void out_of_memory(fault_kind which) {
    // The line of the fault stays as it always was, the one that scripts look for; what the
    // image needed comes after it, on the error stream alone.
    report_fault(make_fault(which));
    tell_need();
    std::exit(1);
}
