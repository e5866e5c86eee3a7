#include "faults/report.h"

#include <cstdio>
#include <cstdlib>

#include "faults/fault_text.h"

namespace {

void (*line_start)() = nullptr;

}  // namespace

void set_line_start(void (*start)()) {
    line_start = start;
}

void report_fault(const fault &f) {
    if (line_start != nullptr) {
        line_start();
    }
    write_fault(stdout, f);
    std::fflush(stdout);
}

void end_run(const fault &f) {
    report_fault(f);
    std::exit(1);
}
