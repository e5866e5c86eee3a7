// The output file, replaced the way careful tools do it: the result is written into a new
// temporary file in the output's directory, flushed, synced and closed, and only then renamed
// over the output name, so that the old file stays whole until the new one is complete. A name
// that is neither a regular file nor new (a device, a FIFO) is written directly.
#ifndef DOUBLE_THRESHOLD_OUTPUT_FILE_H
#define DOUBLE_THRESHOLD_OUTPUT_FILE_H

#include <cstdio>

// Room for a path, the output's or the one its symbolic links lead to.
constexpr int OUTPUT_PATH_SIZE = 8192;

struct output_file {
    const char *name;               // the output name as given
    bool direct;                    // written to name itself, opened only by open_output
    std::FILE *file;                // where the result is written, once open
    char target[OUTPUT_PATH_SIZE];  // the file that the temporary file replaces
};

// Prepares writing to name. For a regular file or a new name (also through symbolic links)
// creates the temporary file, with the permissions that the output keeps or a new file gets
// (0666 less the umask); until finish_output or discard_output it is removed when the process
// exits or ends by SIGINT, SIGTERM or SIGHUP. Returns 0, or the errno that stops the write.
int prepare_output(const char *name, output_file *output);

// Opens a direct output for writing (a prepared temporary file is open already). Returns 0 or
// the errno.
int open_output(output_file *output);

// Flushes and closes the output; a temporary file is synced and renamed over its target.
// Returns 0 or the errno of the first failure, after which the temporary file is gone and
// the target untouched.
int finish_output(output_file *output);

// Closes the output; a temporary file is removed and the target left untouched.
void discard_output(output_file *output);

#endif
