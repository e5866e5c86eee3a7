#include "command_line/command_line.h"

#include <cstdio>
#include <cstring>

#include "faults/escaped_text.h"
#include "faults/messages.h"

#ifndef DT_VERSION
#error "DT_VERSION is defined by the build, from the project's version"
#endif

namespace {

// Most characters of an argument that a refusal shows, escapes counted.
constexpr std::size_t SHOWN_ARGUMENT_LENGTH = 64;

// Writes argument into out (room for SHOWN_ARGUMENT_LENGTH characters, "..." and a
// terminator) with its control bytes escaped, as the success line shows a name, so that the
// refusal stays one line; cut with "..." where it would be longer.
void show_argument(const char *argument, char (&out)[SHOWN_ARGUMENT_LENGTH + sizeof "..."]) {
    escape_text(argument, ESCAPE_CONTROLS, out, SHOWN_ARGUMENT_LENGTH);
}

}  // namespace

command_request read_command_line(int argc, const char *const *argv, command_program program) {
    if (argc <= 1) {
        return REQUEST_RUN;
    }
    const bool mpi = program == PROGRAM_MPI;
    command_request request = REQUEST_RUN;
    for (int i = 1; i < argc; i++) {
        const bool help = std::strcmp(argv[i], "--help") == 0;
        if (!help && std::strcmp(argv[i], "--version") != 0) {
            char shown[SHOWN_ARGUMENT_LENGTH + sizeof "..."];
            show_argument(argv[i], shown);
            std::fputs(mpi ? MSG_MPI_ERROR_PREFIX : MSG_ERROR_PREFIX, stderr);
            std::fprintf(stderr, mpi ? MSG_MPI_UNKNOWN_ARGUMENT : MSG_UNKNOWN_ARGUMENT, shown);
            return REQUEST_REFUSED;
        }
        request = help ? REQUEST_HELP : REQUEST_VERSION;
    }
    if (argc > 2) {
        std::fputs(mpi ? MSG_MPI_ERROR_PREFIX : MSG_ERROR_PREFIX, stderr);
        std::fprintf(stderr, mpi ? MSG_MPI_TOO_MANY_ARGUMENTS : MSG_TOO_MANY_ARGUMENTS,
                     static_cast<long>(argc - 1));
        return REQUEST_REFUSED;
    }
    return request;
}

int answer_request(command_request request, command_program program) {
    if (request == REQUEST_HELP) {
        std::fputs(program == PROGRAM_MPI ? MSG_MPI_USAGE : MSG_USAGE, stdout);
    } else {
        std::printf(program == PROGRAM_MPI ? MSG_MPI_VERSION : MSG_VERSION, DT_VERSION);
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
