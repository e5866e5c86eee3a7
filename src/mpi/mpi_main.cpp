// double-threshold-mpi: the program's run with the image shared out in bands of rows among the
// ranks of an MPI job. Rank 0 holds the dialogue, as the program does, and hands the answers to
// the other ranks; every rank reads, classifies, settles and writes its own band, and rank 0
// commits the result with the program's replace. The ranks talk through rank_link alone.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "command_line/command_line.h"
#include "console/busy_terminal.h"
#include "console/dialogue.h"
#include "faults/messages.h"
#include "faults/report.h"
#include "greymap/greymap_write.h"
#include "greymap/read_greymap.h"
#include "mpi/band_io.h"
#include "mpi/band_planes.h"
#include "mpi/band_rounds.h"
#include "mpi/band_split.h"
#include "mpi/host_memory.h"
#include "mpi/rank_link.h"
#include "mpi/rank_threads.h"
#include "mpi/shared_copy.h"
#include "mpi/shared_names.h"
#include "output/output_file.h"
#include "parallel/worker_pool.h"
#include "process/ending_signals.h"
#include "process/standard_streams.h"
#include "storage/byte_buffer.h"

namespace {

// Ends the whole run with f, status 1: rank 0 prints it and tells the other ranks, which end
// quietly. Called by rank 0 while the others wait for its step, or by every rank at once. The
// message goes out before the ranks end, which may end the forwarding of standard output
// (under mpirun).
[[noreturn]] void end_all(const fault &f) {
    if (rank_number() == 0) {
        report_fault(f);
        std::fflush(stdout);
    }
    share_step(SHARED_END_RUN);
    end_ranks();
    std::exit(1);
}

// Every rank, after rank 0's refusal f (or none; the other ranks' f is not looked at): rank 0
// tells the others whether the answer is asked again, or ends the run when it cannot be.
// Returns whether it is asked again.
bool asked_again(const fault &f) {
    if (rank_number() != 0) {
        return share_step(SHARED_GO_ON) == SHARED_ASK_AGAIN;
    }
    if (!failed(f)) {
        share_step(SHARED_GO_ON);
        return false;
    }
    if (!ask_again(f)) {
        end_all(f);
    }
    share_step(SHARED_ASK_AGAIN);
    return true;
}

// Rank 0: reads the header of the input called name and finds how its samples reach the ranks
// (*plan); where they cannot be read at their offsets (a pipe, a FIFO, a plain raster, a file
// that seems too short), gathers them all into *held, as the program gathers a pipe's. Returns
// no fault, or the fault of the input.
fault read_input_plan(const char *name, input_plan *plan, unsigned char **held) {
    *held = nullptr;
    std::FILE *file = std::fopen(name, "rb");
    if (file == nullptr) {
        return error_fault(FAULT_CANNOT_OPEN_INPUT, name, errno);
    }
    struct stat status;
    const bool known = fstat(fileno(file), &status) == 0;
    if (known && S_ISDIR(status.st_mode)) {
        std::fclose(file);
        return error_fault(FAULT_CANNOT_OPEN_INPUT, name, EISDIR);
    }
    greymap_layout layout;
    const fault f = read_greymap_layout(file, name, &layout, held);
    std::fclose(file);
    if (failed(f)) {
        return f;
    }
    plan->width = layout.width;
    plan->height = layout.height;
    plan->maximum = layout.maximum;
    plan->raster = layout.raster;
    plan->sample_bytes = layout.sample_bytes;
    plan->from_root = !layout.at_offsets;
    plan->file = known ? identity_of(status) : file_identity();
    return fault();
}

// Every rank: the input, asked by rank 0 (input_name) and read by every rank into its band's
// bytes (*bytes, of the rows that *band plans), its faults found by all of them; a refused
// answer is asked again at a terminal and ends the run elsewhere, as in the program.
void take_input(char (&input_name)[NAME_LENGTH + 1], input_plan *plan, band_planes *band,
                band_parts *parts, unsigned char **bytes) {
    const int rank = rank_number();
    for (;;) {
        unsigned char *held = nullptr;
        fault f;
        if (rank == 0) {
            f = ask(MSG_PROMPT_INPUT, MSG_LABEL_INPUT, input_name, true);
            if (failed(f)) {
                end_all(f);
            }
            f = leads_to_own_descriptor(input_name) ? make_fault(FAULT_INPUT_NOT_SHARED, input_name)
                                                    : read_input_plan(input_name, plan, &held);
        }
        if (asked_again(f)) {
            continue;
        }
        share_input_plan(plan);
        share_text(input_name, sizeof input_name);
        long first;
        long end;
        band_rows(rank, rank_count(), plan->height, &first, &end);
        plan_band(band, plan->width, plan->height, first, end);
        split_band(*band, band_part_count(*band, thread_count()), parts);
        // A band that does not fit ends the run, with the message of the memory that the first
        // rank short of it could not have, before anything is read. The ranks of a host that
        // share its memory limit must hold their bands together: every rank asks, also one
        // short of its own band.
        f = take_band_memory(*band, *parts, plan->sample_bytes, bytes);
        const long need = held_bytes(*band, plan->sample_bytes) + parts_plane_bytes(*parts);
        if (!hosts_hold_bands(need) && !failed(f)) {
            disalloc_bytes(*bytes);
            *bytes = nullptr;
            f = make_fault(FAULT_MATRIX_MEMORY);
        }
        f = first_rank_fault(f);
        if (failed(f)) {
            disalloc_bytes(held);
            end_all(f);
        }
        f = read_band(*plan, input_name, *band, held, *bytes);
        disalloc_bytes(held);
        if (failed(f)) {
            disalloc_bytes(*bytes);
            *bytes = nullptr;
        }
        if (!asked_again(f)) {
            return;
        }
    }
}

// Rank 0: asks for the thresholds and the output (output_name), prepares the output and writes
// the header of the result of the input plan into its temporary file, which it names so that
// every rank can open it (*temporary_file), with the room of the whole result reserved; sets
// *header_length. Ends the run on a fault that is not asked again.
void take_output(const char *input_name, const input_plan &plan, double *thresholds,
                 char (&output_name)[NAME_LENGTH + 1], output_file *output, long *header_length,
                 file_identity *temporary_file) {
    fault f = ask_thresholds(&thresholds[0], &thresholds[1]);
    if (failed(f)) {
        end_all(f);
    }
    do {
        f = ask(MSG_PROMPT_OUTPUT, MSG_LABEL_OUTPUT, output_name, true);
        if (failed(f)) {
            end_all(f);
        }
        end_answers();
        f = leads_to_own_descriptor(output_name) ? make_fault(FAULT_OUTPUT_NOT_SHARED, output_name)
                                                 : prepare_output(output_name, output);
        if (!failed(f) && output->direct) {
            // The ranks write at offsets, which only a regular file takes.
            f = discard_output(output, make_fault(FAULT_OUTPUT_NOT_REGULAR, output_name));
        }
        if (failed(f) && !ask_again(f)) {
            end_all(f);
        }
    } while (failed(f));
    f = name_output_file(output);
    if (!failed(f)) {
        std::fflush(stdout);
        f = write_greymap_header(output->file, plan.width, plan.height, input_name, thresholds[0],
                                 thresholds[1], output_name);
    }
    if (!failed(f) && std::fflush(output->file) != 0) {
        f = error_fault(FAULT_CANNOT_WRITE_OUTPUT, output_name, errno);
    }
    *header_length = std::ftell(output->file);
    // The room of the whole result, reserved before a rank writes: MPI-IO says of a full disk, a
    // quota or the file-size limit only that a write failed, which would be named an
    // input/output error.
    if (!failed(f)) {
        f = reserve_output_room(output, *header_length + plan.width * plan.height);
    }
    struct stat made;
    if (!failed(f) && fstat(fileno(output->file), &made) != 0) {
        f = error_fault(FAULT_CANNOT_WRITE_OUTPUT, output_name, errno);
    }
    if (failed(f)) {
        end_all(discard_output(output, f));
    }
    *temporary_file = identity_of(made);
}

// Rank 0: commits the output whose rows every rank wrote into its temporary file (written, their
// errno: 0 when all did), the whole result of header_length bytes of header and then rows of
// width x height, after the ranks copy their rows where the commit copies in place (copy_plan).
// Returns no fault, or the fault of the commit, which it printed.
fault commit_output(output_file *output, shared_copy_plan *copy_plan, int written,
                    long header_length, long width, long height) {
    share_in_place_copy(output, copy_among_ranks, copy_plan);
    // The file the ranks wrote is rank 0's own (each checked its identity); it must also hold
    // the whole result, header and rows, before it is committed.
    struct stat status;
    if (written == 0 && fstat(fileno(output->file), &status) != 0) {
        written = errno;
    } else if (written == 0 && status.st_size != header_length + width * height) {
        written = EIO;  // cut or grown by another process since the ranks wrote it
    }
    const fault f =
        written != 0
            ? discard_output(output, error_fault(FAULT_CANNOT_WRITE_OUTPUT, output->name, written))
            : finish_output(output);
    if (failed(f)) {
        report_fault(f);
        // Standard output is flushed before the ranks end, as in end_all.
        std::fflush(stdout);
    }
    return f;
}

}  // namespace

