#include "faults/report.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "faults/escaped_text.h"
#include "faults/fault_text.h"
#include "faults/messages.h"

namespace {

void (*line_start)() = nullptr;
const char *prefix = MSG_ERROR_PREFIX;

// Whether standard output is another file than standard error (sent to /dev/null, a file or a
// pipe while the error stream goes elsewhere), so that a line on it alone may reach nobody.
bool output_elsewhere() {
    struct stat output;
    struct stat errors;
    if (fstat(2, &errors) != 0) {
        return false;  // no error stream to tell
    }
    return fstat(1, &output) != 0 || output.st_dev != errors.st_dev ||
           output.st_ino != errors.st_ino;
}

}  // namespace

const char *error_prefix() {
    return prefix;
}

void set_error_prefix(const char *given) {
    prefix = given;
}

void set_line_start(void (*start)()) {
    line_start = start;
}

void report_fault(const fault &f) {
    if (line_start != nullptr) {
        line_start();
    }
    write_fault(stdout, f);
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    // The transcript stays as it is; the error stream gets the line too where the transcript
    // may reach nobody.
    if (!written || output_elsewhere()) {
        std::fputs(prefix, stderr);
        write_fault(stderr, f);
    }
}

fault report_success(const char *name, bool output_open) {
    // A name of the dialogue is at most 4095 bytes.
    static char shown[4095 * LONGEST_ESCAPE + sizeof "..."];
    escape_text(name, ESCAPE_CONTROLS, shown, sizeof shown - sizeof "...");
    std::printf(MSG_SUCCESS, shown);
    errno = 0;
    const bool reported = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (output_open && reported) {
        return fault();
    }
    const int error = !output_open ? EBADF : errno != 0 ? errno : EIO;
    const fault f = error_fault(FAULT_DIALOGUE_UNWRITTEN, name, error);
    report_fault(f);
    return f;
}

void report_waiting_for_lock(const char *name) {
    if (line_start != nullptr) {
        line_start();
    }
    std::fflush(stdout);
    // Shown as every name of a line is, its control bytes escaped; a name of the dialogue is
    // at most 4095 bytes.
    static char shown[4095 * LONGEST_ESCAPE + sizeof "..."];
    escape_text(name, ESCAPE_CONTROLS, shown, sizeof shown - sizeof "...");
    std::fputs(prefix, stderr);
    std::fprintf(stderr, MSG_WAITING_FOR_LOCK, shown);
    std::fflush(stderr);
}

void end_run(const fault &f) {
    report_fault(f);
    std::exit(1);
}
