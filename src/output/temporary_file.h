// The temporary file that takes the result until it is complete. Where the file system allows
// it, it has no name until one is needed (O_TMPFILE), so that nothing is left behind by a run
// that dies; elsewhere it is made with a random name and removed on failure and on signals.
#ifndef DOUBLE_THRESHOLD_TEMPORARY_FILE_H
#define DOUBLE_THRESHOLD_TEMPORARY_FILE_H

#include "faults/fault.h"
#include "output/output_state.h"

// Creates the temporary file beside the output, or when its directory does not allow that, in
// $TMPDIR or /tmp; readable and writable by the owner only. text is the output directory's path
// for messages (valid when text_fits). Sets the temporary_* fields of output and *descriptor; a
// named file is pending removal. Returns no fault; FAULT_CANNOT_WRITE_OUTPUT with the errno
// that stops it beside the output; or FAULT_NO_TEMPORARY_FILE naming the other directory, which
// cannot take it either. Call with signals blocked.
fault place_temporary(output_file *output, const char *text, bool text_fits, int *descriptor);

// Gives the temporary file a random name in its directory if it has none yet (pending removal
// from then on, with the signals held from the link to the record), and completes
// output->temporary_path. Returns no fault, or FAULT_CANNOT_WRITE_OUTPUT with the errno.
fault name_temporary(output_file *output);

#endif
