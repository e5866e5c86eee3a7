// double-threshold: asks for a greymap, two thresholds and an output name, and writes the
// double-thresholded 0/255 image with a header that records the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "command_line/command_line.h"
#include "console/busy_terminal.h"
#include "console/dialogue.h"
#include "faults/messages.h"
#include "faults/report.h"
#include "greymap/greymap_write.h"
#include "greymap/read_greymap.h"
#include "output/output_file.h"
#include "process/ending_signals.h"
#include "process/standard_streams.h"
#include "storage/image_matrix.h"
#include "thresholding/double_thresholding.h"

namespace {

// Opens the named input for reading into *file; the fault when it cannot be opened or is a
// directory.
fault open_input(const char *name, std::FILE **file) {
    *file = std::fopen(name, "rb");
    if (*file == nullptr) {
        return error_fault(FAULT_CANNOT_OPEN_INPUT, name, errno);
    }
    struct stat status;
    if (fstat(fileno(*file), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(*file);
        return error_fault(FAULT_CANNOT_OPEN_INPUT, name, EISDIR);
    }
    return fault();
}

// Reads the named greymap into a new image matrix (none when it has no pixels). Returns no
// fault, or the fault of the file.
fault read_input(const char *name, double ***image, long *width, long *height) {
    std::FILE *file;
    fault f = open_input(name, &file);
    if (!failed(f)) {
        f = read_greymap(file, name, image, width, height);
        std::fclose(file);
    }
    return f;
}

// Ends the run with f when it is a fault that cannot be mended by asking again.
void end_unless_asked_again(const fault &f) {
    if (failed(f) && !ask_again(f)) {
        end_run(f);
    }
}

// Writes the result to the prepared output; ends the run when it cannot be written, with the
// file that the output replaces left as it was (or, when the copy in place failed, with the
// whole result kept in the temporary file that the message names).
void write_output(output_file *output, double **image, long width, long height,
                  const char *input_name, double t1, double t2) {
    // The output may be the dialogue's own stream (/dev/stdout): what it printed comes first.
    std::fflush(stdout);
    fault f = write_greymap(output->file, image, width, height, input_name, t1, t2, output->name);
    if (failed(f)) {
        f = discard_output(output, f);
    } else {
        // Buffered bytes reach the file only at the flush, so a full disk may show only there.
        f = finish_output(output);
    }
    if (failed(f)) {
        end_run(f);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Arguments only ask for the usage or the version; anything else is refused before the
    // run reads or writes anything.
    const command_request request = read_command_line(argc, argv);
    if (request == REQUEST_REFUSED) {
        return 2;
    }
    if (request != REQUEST_RUN) {
        return answer_request(request);
    }
    // A write to a pipe without a reader, or beyond the file-size limit, fails with its error
    // (reported like any other) instead of ending the process without a word.
    ignore_write_signals();
    const bool output_open = occupy_standard_streams();
    // A signal that ends the run while it is busy gives the terminal back first.
    catch_ending_signals();
    add_ending_cleanup(give_terminal_back);

    static char input_name[NAME_LENGTH + 1];
    static char output_name[NAME_LENGTH + 1];
    static output_file output;
    double **image;
    long width;
    long height;

    // Every failure line begins a line of its own, also after a prompt that stands open.
    set_line_start(start_message);
    std::fputs("\n", stdout);
    std::fputs(MSG_BANNER, stdout);
    // A refused answer is asked again at a terminal; elsewhere it ends the run.
    fault f;
    do {
        f = ask(MSG_PROMPT_INPUT, MSG_LABEL_INPUT, input_name, true);
        if (failed(f)) {
            end_run(f);
        }
        begin_busy(BUSY_READING);
        f = read_input(input_name, &image, &width, &height);
        end_busy(true);  // keys typed meanwhile go to the next answers
        end_unless_asked_again(f);
    } while (failed(f));
    double t1;
    double t2;
    f = ask_thresholds(&t1, &t2);
    if (failed(f)) {
        end_run(f);
    }
    do {
        f = ask(MSG_PROMPT_OUTPUT, MSG_LABEL_OUTPUT, output_name, true);
        if (failed(f)) {
            end_run(f);
        }
        end_answers();
        // Before the computation, so that an output that cannot be written is reported at once.
        f = prepare_output(output_name, &output);
        end_unless_asked_again(f);
    } while (failed(f));

    begin_busy(BUSY_THRESHOLDING);
    if (image != nullptr) {
        double_thresholding(image, width, height, t1, t2);
    }
    begin_busy(BUSY_WRITING);
    write_output(&output, image, width, height, input_name, t1, t2);
    end_busy(false);  // keys typed meanwhile are the shell's
    const fault reported = report_success(output_name, output_open);
    if (image != nullptr) {
        disalloc_matrix(image, width + 2, height + 2);
    }
    return failed(reported) ? 1 : 0;
}
