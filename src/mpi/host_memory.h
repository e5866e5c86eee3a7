// Whether the ranks that share a host, and its memory limits, can hold their bands together.
// Each rank alone may get the memory of its band (the allocator hands out pages that are not
// yet backed), while the ranks of one memory cgroup together outgrow it: the kernel then ends
// one by its out-of-memory killer, without a word. So the bands of the ranks that share a host
// and a memory cgroup are summed and checked against the limit that holds them.
#ifndef DOUBLE_THRESHOLD_HOST_MEMORY_H
#define DOUBLE_THRESHOLD_HOST_MEMORY_H

// What a rank holds besides its band: the MPI runtime's own memory and its shared segments,
// measured in a memory cgroup at about 6 MiB a process (4 ranks and mpirun on a small image,
// 29 MiB in all), with room to spare.
constexpr long RANK_FIXED_BYTES = 8L << 20;

// Whether need bytes on each rank, with RANK_FIXED_BYTES beside each, fit together on every
// host within the memory limit of the ranks' common memory cgroup (or the machine's memory and
// swap). Called by every rank at once; the answer is every rank's.
bool hosts_hold_bands(long need);

// Whether ranks ranks of need bytes each, with RANK_FIXED_BYTES beside each, fit in limit.
bool bands_fit(long ranks, long need, unsigned long limit);

#endif
