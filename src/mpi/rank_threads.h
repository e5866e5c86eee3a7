// The threads of a rank: the CPUs it may run on, shared with the ranks of its host that may run
// on the same ones.
#ifndef DOUBLE_THRESHOLD_RANK_THREADS_H
#define DOUBLE_THRESHOLD_RANK_THREADS_H

// Sets the threads of the worker pool (set_thread_count) of each rank, which all call this at
// once: the CPUs the rank may use (process_cpus), divided among the ranks on
// its host whose affinity masks share a CPU with its own, at least 1. One rank alone on a
// host uses every CPU it may, as the program does; ranks bound to CPUs of their own use theirs.
void share_cpus_among_ranks();

// The ranks of counted masks (count of them, the CPU masks of one host's ranks) that share a
// CPU with mask, mask itself among them if it is in masks: at least 1.
long ranks_sharing_cpus(const unsigned char *mask, const unsigned char *masks, long count,
                        long mask_bytes);

#endif
