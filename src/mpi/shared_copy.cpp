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

// A waiting rank's share of the copy that order asks for. Returns 0 or the errno.
int copy_share(const shared_copy_plan &plan, const long order[ORDER_FIELDS]) {
    const long end = plan.end < order[FIELD_SIZE] ? plan.end : order[FIELD_SIZE];
    if (end <= plan.first) {
        return 0;
    }
    const file_identity temporary = {order[FIELD_TEMPORARY_DEVICE], order[FIELD_TEMPORARY_INODE]};
    const file_identity old = {order[FIELD_OLD_DEVICE], order[FIELD_OLD_INODE]};
    const int from = open_identified(plan.temporary, O_RDONLY, &temporary, plan.same_host);
    if (from < 0) {
        return errno;
    }
    const int to = open_identified(plan.output_name, O_WRONLY, &old, plan.same_host);
    if (to < 0) {
        const int error = errno;
        close(from);
        return error;
    }
    int error = copy_byte_range(from, to, plan.first, end);
    // Each rank syncs what it wrote: on a network file system only the writer can.
    if (error == 0 && fdatasync(to) != 0 && errno != EINVAL) {
        error = errno;
    }
    if (close(to) != 0 && error == 0) {
        error = errno;
    }
    close(from);
    return error;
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
    // Rank 0's share through its own descriptors; the rows beyond the last rank's end are none.
    const long end = plan.end < static_cast<long>(size) ? plan.end : static_cast<long>(size);
    const int error = first_rank_error(copy_byte_range(from, to, 0, end));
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
        first_rank_error(copy_share(plan, order));
    }
}
