#include "mpi/shared_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "mpi/band_io.h"
#include "mpi/rank_link.h"
#include "output/in_place_copy.h"

namespace {

// What rank 0 tells the waiting ranks: a copy to make, or the end of the run.
enum copy_order_kind {
    ORDER_END = 0,
    ORDER_COPY = 1,
};

// The order, as a plain array of longs that crosses the ranks at once.
enum copy_order_field {
    FIELD_KIND,
    FIELD_STATUS,  // the run's status, for ORDER_END
    FIELD_SIZE,    // the result's size, for ORDER_COPY
    FIELD_OLD_DEVICE,
    FIELD_OLD_INODE,
    FIELD_TEMPORARY_DEVICE,
    FIELD_TEMPORARY_INODE,
    ORDER_FIELDS,
};

// The end of a waiting rank's share of the copy that order asks for.
long share_end(const shared_copy_plan &plan, const long order[ORDER_FIELDS]) {
    return plan.end < order[FIELD_SIZE] ? plan.end : order[FIELD_SIZE];
}

// The files of a waiting rank's share of the copy that order asks for, opened by their names
// and checked against rank 0's: *from the temporary file and *to the old file, each -1 where
// the share is empty or it could not be opened. Sets *from_error and *to_error to 0 or the
// errno of each open.
void open_share(const shared_copy_plan &plan, const long order[ORDER_FIELDS], int *from, int *to,
                int *from_error, int *to_error) {
    *from = -1;
    *to = -1;
    *from_error = 0;
    *to_error = 0;
    if (share_end(plan, order) <= plan.first) {
        return;
    }
    const file_identity temporary = {order[FIELD_TEMPORARY_DEVICE], order[FIELD_TEMPORARY_INODE]};
    const file_identity old = {order[FIELD_OLD_DEVICE], order[FIELD_OLD_INODE]};
    *from = open_identified(plan.temporary, O_RDONLY, &temporary, plan.same_host);
    *from_error = *from < 0 ? errno : 0;
    *to = open_identified(plan.output_name, O_WRONLY, &old, plan.same_host);
    *to_error = *to < 0 ? errno : 0;
}

// A waiting rank's share of the copy that order asks for, from from into to as open_share
// opened them. Returns 0 or the errno.
int copy_share(const shared_copy_plan &plan, const long order[ORDER_FIELDS], int from, int to) {
    if (from < 0 || to < 0) {
        return 0;
    }
    int error = copy_byte_range(from, to, plan.first, share_end(plan, order));
    // Each rank syncs what it wrote: on a network file system only the writer can.
    if (error == 0 && fdatasync(to) != 0 && errno != EINVAL) {
        error = errno;
    }
    if (close(to) != 0 && error == 0) {
        error = errno;
    }
    return error;
}

// Every rank, with the errnos of its opens for the copy (rank 0's are 0): whether the ranks
// share the copy (every rank opened both files), and else *error, the first rank's failure to
// open the old file, or 0 where only the temporary file's name no longer led a rank to rank 0's
// file: rank 0 then copies the whole result alone through its own descriptors, as the program
// does, before anything is written.
bool share_the_copy(int from_error, int to_error, int *error) {
    const int temporary_error = first_rank_error(from_error);
    *error = first_rank_error(to_error);
    return *error == 0 && temporary_error == 0;
}

}  // namespace

void plan_shared_copy(shared_copy_plan *plan, const char *output_name, const char *temporary,
                      long header, long width, long first, long end, bool rank_0, bool same_host) {
    plan->output_name = output_name;
    plan->same_host = same_host;
    plan->temporary = temporary;
    plan->first = rank_0 ? 0 : header + first * width;
    plan->end = header + end * width;
    if (end <= first && !rank_0) {
        plan->end = plan->first;
    }
}

fault copy_among_ranks(void *context, int from, int to, off_t size, fault_kind kind,
                       const char *name) {
    const shared_copy_plan &plan = *static_cast<const shared_copy_plan *>(context);
    struct stat old;
    struct stat temporary;
    if (fstat(to, &old) != 0 || fstat(from, &temporary) != 0) {
        return error_fault(kind, name, errno);
    }
    long order[ORDER_FIELDS] = {};
    order[FIELD_KIND] = ORDER_COPY;
    order[FIELD_SIZE] = static_cast<long>(size);
    order[FIELD_OLD_DEVICE] = static_cast<long>(old.st_dev);
    order[FIELD_OLD_INODE] = static_cast<long>(old.st_ino);
    order[FIELD_TEMPORARY_DEVICE] = static_cast<long>(temporary.st_dev);
    order[FIELD_TEMPORARY_INODE] = static_cast<long>(temporary.st_ino);
    share_longs(order, ORDER_FIELDS);
    // Nothing is written before every rank has opened both files: a rank that cannot fails the
    // copy with the old file untouched, but where only the temporary file's name has gone
    // elsewhere, rank 0 copies the whole result alone.
    int error = 0;
    if (share_the_copy(0, 0, &error)) {
        // Rank 0's share through its own descriptors; the rows beyond the last rank's end are
        // none.
        const long end = plan.end < static_cast<long>(size) ? plan.end : static_cast<long>(size);
        error = first_rank_error(copy_byte_range(from, to, 0, end));
    } else if (error == 0) {
        error = first_rank_error(copy_byte_range(from, to, 0, static_cast<long>(size)));
    }
    return error == 0 ? fault() : error_fault(kind, name, error);
}

void end_shared_copies(int status) {
    long order[ORDER_FIELDS] = {};
    order[FIELD_KIND] = ORDER_END;
    order[FIELD_STATUS] = status;
    share_longs(order, ORDER_FIELDS);
    wait_for_every_rank();
}

int serve_shared_copies(const shared_copy_plan &plan) {
    for (;;) {
        long order[ORDER_FIELDS] = {};
        share_longs(order, ORDER_FIELDS);
        if (order[FIELD_KIND] == ORDER_END) {
            wait_for_every_rank();
            return static_cast<int>(order[FIELD_STATUS]);
        }
        int from;
        int to;
        int from_error;
        int to_error;
        open_share(plan, order, &from, &to, &from_error, &to_error);
        int error = 0;
        const bool shared = share_the_copy(from_error, to_error, &error);
        const bool alone = !shared && error == 0;
        if (shared) {
            error = copy_share(plan, order, from, to);
            to = -1;  // closed by copy_share
        }
        if (to >= 0) {
            close(to);
        }
        if (from >= 0) {
            close(from);
        }
        // The copy's end: the shares' failures, or rank 0's alone.
        if (shared || alone) {
            first_rank_error(shared ? error : 0);
        }
    }
}
