// double-threshold-mpi: the program's run with the image shared out in bands of rows among the
// ranks of an MPI job. Rank 0 holds the dialogue, as the program does, and hands the answers to
// the other ranks; every rank reads, settles and writes its own band, and rank 0 commits the
// result with the program's replace.
#include <mpi.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "console/busy_terminal.h"
#include "console/dialogue.h"
#include "faults/escaped_text.h"
#include "faults/messages.h"
#include "faults/report.h"
#include "greymap/greymap_header.h"
#include "greymap/greymap_raster.h"
#include "greymap/greymap_write.h"
#include "mpi/band_io.h"
#include "mpi/band_planes.h"
#include "mpi/band_rounds.h"
#include "mpi/band_split.h"
#include "mpi/host_memory.h"
#include "mpi/rank_threads.h"
#include "mpi/shared_copy.h"
#include "mpi/shared_names.h"
#include "output/in_place_copy.h"
#include "output/output_file.h"
#include "output/temporary_file.h"
#include "process/ending_signals.h"
#include "storage/byte_buffer.h"
#include "thresholding/plane_layout.h"

namespace {

// What rank 0 tells the others at each point where the run may end or ask again.
enum run_step {
    STEP_GO,     // the next step follows
    STEP_AGAIN,  // the answer was refused and is asked again (at a terminal)
    STEP_END,    // the run ends with rank 0's message, status 1
};

// The input as rank 0 found it, for every rank.
struct input_plan {
    long width;
    long height;
    long maximum;        // as greymap_header has it
    long raster;         // where the raw raster starts in the file
    int sample_bytes;    // 1 or 2
    int from_root;       // the samples come from rank 0, not from the file
    file_identity file;  // the file rank 0 read the header from, which every rank reads
};

int rank_number() {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

int rank_count() {
    int ranks = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    return ranks;
}

// Hands rank 0's step to every rank; returns it. Ranks other than 0 end the run quietly with
// status 1 on STEP_END: rank 0 prints the message.
int share_step(int step) {
    MPI_Bcast(&step, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (step == STEP_END && rank_number() != 0) {
        MPI_Finalize();
        std::exit(1);
    }
    return step;
}

// Rank 0: ends the whole run with f, after telling the other ranks. The message goes out
// before MPI is finalized, which may end the forwarding of standard output (under mpirun).
[[noreturn]] void end_all(const fault &f) {
    report_fault(f);
    std::fflush(stdout);
    share_step(STEP_END);
    MPI_Finalize();
    std::exit(1);
}

// Rank 0: after the refusal f (or none), tells the others whether the answer is asked again,
// or ends the run when it cannot be. Returns whether it is asked again.
bool again_or_end(const fault &f) {
    if (!failed(f)) {
        share_step(STEP_GO);
        return false;
    }
    if (!ask_again(f)) {
        end_all(f);
    }
    share_step(STEP_AGAIN);
    return true;
}

// Rank 0: reads the header of the input called name and finds how its samples reach the ranks
// (*plan); where MPI-IO cannot read them at their offsets (a pipe, a FIFO, a plain raster, a
// file that seems too short), gathers them all into *held, as the program gathers a pipe's.
// Returns no fault, or the fault of the input.
fault read_input_plan(const char *name, input_plan *plan, unsigned char **held) {
    *held = nullptr;
    fault f = make_fault(FAULT_CANNOT_OPEN_INPUT, name);
    std::FILE *file = std::fopen(name, "rb");
    if (file == nullptr) {
        f.error = errno;
        return f;
    }
    struct stat status;
    const bool known = fstat(fileno(file), &status) == 0;
    if (known) {
        plan->file = identity_of(status);
    }
    if (known && S_ISDIR(status.st_mode)) {
        std::fclose(file);
        f.error = EISDIR;
        return f;
    }
    greymap_header header = {};
    f = read_greymap_header(file, &header);
    if (!failed(f)) {
        f = check_greymap_size(header.width, header.height);
    }
    f.name = name;
    if (!failed(f)) {
        plan->width = header.width;
        plan->height = header.height;
        plan->maximum = header.maximum;
        plan->raster = header.raster_start;
        plan->sample_bytes = header.raster == RASTER_WORDS ? 2 : 1;
        const long least = least_raster_bytes(&header, header.width, header.height);
        plan->from_root = !known || !S_ISREG(status.st_mode) || !raster_at_offsets(header.raster) ||
                          status.st_size - header.raster_start < least;
        if (plan->from_root && plan->width > 0 && plan->height > 0) {
            bool words = false;
            f = gather_greymap_raster(file, name, &header, plan->width, plan->height, held, &words);
            plan->sample_bytes = words ? 2 : 1;
            if (failed(f)) {
                disalloc_bytes(*held);
                *held = nullptr;
            }
        }
    }
    release_greymap_header(&header);
    std::fclose(file);
    return f;
}

// Moves count bytes from rank 0 to rank to (on rank 0) or into bytes (on rank to), in calls of
// int counts.
void move_bytes(unsigned char *bytes, long count, int to) {
    const long largest = 1L << 30;
    for (long done = 0; done < count; done += largest) {
        const int now = static_cast<int>(count - done < largest ? count - done : largest);
        if (rank_number() == 0) {
            MPI_Send(bytes + done, now, MPI_BYTE, to, 3, MPI_COMM_WORLD);
        } else {
            MPI_Recv(bytes + done, now, MPI_BYTE, 0, 3, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
    }
}

// Every rank: the held rows' bytes of band into bytes (held_bytes of them), read with MPI-IO from
// the file called name or sent by rank 0 from held (its gathered raster). Returns 0 or the errno of
// the read.
int take_band_bytes(const input_plan &plan, const char *name, const band_planes &band,
                    const unsigned char *held, unsigned char *bytes) {
    if (!plan.from_root) {
        return read_band_bytes(MPI_COMM_WORLD, name, &plan.file, plan.raster, band,
                               plan.sample_bytes, bytes);
    }
    const int ranks = rank_count();
    if (rank_number() != 0) {
        move_bytes(bytes, held_bytes(band, plan.sample_bytes), 0);
        return 0;
    }
    const long row = plan.width * plan.sample_bytes;
    for (int to = 0; to < ranks; to++) {
        long first;
        long end;
        band_rows(to, ranks, plan.height, &first, &end);
        band_planes theirs;
        plan_band(&theirs, plan.width, plan.height, first, end);
        const long count = held_bytes(theirs, plan.sample_bytes);
        unsigned char *from = const_cast<unsigned char *>(held) + theirs.held_first * row;
        if (to == 0) {
            std::memcpy(bytes, from, static_cast<std::size_t>(count));
        } else {
            move_bytes(from, count, to);
        }
    }
    return 0;
}

// The bytes of the three bit planes that classify_band makes for band.
long plane_bytes(const band_planes &band) {
    const long rows = band.held_end - band.held_first;
    if (rows <= 0 || band.width <= 0) {
        return 0;
    }
    bit_planes planes;
    plan_bit_planes(&planes, band.width, rows, shape_lies_across(band.width, rows));
    return 3 * plane_size(planes) * static_cast<long>(sizeof(uint64_t));
}

// Every rank: the memory that grows with its band, tried where a failure can still be shared.
// Sets *bytes to a block for the held rows' bytes (kept), and tries a block of the planes'
// size beside it (released at once: classify_band makes the planes, which would otherwise
// fail on one rank alone, ending it by itself). Returns 0 when both fit, else the fault kind
// of the block that did not, as 1 + kind; *bytes is then nullptr.
int take_band_memory(const input_plan &plan, const band_planes &band, unsigned char **bytes) {
    if (!try_alloc_bytes(bytes, held_bytes(band, plan.sample_bytes) + 1)) {
        return 1 + FAULT_VECTOR_MEMORY;
    }
    unsigned char *planes = nullptr;
    const long need = plane_bytes(band);
    if (need > 0 && !try_alloc_bytes(&planes, need)) {
        disalloc_bytes(*bytes);
        *bytes = nullptr;
        return 1 + FAULT_MATRIX_MEMORY;
    }
    disalloc_bytes(planes);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Only the main thread of a rank calls MPI; the worker pool's threads share its steps.
    set_error_prefix(MSG_MPI_ERROR_PREFIX);
    int provided = MPI_THREAD_SINGLE;
    // The runtime's threads, started by MPI_Init, are started with the signals from outside
    // blocked and keep them so: such a signal then reaches the main thread, which catches it,
    // or holds it through rank 0's commit, never a thread that would end the rank mid-step.
    sigset_t before_init;
    block_outside_signals(&before_init);
    choose_file_components();
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    restore_signals(&before_init);
    const int rank = rank_number();
    const int ranks = rank_count();
    share_cpus_among_ranks(MPI_COMM_WORLD);
    // The arguments, as the program takes them: rank 0 reads them and answers or refuses, and
    // every rank ends with its status (2 for a refusal) before anything is read or written.
    int status = -1;
    if (rank == 0) {
        const command_request request = read_command_line(argc, argv, PROGRAM_MPI);
        if (request == REQUEST_REFUSED) {
            status = 2;
        } else if (request != REQUEST_RUN) {
            status = answer_request(request, PROGRAM_MPI);
        }
        std::fflush(stderr);
    }
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (status >= 0) {
        MPI_Finalize();
        return status;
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

    // The input: asked by rank 0, read by every rank, its faults found by all of them.
    input_plan plan = {};
    band_planes band;
    unsigned char *bytes = nullptr;
    for (;;) {
        unsigned char *held = nullptr;
        if (rank == 0) {
            fault f = ask(MSG_PROMPT_INPUT, MSG_LABEL_INPUT, input_name, true);
            if (failed(f)) {
                end_all(f);
            }
            f = leads_to_own_descriptor(input_name) ? make_fault(FAULT_INPUT_NOT_SHARED, input_name)
                                                    : read_input_plan(input_name, &plan, &held);
            if (again_or_end(f)) {
                continue;
            }
        } else if (share_step(STEP_GO) == STEP_AGAIN) {
            continue;
        }
        MPI_Bcast(&plan, sizeof plan, MPI_BYTE, 0, MPI_COMM_WORLD);
        MPI_Bcast(input_name, sizeof input_name, MPI_CHAR, 0, MPI_COMM_WORLD);
        long first;
        long end;
        band_rows(rank, ranks, plan.height, &first, &end);
        plan_band(&band, plan.width, plan.height, first, end);
        // A band that does not fit ends the run from rank 0, with the message of the memory
        // that one rank or more could not have, before anything is read.
        int short_of = take_band_memory(plan, band, &bytes);
        // The ranks of a host that share its memory limit must hold their bands together.
        if (!hosts_hold_bands(MPI_COMM_WORLD,
                              held_bytes(band, plan.sample_bytes) + plane_bytes(band)) &&
            short_of == 0) {
            disalloc_bytes(bytes);
            bytes = nullptr;
            short_of = 1 + FAULT_MATRIX_MEMORY;
        }
        int worst_short = 0;
        MPI_Allreduce(&short_of, &worst_short, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        if (worst_short != 0) {
            disalloc_bytes(held);
            disalloc_bytes(bytes);
            if (rank == 0) {
                end_all(make_fault(static_cast<fault_kind>(worst_short - 1)));
            }
            share_step(STEP_GO);
        }
        const int error = take_band_bytes(plan, input_name, band, held, bytes);
        disalloc_bytes(held);
        long above = first_sample_above(band, bytes, plan.sample_bytes, plan.maximum);
        above = above < 0 ? LONG_MAX : above;
        long first_above = LONG_MAX;
        int worst = 0;
        MPI_Allreduce(&above, &first_above, 1, MPI_LONG, MPI_MIN, MPI_COMM_WORLD);
        MPI_Allreduce(&error, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        fault f;
        if (first_above != LONG_MAX) {
            f = count_fault(FAULT_RAW_ABOVE_MAXIMUM, input_name, first_above + 1, plan.maximum);
        } else if (worst != 0) {
            f = error_fault(FAULT_CANNOT_READ_INPUT, input_name, worst);
        }
        if (failed(f)) {
            disalloc_bytes(bytes);
            bytes = nullptr;
        }
        if (rank == 0 ? again_or_end(f) : share_step(STEP_GO) == STEP_AGAIN) {
            continue;
        }
        break;
    }

    // The thresholds and the output: asked by rank 0; the output prepared there, with the
    // header written, and its temporary file named so that every rank can open it.
    double thresholds[2] = {0, 0};
    long header_length = 0;
    file_identity temporary_file = {};
    static char temporary[OUTPUT_PATH_SIZE];
    if (rank == 0) {
        fault f = ask_threshold(MSG_PROMPT_LOWER, MSG_LABEL_LOWER, &thresholds[0]);
        if (!failed(f)) {
            f = ask_threshold(MSG_PROMPT_UPPER, MSG_LABEL_UPPER, &thresholds[1]);
        }
        if (failed(f)) {
            end_all(f);
        }
        do {
            f = ask(MSG_PROMPT_OUTPUT, MSG_LABEL_OUTPUT, output_name, true);
            if (failed(f)) {
                end_all(f);
            }
            end_answers();
            f = leads_to_own_descriptor(output_name)
                    ? make_fault(FAULT_OUTPUT_NOT_SHARED, output_name)
                    : prepare_output(output_name, &output);
            if (!failed(f) && output.direct) {
                // The ranks write at offsets, which only a regular file takes.
                f = discard_output(&output, make_fault(FAULT_OUTPUT_NOT_REGULAR, output_name));
            }
            if (failed(f) && !ask_again(f)) {
                end_all(f);
            }
        } while (failed(f));
        f = name_temporary(&output);
        if (!failed(f)) {
            std::fflush(stdout);
            f = write_greymap_header(output.file, plan.width, plan.height, input_name,
                                     thresholds[0], thresholds[1], output_name);
        }
        if (!failed(f) && std::fflush(output.file) != 0) {
            f = error_fault(FAULT_CANNOT_WRITE_OUTPUT, output_name, errno);
        }
        header_length = std::ftell(output.file);
        // The room of the whole result, reserved before a rank writes: MPI-IO says of a full
        // disk, a quota or the file-size limit only that a write failed, which would be named
        // an input/output error.
        if (!failed(f)) {
            f = reserve_room(fileno(output.file), header_length + plan.width * plan.height,
                             FAULT_CANNOT_WRITE_OUTPUT, output_name);
        }
        if (failed(f)) {
            end_all(discard_output(&output, f));
        }
        std::snprintf(temporary, sizeof temporary, "%s", output.temporary_path);
        struct stat made;
        if (fstat(fileno(output.file), &made) != 0) {
            end_all(discard_output(&output,
                                   error_fault(FAULT_CANNOT_WRITE_OUTPUT, output_name, errno)));
        }
        temporary_file = identity_of(made);
    }
    share_step(STEP_GO);
    MPI_Bcast(thresholds, 2, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    MPI_Bcast(&header_length, 1, MPI_LONG, 0, MPI_COMM_WORLD);
    MPI_Bcast(temporary, sizeof temporary, MPI_CHAR, 0, MPI_COMM_WORLD);
    MPI_Bcast(output_name, sizeof output_name, MPI_CHAR, 0, MPI_COMM_WORLD);
    MPI_Bcast(&temporary_file, sizeof temporary_file, MPI_BYTE, 0, MPI_COMM_WORLD);

    // The computation: every band classified straight from its bytes, then settled with the
    // others.
    classify_band(&band, bytes, plan.sample_bytes == 2, thresholds[0], thresholds[1]);
    disalloc_bytes(bytes);
    lay_bands_out(&band, MPI_COMM_WORLD);
    long before;
    long after;
    band_neighbours(rank, ranks, plan.height, &before, &after);
    const bool rows = band.end > band.first;
    settle_bands(&band, rows && before >= 0 ? static_cast<int>(before) : MPI_PROC_NULL,
                 rows && after < ranks ? static_cast<int>(after) : MPI_PROC_NULL, MPI_COMM_WORLD);

    // The result: every rank's rows into the temporary file, synced; rank 0 commits it.
    const int error =
        plan.width > 0 && plan.height > 0
            ? write_band_rows(MPI_COMM_WORLD, temporary, &temporary_file, header_length, band)
            : 0;
    static shared_copy_plan copy_plan;
    plan_shared_copy(&copy_plan, output_name, temporary, header_length, plan.width, band.first,
                     band.end, rank == 0, on_root_host(MPI_COMM_WORLD));
    release_band(&band);
    int worst = 0;
    MPI_Allreduce(&error, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    // The other ranks wait for the commit, copying their rows where it copies in place, and end
    // with its status, so that the job stays whole until the end: a signal to mpirun while rank
    // 0 commits then ends every rank as at any other point (mpirun, left with only rank 0, may
    // crash or hang on it).
    fault f;
    if (rank != 0) {
        status = serve_shared_copies(copy_plan);
        MPI_Finalize();
        return status;
    }
    share_in_place_copy(&output, copy_among_ranks, &copy_plan);
    // The file the ranks wrote is rank 0's own (each checked its identity); it must also hold
    // the whole result, header and rows, before it is committed.
    struct stat written;
    if (worst == 0 && (fstat(fileno(output.file), &written) != 0 ||
                       written.st_size != header_length + plan.width * plan.height)) {
        worst = errno != 0 ? errno : EIO;
    }
    f = worst != 0
            ? discard_output(&output, error_fault(FAULT_CANNOT_WRITE_OUTPUT, output_name, worst))
            : finish_output(&output);
    if (failed(f)) {
        report_fault(f);
        // Standard output is flushed before MPI is finalized, as in end_all.
        std::fflush(stdout);
    }
    status = failed(f) ? 1 : 0;
    end_shared_copies(status);
    MPI_Finalize();
    if (failed(f)) {
        return status;
    }
    // The success line only once every rank has taken the end and finalized: a rank that is
    // killed or stopped before then ends the job without it, so that no run says success that
    // mpirun then ends with a failing status.
    static char shown_name[NAME_LENGTH * LONGEST_ESCAPE + sizeof "..."];
    escape_text(output_name, ESCAPE_CONTROLS, shown_name, NAME_LENGTH * LONGEST_ESCAPE);
    std::printf(MSG_SUCCESS, shown_name);
    // Nobody saw the dialogue or the success line when standard output failed: the output is in
    // place, and the error stream says so.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        report_fault(error_fault(FAULT_DIALOGUE_UNWRITTEN, output_name, errno != 0 ? errno : EIO));
        return 1;
    }
    return status;
}
