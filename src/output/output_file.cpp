/*
 * Carries one output from opening its name to the finished result, with output_file holding the
 * state between calls. prepare_output must come first: it leaves output->file as a stream either
 * on the opened target itself or on a temporary file. The caller writes the result there, and
 * finish_output then closes a direct target or syncs the temporary file and hands it to the
 * commit. Naming the file, reserving room and sharing the copy belong between those two calls,
 * while the stream is open.
 */
#include "output/output_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "output/commit.h"
#include "output/in_place_copy.h"
#include "output/pending_removal.h"
#include "output/temporary_file.h"
#include "process/ending_signals.h"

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
    output->copier = nullptr;
    output->copier_context = nullptr;
    // Registered before the open below, which may already create a file that has to be removed if
    // the run ends early.
    remove_pending_at_the_end();
    static char text[OUTPUT_PATH_SIZE];  // not on the stack, as find_directory's
    bool text_fits;
    bool regular = false;
    const fault opened = open_output_name(output, &regular, text, &text_fits);
    if (failed(opened)) {
        return opened;
    }
    output->direct = !regular;
    if (output->direct) {
        output->file = fdopen(output->descriptor, "wb");
        if (output->file == nullptr) {
            return discard_output(output, error_fault(FAULT_CANNOT_WRITE_OUTPUT, name, errno));
        }
        return fault();
    }
    int temporary = -1;
    fault placed;
    {
        // Made and recorded with the signals held, so that no signal comes between.
        const held_signals held;
        placed = place_temporary(output, text, text_fits, &temporary);
    }
    if (failed(placed)) {
        return discard_output(output, placed);
    }
    // fdopen truncates nothing whatever its mode; the plus keeps the stream readable as well,
    // matching the O_RDWR descriptor.
    output->file = fdopen(temporary, "w+b");
    if (output->file == nullptr) {
        // errno is taken before close, which may overwrite it. No stream owns the descriptor yet,
        // so it is closed by hand.
        const fault f = error_fault(FAULT_CANNOT_WRITE_OUTPUT, name, errno);
        close(temporary);
        return discard_output(output, f);
    }
    return fault();
}

void share_in_place_copy(output_file *output, in_place_copier copier, void *context) {
    output->copier = copier;
    output->copier_context = context;
}

fault name_output_file(output_file *output) {
    return name_temporary(output);
}

fault reserve_output_room(const output_file *output, long size) {
    return reserve_room(fileno(output->file), size, FAULT_CANNOT_WRITE_OUTPUT, output->name);
}

fault finish_output(output_file *output) {
    int error = std::fflush(output->file) == 0 ? 0 : errno;
    if (output->direct) {
        // fclose can still report a write error, but an earlier flush error wins: if the flush
        // gave ENOSPC and the close EIO, ENOSPC is returned. The stream and its descriptor are
        // gone even when fclose fails, so both fields are reset before close_output.
        if (std::fclose(output->file) != 0 && error == 0) {
            error = errno;
        }
        output->file = nullptr;
        output->descriptor = -1;  // closed with the stream
        close_output(output);
        return error == 0 ? fault() : error_fault(FAULT_CANNOT_WRITE_OUTPUT, output->name, error);
    }
    // The moment the temporary file is complete; until the commit the old file is untouched.
    const fault synced =
        error != 0 ? error_fault(FAULT_CANNOT_WRITE_OUTPUT, output->name, error)
                   : sync_file(fileno(output->file), FAULT_CANNOT_WRITE_OUTPUT, output->name);
    if (failed(synced)) {
        return discard_output(output, synced);
    }
    return commit_output(output);
}
