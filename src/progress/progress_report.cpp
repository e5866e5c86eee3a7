/*
 * Keeps one process-wide hook and forwards each report to it on the caller's thread.
 */
#include "progress/progress_report.h"

namespace {

progress_hook current_hook = nullptr;

}  // namespace

void set_progress_hook(progress_hook hook) {
    current_hook = hook;
}

void report_progress(long done, long total) {
    if (current_hook != nullptr) {
        current_hook(done, total);
    }
}
