/*
 * Opens, reopens, closes and discards the output, with -1 or null marking what is not held. A
 * direct stream owns descriptor, and directory and temporary_directory can be one and the same
 * descriptor, so closing has to tell these cases apart. Pending removals go by name through the
 * directory descriptors, so here they are cleared or carried out before those are closed.
 */
#include "output/output_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "output/pending_removal.h"
#include "process/ending_signals.h"

fault open_output_name(output_file *output, bool *regular, char *text, bool *text_fits) {
    const held_signals held;
    // Reset first: reopen_output may just have closed the old number, and a target that is not
    // regular sets no new one.
    output->directory = -1;
    *text_fits = false;
    const fault opened =
        open_as_plain_write(output->name, &output->created, held.previous(), &output->descriptor);
    if (failed(opened)) {
        return opened;
    }
    struct stat status;
    if (fstat(output->descriptor, &status) != 0) {
        const fault f = error_fault(FAULT_CANNOT_WRITE_OUTPUT, output->name, errno);
        close(output->descriptor);
        output->descriptor = -1;
        return f;
    }
    *regular = S_ISREG(status.st_mode);
    if (*regular) {
        output->directory = find_directory(output->name, status, output->base, text, text_fits);
    }
    if (output->created && output->directory >= 0) {
        set_pending(&pending_created, output->directory, output->base, status, true);
    }
    return fault();
}

fault reopen_output(output_file *output) {
    clear_pending(&pending_created);  // that file has left the name: it is not the run's
    close(output->descriptor);
    // The temporary file still needs its directory: with both at 5 nothing is closed here, with 5
    // and 7 only 5 is.
    if (output->directory >= 0 && output->directory != output->temporary_directory) {
        close(output->directory);
    }
    static char text[OUTPUT_PATH_SIZE];  // not on the stack, as find_directory's
    bool text_fits;
    bool regular = false;
    return open_output_name(output, &regular, text, &text_fits);
}

void close_output(output_file *output) {
    if (output->file != nullptr) {
        std::fclose(output->file);
        output->file = nullptr;
        // Otherwise the stream held the temporary file, and descriptor is still open and closed
        // below.
        if (output->direct) {
            output->descriptor = -1;  // the stream's own
        }
    }
    if (output->descriptor >= 0) {
        close(output->descriptor);
    }
    output->descriptor = -1;
    // A descriptor shared by both is left to the close of directory below, so that it is closed
    // once.
    if (output->temporary_directory >= 0 && output->temporary_directory != output->directory) {
        close(output->temporary_directory);
    }
    output->temporary_directory = -1;
    if (output->directory >= 0) {
        close(output->directory);
    }
    output->directory = -1;
}

fault discard_output(output_file *output, const fault &f) {
    bool temporary_removed;
    bool created_removed;
    {
        const held_signals held;
        // Both removals are tried even when the first fails.
        temporary_removed = remove_pending(&pending_temporary);
        created_removed = remove_pending(&pending_created);
    }
    close_output(output);
    if (temporary_removed && created_removed) {
        return f;
    }
    fault left = error_fault(FAULT_CANNOT_WRITE_LEFT, f.name, f.error);
    // When both removals failed, the temporary file is the one named.
    left.path = !temporary_removed ? output->temporary_path : output->name;
    return left;
}
