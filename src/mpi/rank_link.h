// The one unit through which the ranks of a run talk to each other: the run's start and end on
// every rank, the steps that rank 0 shares, its answers and plans handed to every rank field by
// field, the faults and errnos the ranks find, settled as the first failing rank's by rank order,
// the bytes rank 0 sends to a rank, the border link of the bands, and what the ranks of one host
// hold in common. The functions that talk are called by every rank of the run at once, unless
// they say otherwise. MPI-IO's own file calls are band_io's.
#ifndef DOUBLE_THRESHOLD_RANK_LINK_H
#define DOUBLE_THRESHOLD_RANK_LINK_H

#include <cstdint>

#include "faults/fault.h"
#include "mpi/band_rounds.h"
#include "mpi/input_plan.h"

// What rank 0 tells the other ranks at each point where the run may go on, ask again or end.
enum shared_step {
    SHARED_GO_ON,      // the next step follows
    SHARED_ASK_AGAIN,  // the answer was refused and is asked again (at a terminal)
    SHARED_END_RUN,    // the run ends with rank 0's message, status 1
};

// Starts the run's ranks, from the command line's arguments (which the runtime may take its own
// from): only the main thread of a rank talks to the others; the worker pool's threads share its
// steps.
void start_ranks(int *argc, char ***argv);

// Ends this rank's part in the run; nothing talks to the other ranks after it.
void end_ranks();

// Returns once every rank of the run has called it.
void wait_for_every_rank();

// This rank's number in the run, from 0.
int rank_number();

// The ranks of the run.
int rank_count();

// Hands rank 0's step to every rank and returns it. The ranks other than 0 end quietly with
// status 1 on SHARED_END_RUN: rank 0 prints the message.
shared_step share_step(shared_step step);

// Hands rank 0's count values to every rank, into values.
void share_longs(long *values, int count);

// Hands rank 0's count values to every rank, into values.
void share_doubles(double *values, int count);

// Hands rank 0's text (NUL-terminated within size bytes) to every rank, into text.
void share_text(char *text, long size);

// Hands rank 0's *identity to every rank, field by field.
void share_identity(file_identity *identity);

// Hands rank 0's *plan to every rank, field by field.
void share_input_plan(input_plan *plan);

// The fault of the first rank, by rank order, that has one (mine on this rank), on every rank;
// no fault when none has. Its kind, errno, numbers and detail cross as they are, and its name and
// path as texts (cut to 8191 bytes): on the first failing rank they are its own, on the others
// they point into this unit's storage, which holds them until the next call.
fault first_rank_fault(const fault &mine);

// The errno of the first rank, by rank order, whose error is not 0, on every rank; 0 when none
// is.
int first_rank_error(int error);

// Rank 0 sends count bytes from bytes to rank to; rank to (not 0) receives them into bytes. The
// two call this alone.
void move_bytes(unsigned char *bytes, long count, int to);

// Whether this rank runs on rank 0's host.
bool on_root_host();

// The ranks on this rank's host, which share its memory; where they are at most most, every
// one's bytes of mine is gathered into all (most * bytes of them), in their order on the host.
long gather_on_host(const void *mine, long bytes, void *all, long most);

// The largest value of the ranks on this rank's host that give the same colour (at least 0),
// this rank among them; their count into *ranks.
long largest_in_host_group(int colour, long value, long *ranks);

// Whether holds is true on every rank.
bool on_every_rank(bool holds);

// What the border link of a rank's band holds: the ranks of the bands before and after it
// (band_neighbours), or none.
struct rank_borders {
    long before;  // none below 0
    long after;   // none from rank_count() on
};

// The border link of this rank's band among the bands of the other ranks (band_rounds.h), its
// neighbours held in *borders, which outlives it: those of band_neighbours for a band with rows
// and columns, none for another.
border_link rank_border_link(const band_planes &band, rank_borders *borders);

#endif
