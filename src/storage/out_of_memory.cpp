#include "storage/out_of_memory.h"

#include "faults/report.h"

void out_of_memory(fault_kind which) {
    end_run(make_fault(which));
}