int main(int argc, char **argv) {
    set_error_prefix(MSG_MPI_ERROR_PREFIX);
    // As the program, before any file is opened: the runtime's own among them.
    const bool output_open = occupy_standard_streams();
    // The runtime's threads, started with the ranks, are started with the signals from outside
    // blocked and keep them so: such a signal then reaches the main thread, which catches it, or
    // holds it through rank 0's commit, never a thread that would end the rank mid-step.
    sigset_t before_start;
    block_outside_signals(&before_start);
    choose_file_components();
    start_ranks(&argc, &argv);
    restore_signals(&before_start);
    const int rank = rank_number();
    share_cpus_among_ranks();
    // The arguments, as the program takes them: rank 0 reads them and answers or refuses, and
    // every rank ends with its status (2 for a refusal) before anything is read or written.
    long status = -1;
    if (rank == 0) {
        const command_request request = read_command_line(argc, argv, PROGRAM_MPI);
        if (request == REQUEST_REFUSED) {
            status = 2;
        } else if (request != REQUEST_RUN) {
            status = answer_request(request, PROGRAM_MPI);
        }
        std::fflush(stderr);
    }
    share_longs(&status, 1);
    if (status >= 0) {
        end_ranks();
        return static_cast<int>(status);
    }
    // A write to a pipe without a reader, or beyond the file-size limit, fails with its error.
    ignore_write_signals();
    static char input_name[NAME_LENGTH + 1];
    static char output_name[NAME_LENGTH + 1];
    static output_file output;
    if (rank != 0) {
        // Ranks other than 0 ignore the signals by which a run is ended from outside (an
        // interrupt or a termination at mpirun, which sends SIGTERM to every rank), so that rank
        // 0 ends first, after its clean-up: mpirun sends SIGKILL as soon as a rank has ended,
        // which would otherwise be one of the others, ended by the SIGTERM at once while rank 0
        // is still removing its temporary file. mpirun's SIGKILL then ends them; so does
        // anything that ends the job.
        ignore_outside_signals();
    }
    if (rank == 0) {
        catch_ending_signals();
        add_ending_cleanup(give_terminal_back);
        set_line_start(start_message);
        std::fputs("\n", stdout);
        std::fputs(MSG_BANNER, stdout);
    }

    // The input, asked and shared, and every band's bytes read.
    input_plan plan = {};
    band_planes band;
    static band_parts parts;
    unsigned char *bytes = nullptr;
    take_input(input_name, &plan, &band, &parts, &bytes);

    // The thresholds and the output, asked and prepared by rank 0 and shared.
    double thresholds[2] = {0, 0};
    long header_length = 0;
    file_identity temporary_file = {};
    static char temporary[OUTPUT_PATH_SIZE];
    if (rank == 0) {
        take_output(input_name, plan, thresholds, output_name, &output, &header_length,
                    &temporary_file);
        std::snprintf(temporary, sizeof temporary, "%s", output.temporary_path);
    }
    share_step(SHARED_GO_ON);
    share_doubles(thresholds, 2);
    share_longs(&header_length, 1);
    share_text(temporary, sizeof temporary);
    share_text(output_name, sizeof output_name);
    share_identity(&temporary_file);

    // The computation: every band classified straight from its bytes, in parts that the rank's
    // threads settle, then settled with the others.
    classify_parts(&parts, band, bytes, plan.sample_bytes == 2, thresholds[0], thresholds[1]);
    disalloc_bytes(bytes);
    rank_borders borders;
    const border_link link = rank_border_link(band, &borders);
    choose_bands_layout(&parts, link);
    settle_bands(&parts, link);

    // The result: every rank's rows into the temporary file, synced; rank 0 commits it.
    const int written = plan.width > 0 && plan.height > 0
                            ? write_band_rows(temporary, &temporary_file, header_length, parts)
                            : 0;
    static shared_copy_plan copy_plan;
    plan_shared_copy(&copy_plan, output_name, temporary, header_length, plan.width, band.first,
                     band.end, rank == 0, on_root_host());
    release_parts(&parts);
    // The other ranks wait for the commit, copying their rows where it copies in place, and end
    // with its status, so that the job stays whole until the end: a signal to mpirun while rank
    // 0 commits then ends every rank as at any other point (mpirun, left with only rank 0, may
    // crash or hang on it).
    if (rank != 0) {
        status = serve_shared_copies(copy_plan);
        end_ranks();
        return static_cast<int>(status);
    }
    const fault f =
        commit_output(&output, &copy_plan, written, header_length, plan.width, plan.height);
    status = failed(f) ? 1 : 0;
    end_shared_copies(static_cast<int>(status));
    end_ranks();
    if (failed(f)) {
        return 1;
    }
    // The success line only once every rank has taken the end and finalized: a rank that is
    // killed or stopped before then ends the job without it, so that no run says success that
    // mpirun then ends with a failing status.
    return failed(report_success(output_name, output_open)) ? 1 : 0;
}
