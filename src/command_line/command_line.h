// The command line: the program takes its answers in the dialogue, so its arguments only ask
// for the usage or the version.
#ifndef DOUBLE_THRESHOLD_COMMAND_LINE_H
#define DOUBLE_THRESHOLD_COMMAND_LINE_H

// What the arguments ask for.
enum command_request {
    REQUEST_RUN,      // none given: the dialogue
    REQUEST_HELP,     // --help alone
    REQUEST_VERSION,  // --version alone
    REQUEST_REFUSED,  // anything else; the refusal is printed
};

// Whose command line it is, which its texts name.
enum command_program {
    PROGRAM_ALONE,  // double-threshold: MSG_USAGE, MSG_VERSION, MSG_UNKNOWN_ARGUMENT...
    PROGRAM_MPI,    // double-threshold-mpi: MSG_MPI_USAGE, MSG_MPI_VERSION...
};

// Reads the argc - 1 arguments of argv. For anything but a lone --help or --version, prints the
// refusal of program (MSG_UNKNOWN_ARGUMENT naming the first unknown argument, or
// MSG_TOO_MANY_ARGUMENTS, or their MSG_MPI_ counterparts) on standard error and returns
// REQUEST_REFUSED; nothing else is read or written.
command_request read_command_line(int argc, const char *const *argv,
                                  command_program program = PROGRAM_ALONE);

// Answers REQUEST_HELP or REQUEST_VERSION on standard output in the texts of program. Returns
// the exit status: 0, or 1 when standard output could not be written.
int answer_request(command_request request, command_program program = PROGRAM_ALONE);

#endif
