#include "output/output_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "output/output_steps.h"
#include "output/pending_removal.h"
#include "output/temporary_file.h"

namespace {

// Opens output->name as a plain write and finds where the file lies when it is a regular file
// (*regular); a file the open creates is pending removal from the moment it exists. text and
// text_fits as find_directory sets them. Returns 0 or the errno.
int open_target(output_file *output, bool *regular, char *text, bool *text_fits) {
    sigset_t previous;
    block_signals(&previous);
    output->directory = -1;
    output->descriptor = open_as_plain_write(output->name, &output->created, &previous);
    if (output->descriptor < 0) {
        const int error = errno;
        restore_signals(&previous);
        return error;
    }
    struct stat status;
    if (fstat(output->descriptor, &status) != 0) {
        const int error = errno;
        close(output->descriptor);
        output->descriptor = -1;
        restore_signals(&previous);
        return error;
    }
    *regular = S_ISREG(status.st_mode);
    *text_fits = false;
    if (*regular) {
        output->directory = find_directory(output->name, status, output->base, text, text_fits);
    }
    if (output->created && output->directory >= 0) {
        set_pending(&pending_created, output->directory, output->base, status, true);
    }
    restore_signals(&previous);
    return 0;
}

}  // namespace

fault prepare_output(const char *name, output_file *output) {
    output->name = name;
    output->direct = false;
    output->created = false;
    output->directory = -1;
    output->temporary_directory = -1;
    output->temporary_named = false;
    output->temporary_path[0] = '\0';
    output->temporary_kept = false;
    output->file = nullptr;
    catch_ending_signals();
    static char text[OUTPUT_PATH_SIZE];  // not on the stack, as find_directory's
    bool text_fits;
    bool regular = false;
    const int error = open_target(output, &regular, text, &text_fits);
    if (error != 0) {
        return output_fault(name, error);
    }
    output->direct = !regular;
    if (output->direct) {
        output->file = fdopen(output->descriptor, "wb");
        if (output->file == nullptr) {
            return discard_output(output, output_fault(name, errno));
        }
        return fault();
    }
    // Made and recorded with the signals held, so that no signal comes between.
    sigset_t previous;
    block_signals(&previous);
    int temporary = -1;
    const fault placed = place_temporary(output, text, text_fits, &temporary);
    restore_signals(&previous);
    if (failed(placed)) {
        return discard_output(output, placed);
    }
    output->file = fdopen(temporary, "w+b");
    if (output->file == nullptr) {
        const int error = errno;
        close(temporary);
        return discard_output(output, output_fault(name, error));
    }
    return fault();
}

int reopen_output(output_file *output) {
    clear_pending(&pending_created);  // that file has left the name: it is not the run's
    close(output->descriptor);
    if (output->directory >= 0 && output->directory != output->temporary_directory) {
        close(output->directory);
    }
    static char text[OUTPUT_PATH_SIZE];  // not on the stack, as find_directory's
    bool text_fits;
    bool regular = false;
    return open_target(output, &regular, text, &text_fits);
}

void close_output(output_file *output) {
    if (output->file != nullptr) {
        std::fclose(output->file);
        output->file = nullptr;
        if (output->direct) {
            output->descriptor = -1;  // the stream's own
        }
    }
    if (output->descriptor >= 0) {
        close(output->descriptor);
    }
    output->descriptor = -1;
    if (output->temporary_directory >= 0 && output->temporary_directory != output->directory) {
        close(output->temporary_directory);
    }
    output->temporary_directory = -1;
    if (output->directory >= 0) {
        close(output->directory);
    }
    output->directory = -1;
}

fault output_fault(const char *name, int error) {
    return error == 0 ? fault() : error_fault(FAULT_CANNOT_WRITE_OUTPUT, name, error);
}

fault discard_output(output_file *output, const fault &f) {
    sigset_t previous;
    block_signals(&previous);
    const int temporary_error = remove_pending(&pending_temporary);
    const int created_error = remove_pending(&pending_created);
    restore_signals(&previous);
    close_output(output);
    if (temporary_error == 0 && created_error == 0) {
        return f;
    }
    fault left = error_fault(FAULT_CANNOT_WRITE_LEFT, f.name, f.error);
    left.path = temporary_error != 0 ? output->temporary_path : output->name;
    return left;
}
