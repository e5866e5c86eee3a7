/*
 * Screens a benchmark's command line: options first, then the argument count, then the thresholds,
 * and the first check that fails picks the message. *status is set to 2 at the start, so only the
 * help path changes it, and it has a meaning only when false is returned.
 */
#include "run_arguments.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Whether text is a whole number as strtod reads it ("-5", "nan" and "inf" among them).
bool is_number(const char *text) {
    char *end;
    std::strtod(text, &end);
    return end != text && *end == '\0';
}

}  // namespace

bool screen_options(int argc, char **argv, const char *name, const char *usage, int *status) {
    *status = 2;
    // Help has a pass of its own, so that it wins wherever it stands: "--bad --help" prints the
    // usage and gives 0.
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            *status = 0;
            return false;
        }
    }
    for (int i = 1; i < argc; i++) {
        // A lone "-" passes as an operand, and so does "-5", which strtod reads whole.
        if (argv[i][0] == '-' && argv[i][1] != '\0' && !is_number(argv[i])) {
            std::fprintf(stderr, "%s: unknown option %s\n%s", name, argv[i], usage);
            return false;
        }
    }
    return true;
}

bool take_run_arguments(int argc, char **argv, const char *name, const char *usage, double *t1,
                        double *t2, int *status) {
    if (!screen_options(argc, argv, name, usage, status)) {
        return false;
    }
    if (argc != 5) {
        std::fputs(usage, stderr);
        return false;
    }
    if (!is_number(argv[2]) || !is_number(argv[3])) {
        std::fprintf(stderr, "%s: T1 and T2 must be numbers\n%s", name, usage);
        return false;
    }
    *t1 = std::strtod(argv[2], nullptr);
    *t2 = std::strtod(argv[3], nullptr);
    return true;
}
