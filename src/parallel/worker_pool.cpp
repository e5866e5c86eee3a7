#include "parallel/worker_pool.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "faults/messages.h"
#include "faults/report.h"
#include "parallel/cpu_count.h"

namespace {

// Stack of a worker: the parts need little (no recursion, no large arrays), and a small stack
// takes little of an address-space limit.
constexpr long WORKER_STACK_BYTES = 512L << 10;

// The most workers that are ever started.
constexpr long MOST_WORKERS = 64;

// The pool: the step being done, guarded by lock. A step is a generation: workers wait for the
// generation to change, then take its parts one at a time until none is left.
struct pool_state {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t step_begun = PTHREAD_COND_INITIALIZER;
    pthread_cond_t step_done = PTHREAD_COND_INITIALIZER;
    unsigned long generation = 0;
    void (*work)(long, void *) = nullptr;
    void *context = nullptr;
    long parts = 0;
    long next_part = 0;
    long unfinished = 0;
    long joiners_left = 0;  // workers that may still join the step
    long workers = 0;
    pthread_t threads[MOST_WORKERS];
    bool quitting = false;  // the process is exiting: workers return
    bool fork_handled = false;
    bool exit_handled = false;
    bool start_failed = false;  // a worker could not be started: no more are tried
};

pool_state pool;

// 0 until set_thread_count or the first use sets it.
long threads_set = 0;

// Whether a call of run_parts is under way, on any thread.
std::atomic<bool> step_under_way{false};

// Ends the process, in every build, when run_parts is entered while a call of it is under way:
// the pool holds one step at a time, and a part that waited for a step of its own would wait
// for workers that are busy with the step it belongs to.
void enter_step() {
    if (step_under_way.exchange(true)) {
        std::fputs(error_prefix(), stderr);
        std::fputs(MSG_PARTS_REENTERED, stderr);
        std::abort();
    }
}

// Marks the call of run_parts that enter_step let in as ended.
void leave_step() {
    step_under_way.store(false);
}

// Takes the parts of the current step and does them until none is left; lock is held on entry
// and on return.
void do_parts() {
    while (pool.next_part < pool.parts) {
        const long part = pool.next_part++;
        void (*work)(long, void *) = pool.work;
        void *context = pool.context;
        pthread_mutex_unlock(&pool.lock);
        work(part, context);
        pthread_mutex_lock(&pool.lock);
        if (--pool.unfinished == 0) {
            pthread_cond_signal(&pool.step_done);
        }
    }
}

// A worker: waits for each new step after the one current when it was created (created, the
// generation then) and takes part in it, until the process exits. Taking the generation at its
// start instead would let a worker started for a step miss that very step.
void *worker(void *created) {
    pthread_mutex_lock(&pool.lock);
    unsigned long seen = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(created));
    for (;;) {
        while (pool.generation == seen && !pool.quitting) {
            pthread_cond_wait(&pool.step_begun, &pool.lock);
        }
        if (pool.quitting) {
            pthread_mutex_unlock(&pool.lock);
            return nullptr;
        }
        seen = pool.generation;
        if (pool.joiners_left > 0) {
            pool.joiners_left--;
            do_parts();
        }
    }
}

// At exit, which only the thread that runs the steps calls, between steps: the workers return
// and are joined, so that nothing of theirs is left.
void stop_workers() {
    pthread_mutex_lock(&pool.lock);
    pool.quitting = true;
    pthread_cond_broadcast(&pool.step_begun);
    pthread_mutex_unlock(&pool.lock);
    for (long i = 0; i < pool.workers; i++) {
        pthread_join(pool.threads[i], nullptr);
    }
    pool.workers = 0;
}

// A child made by fork has none of the workers: it starts its own when it needs them.
void forget_workers_in_child() {
    pool.lock = PTHREAD_MUTEX_INITIALIZER;
    pool.step_begun = PTHREAD_COND_INITIALIZER;
    pool.step_done = PTHREAD_COND_INITIALIZER;
    pool.workers = 0;
    pool.start_failed = false;
}

// Starts workers until wanted run, or one cannot be started. Each starts with every signal
// blocked (its mask is the creator's at creation); they are joined at exit.
void start_workers(long wanted) {
    wanted = std::min(wanted, MOST_WORKERS);
    if (pool.workers >= wanted || pool.start_failed) {
        return;
    }
    if (!pool.fork_handled) {
        pool.fork_handled = pthread_atfork(nullptr, nullptr, forget_workers_in_child) == 0;
    }
    if (!pool.exit_handled) {
        pool.exit_handled = std::atexit(stop_workers) == 0;
        if (!pool.exit_handled) {
            return;  // workers that nobody joins would be left at exit
        }
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        pool.start_failed = true;
        return;
    }
    pthread_attr_setstacksize(&attributes, WORKER_STACK_BYTES);
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    while (pool.workers < wanted) {
        // The generation is written only by this thread, between steps.
        void *created = reinterpret_cast<void *>(static_cast<std::uintptr_t>(pool.generation));
        if (pthread_create(&pool.threads[pool.workers], &attributes, worker, created) != 0) {
            pool.start_failed = true;
            break;
        }
        // Named, so that a look at the process (top -H, /proc/PID/task) tells its workers.
        pthread_setname_np(pool.threads[pool.workers], WORKER_NAME);
        pthread_mutex_lock(&pool.lock);
        pool.workers++;
        pthread_mutex_unlock(&pool.lock);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
}

}  // namespace

void set_thread_count(long threads) {
    threads_set = threads > 0 ? threads : std::min(process_cpus(), MOST_USEFUL_THREADS);
}

long thread_count() {
    if (threads_set == 0) {
        set_thread_count(0);
    }
    return threads_set;
}

void run_parts(long parts, void (*work)(long part, void *context), void *context) {
    if (parts <= 0) {
        return;
    }
    enter_step();
    const long helpers = std::min(parts, thread_count()) - 1;
    if (helpers > 0) {
        start_workers(helpers);
    }
    if (helpers <= 0 || pool.workers == 0) {
        for (long part = 0; part < parts; part++) {
            work(part, context);
        }
        leave_step();
        return;
    }
    pthread_mutex_lock(&pool.lock);
    pool.work = work;
    pool.context = context;
    pool.parts = parts;
    pool.next_part = 0;
    pool.unfinished = parts;
    pool.joiners_left = helpers;
    pool.generation++;
    pthread_cond_broadcast(&pool.step_begun);
    // The lock is held from the step's start to here, so no worker can take the piece numbered
    // 0 before this thread does.
    do_parts();
    while (pool.unfinished > 0) {
        pthread_cond_wait(&pool.step_done, &pool.lock);
    }
    pthread_mutex_unlock(&pool.lock);
    leave_step();
}

long running_workers() {
    pthread_mutex_lock(&pool.lock);
    const long workers = pool.workers;
    pthread_mutex_unlock(&pool.lock);
    return workers;
}
