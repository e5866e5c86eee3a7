// Which names the ranks of a job can share. A name of one of the process's own descriptors
// (/dev/fd/N, /dev/stdin, /proc/self/fd/N, ...) means another file in every rank: under mpirun
// rank 0's descriptors from 3 up are the runtime's own, never the user's, so such an input would
// be read from the runtime's pipe for ever, and the other ranks would find another file or none.
#ifndef DOUBLE_THRESHOLD_SHARED_NAMES_H
#define DOUBLE_THRESHOLD_SHARED_NAMES_H

// Whether path names a descriptor of the process that opens it: textually, as /dev/fd/,
// /dev/stdin, /dev/stdout, /dev/stderr, /proc/self/, /proc/thread-self/ or /proc/PID/fd/ start it.
bool names_own_descriptor(const char *path);

// Whether name, or what its symbolic links lead to (a few levels, each read as the kernel
// would), names a descriptor of the process that opens it.
bool leads_to_own_descriptor(const char *name);

#endif
