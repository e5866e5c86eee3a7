// The threads that share the steps whose parts do not depend on each other: the calling thread
// and a few workers, started once, when a step first needs them, and kept until the process
// ends. Workers block every signal, so that signals reach the main thread; they allocate
// nothing, so exhausted memory never ends the run from one of them. Nothing here throws or
// aborts: a worker that cannot be started leaves fewer, and the parts are done all the same.
#ifndef DOUBLE_THRESHOLD_WORKER_POOL_H
#define DOUBLE_THRESHOLD_WORKER_POOL_H

// The most threads a step uses, however many CPUs the process may run on. On the machine of
// bench/results/2026-12-19.md (15 CPUs of a virtual machine), whole runs on blobs 8000² took
// 0.35 s on 1 CPU, 0.23 on 4, 0.17 on 8, 0.151 on 12 and 0.149 on 15, on natural 4000² 0.085,
// 0.063, 0.049, 0.048 and 0.048 (medians of 5): the gain stops at 12. The steps split are
// bound by memory bandwidth and the kernel's page faults, and the serial rest (the reading of
// the file, the passes, the sync of the output, the release of the memory) stays.
constexpr long MOST_USEFUL_THREADS = 12;

// The name each worker thread is given (at most 15 characters), as top -H and
// /proc/PID/task/TID/comm show it.
constexpr const char *WORKER_NAME = "dt-worker";

// Sets the threads that steps use, the calling thread among them: at least 1 (no worker then),
// or 0 for the process's own count, the least of process_cpus (cpu_count.h) and
// MOST_USEFUL_THREADS, which is used until this is called. For tests and benchmarks.
void set_thread_count(long threads);

// The threads that steps use (at least 1), as set_thread_count set it.
long thread_count();

// Calls work(part, context) once for every part from 0 to parts - 1, spread over the calling
// thread and up to thread_count() - 1 workers (started here when fewer run), and returns when
// all are done. The pieces of work may run in any order and at once, but for the one numbered 0,
// which the calling thread always does itself (so work that must stay the caller's, such as a
// write whose signals the caller takes, is given number 0): work must not allocate, and what one
// piece writes no other may read or write. Called from one thread at a time, and never
// from a part (split_range calls it too): a call while another is under way prints
// MSG_PARTS_REENTERED and aborts, in every build.
void run_parts(long parts, void (*work)(long part, void *context), void *context);

// The workers running now (0 before a step needed one, or where none could be started).
long running_workers();

#endif
