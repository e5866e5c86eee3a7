#include "faults/report.h"

#include <cstdio>
#include <cstdlib>

#include "faults/fault_text.h"
#include "faults/prompt_line.h"

void report_fault(const fault &f) {
    start_message_line();
    write_fault(stdout, f);
    std::fflush(stdout);
}

void end_run(const fault &f) {
    report_fault(f);
    std::exit(1);
}
