// What a run holds at its peak, the refusal of an image whose run could never be held, and
// whether a run has room for more than it needs.
#ifndef DOUBLE_THRESHOLD_RUN_MEMORY_H
#define DOUBLE_THRESHOLD_RUN_MEMORY_H

// The most memory that each step of a run on one image holds at once, the image's matrix
// included, in bytes (ULONG_MAX: more than can be represented). The steps follow each other:
// what one of them holds beside the matrix is released before the next begins.
struct run_steps {
    unsigned long reading;  // the image read into its matrix, with the reading's buffers
    unsigned long working;  // the matrix and the work state of the thresholding
    unsigned long writing;  // the matrix and the buffers of the output
};

// The most memory, in bytes, that a run of steps on threads threads (at least 1) holds at once,
// as the system counts it (resident pages, and the kernel's page tables and thread stacks);
// ULONG_MAX where that cannot be represented.
unsigned long run_peak(const run_steps &steps, long threads);

// Notes the run about to begin on an image of width x height pixels (both above 0), whose steps
// hold steps on threads threads: for out_of_memory (note_run_image, with the run's peak), for
// check_run_room and for run_has_room_for.
void note_run(long width, long height, const run_steps &steps, long threads);

// Ends the process with the out-of-memory message of alloc_matrix, as alloc_matrix would, when
// the noted run could never be held: when its peak exceeds the process's memory limit
// (memory_limit.h). Nothing when no run is noted. Allocates nothing.
void check_run_room();

// Whether the noted run, its working step holding extra bytes more, could still be held within
// the process's memory limit; true when no run is noted.
bool run_has_room_for(unsigned long extra);

#endif
