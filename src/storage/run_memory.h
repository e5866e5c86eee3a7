// What a run holds at its peak.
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

#endif
