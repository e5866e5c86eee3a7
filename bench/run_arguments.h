// The arguments of the benchmark programs: --help, options refused, and INPUT T1 T2 OUTPUT for
// those that do a whole run.
#ifndef DOUBLE_THRESHOLD_BENCH_RUN_ARGUMENTS_H
#define DOUBLE_THRESHOLD_BENCH_RUN_ARGUMENTS_H

// Answers --help with usage on standard output (*status 0), and refuses an unknown option with
// the reason and usage on the error stream (*status 2); a negative number is not an option.
// Returns true when neither happened.
bool screen_options(int argc, char **argv, const char *name, const char *usage, int *status);

// Checks the arguments of the program name, called as "name INPUT T1 T2 OUTPUT", and sets *t1
// and *t2. --help prints usage on standard output (*status 0); an unknown option, a wrong count
// or a threshold that is not a number print the reason and usage on the error stream (*status
// 2). A negative threshold is a number, not an option. Returns true when the run may go on.
bool take_run_arguments(int argc, char **argv, const char *name, const char *usage, double *t1,
                        double *t2, int *status);

#endif
