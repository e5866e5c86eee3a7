#include "mpi/rank_link.h"

#include <mpi.h>

#include <cstdlib>
#include <cstring>

#include "mpi/band_split.h"

namespace {

// The tags of the messages between two ranks, one for each kind of message.
enum rank_tag {
    TAG_BAND_BYTES = 1,  // raster bytes of a band, from rank 0 to the band's rank
    TAG_FIRST_ROW_UP,    // a band's first row, to the band before it
    TAG_LAST_ROW_DOWN,   // a band's last row, to the band after it
};

// The most bytes one message moves: MPI's counts are ints.
constexpr long LARGEST_MESSAGE = 1L << 30;

// The longest name or path of a fault that crosses the ranks, in bytes without its end.
constexpr long FAULT_TEXT_LENGTH = 8191;

// The facts of a fault as they cross the ranks, one long each.
enum fault_fact {
    FACT_KIND,
    FACT_ERROR,
    FACT_COUNT,
    FACT_TOTAL,
    FACT_NAME_LENGTH,  // -1 for no name
    FACT_PATH_LENGTH,  // -1 for no path
    FAULT_FACTS,
};

// The input plan's fields as they cross the ranks, one long each.
enum plan_field {
    PLAN_WIDTH,
    PLAN_HEIGHT,
    PLAN_MAXIMUM,
    PLAN_RASTER,
    PLAN_SAMPLE_BYTES,
    PLAN_FROM_ROOT,
    PLAN_DEVICE,
    PLAN_INODE,
    PLAN_FIELDS,
};

// The length of text as it crosses the ranks: -1 for none, cut to FAULT_TEXT_LENGTH.
long crossing_length(const char *text) {
    if (text == nullptr) {
        return -1;
    }
    const std::size_t length = std::strlen(text);
    return length > FAULT_TEXT_LENGTH ? FAULT_TEXT_LENGTH : static_cast<long>(length);
}

// Hands the length bytes of text (-1: none) from rank root to every rank. Returns text on root,
// else into (FAULT_TEXT_LENGTH + 1 bytes) holding them, or nullptr for none.
const char *share_fault_text(const char *text, long length, int root, char *into) {
    if (length < 0) {
        return nullptr;
    }
    const bool own = rank_number() == root;
    char *bytes = own ? const_cast<char *>(text) : into;
    MPI_Bcast(bytes, static_cast<int>(length), MPI_CHAR, root, MPI_COMM_WORLD);
    if (own) {
        return text;
    }
    into[length] = '\0';
    return into;
}

// The rank of neighbour, a number from band_neighbours: MPI_PROC_NULL for none.
int neighbour_rank(long neighbour) {
    return neighbour >= 0 && neighbour < rank_count() ? static_cast<int>(neighbour) : MPI_PROC_NULL;
}

// The border link's exchange among the ranks (context: the band's rank_borders).
void exchange_border_rows(void *context, const uint64_t *first, const uint64_t *last,
                          uint64_t *from_before, uint64_t *from_after, long words) {
    const rank_borders &borders = *static_cast<const rank_borders *>(context);
    const int up = neighbour_rank(borders.before);
    const int down = neighbour_rank(borders.after);
    const int count = static_cast<int>(words);
    // The first row goes up and comes from below as the halo under the band; the last row goes
    // down and comes from above.
    MPI_Sendrecv(first, count, MPI_UINT64_T, up, TAG_FIRST_ROW_UP, from_after, count, MPI_UINT64_T,
                 down, TAG_FIRST_ROW_UP, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    MPI_Sendrecv(last, count, MPI_UINT64_T, down, TAG_LAST_ROW_DOWN, from_before, count,
                 MPI_UINT64_T, up, TAG_LAST_ROW_DOWN, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}

// The border link's question whether a band changed, over the ranks.
bool changed_on_any_rank(void *, bool changed) {
    const int mine = changed ? 1 : 0;
    int any = 0;
    MPI_Allreduce(&mine, &any, 1, MPI_INT, MPI_LOR, MPI_COMM_WORLD);
    return any != 0;
}

// The border link's gathering of every band's values, rank after rank.
void gather_from_every_rank(void *, const uint64_t *mine, long count, uint64_t *all) {
    MPI_Allgather(mine, static_cast<int>(count), MPI_UINT64_T, all, static_cast<int>(count),
                  MPI_UINT64_T, MPI_COMM_WORLD);
}

// Whether no launcher started this process: none of the variables set by which mpirun, or a
// batch system's process manager, tells a rank its place in the job.
bool started_alone() {
    for (const char *name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"}) {
        if (std::getenv(name) != nullptr) {
            return false;
        }
    }
    return true;
}

}  // namespace

void start_ranks(int *argc, char ***argv) {
    // Started alone, the run is one rank that talks to no other: OpenMPI then starts no daemon
    // of its own beside it and no network layer, which take 0.2 to 0.3 s of a run. A choice of
    // the user's own stands.
    if (started_alone()) {
        setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
        setenv("OMPI_MCA_pml", "ob1", 0);
    }
    int provided = MPI_THREAD_SINGLE;
    MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
}

void end_ranks() {
    MPI_Finalize();
}

void wait_for_every_rank() {
    MPI_Barrier(MPI_COMM_WORLD);
}

int rank_number() {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

int rank_count() {
    int ranks = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    return ranks;
}

shared_step share_step(shared_step step) {
    int value = step;
    MPI_Bcast(&value, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (value == SHARED_END_RUN && rank_number() != 0) {
        MPI_Finalize();
        std::exit(1);
    }
    return static_cast<shared_step>(value);
}

void share_longs(long *values, int count) {
    MPI_Bcast(values, count, MPI_LONG, 0, MPI_COMM_WORLD);
}

void share_doubles(double *values, int count) {
    MPI_Bcast(values, count, MPI_DOUBLE, 0, MPI_COMM_WORLD);
}

void share_text(char *text, long size) {
    MPI_Bcast(text, static_cast<int>(size), MPI_CHAR, 0, MPI_COMM_WORLD);
    text[size - 1] = '\0';
}

void share_identity(file_identity *identity) {
    long fields[2] = {identity->device, identity->inode};
    share_longs(fields, 2);
    identity->device = fields[0];
    identity->inode = fields[1];
}

void share_input_plan(input_plan *plan) {
    long fields[PLAN_FIELDS];
    fields[PLAN_WIDTH] = plan->width;
    fields[PLAN_HEIGHT] = plan->height;
    fields[PLAN_MAXIMUM] = plan->maximum;
    fields[PLAN_RASTER] = plan->raster;
    fields[PLAN_SAMPLE_BYTES] = plan->sample_bytes;
    fields[PLAN_FROM_ROOT] = plan->from_root ? 1 : 0;
    fields[PLAN_DEVICE] = plan->file.device;
    fields[PLAN_INODE] = plan->file.inode;
    share_longs(fields, PLAN_FIELDS);
    plan->width = fields[PLAN_WIDTH];
    plan->height = fields[PLAN_HEIGHT];
    plan->maximum = fields[PLAN_MAXIMUM];
    plan->raster = fields[PLAN_RASTER];
    plan->sample_bytes = static_cast<int>(fields[PLAN_SAMPLE_BYTES]);
    plan->from_root = fields[PLAN_FROM_ROOT] != 0;
    plan->file.device = fields[PLAN_DEVICE];
    plan->file.inode = fields[PLAN_INODE];
}

fault first_rank_fault(const fault &mine) {
    const int rank = rank_number();
    const int ranks = rank_count();
    const int mark = failed(mine) ? rank : ranks;
    int first = ranks;
    MPI_Allreduce(&mark, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == ranks) {
        return fault();
    }
    long facts[FAULT_FACTS];
    facts[FACT_KIND] = mine.kind;
    facts[FACT_ERROR] = mine.error;
    facts[FACT_COUNT] = mine.count;
    facts[FACT_TOTAL] = mine.total;
    facts[FACT_NAME_LENGTH] = crossing_length(mine.name);
    facts[FACT_PATH_LENGTH] = crossing_length(mine.path);
    MPI_Bcast(facts, FAULT_FACTS, MPI_LONG, first, MPI_COMM_WORLD);
    fault f = rank == first ? mine : fault();
    f.kind = static_cast<fault_kind>(facts[FACT_KIND]);
    f.error = static_cast<int>(facts[FACT_ERROR]);
    f.count = facts[FACT_COUNT];
    f.total = facts[FACT_TOTAL];
    MPI_Bcast(f.detail, sizeof f.detail, MPI_CHAR, first, MPI_COMM_WORLD);
    f.detail[sizeof f.detail - 1] = '\0';
    static char name[FAULT_TEXT_LENGTH + 1];
    static char path[FAULT_TEXT_LENGTH + 1];
    f.name = share_fault_text(mine.name, facts[FACT_NAME_LENGTH], first, name);
    f.path = share_fault_text(mine.path, facts[FACT_PATH_LENGTH], first, path);
    return f;
}

int first_rank_error(int error) {
    const int ranks = rank_count();
    int mine[2] = {error != 0 ? rank_number() : ranks, error};
    int first[2] = {ranks, 0};
    MPI_Allreduce(mine, first, 1, MPI_2INT, MPI_MINLOC, MPI_COMM_WORLD);
    return first[0] < ranks ? first[1] : 0;
}

void move_bytes(unsigned char *bytes, long count, int to) {
    for (long done = 0; done < count; done += LARGEST_MESSAGE) {
        const long left = count - done;
        const int now = static_cast<int>(left < LARGEST_MESSAGE ? left : LARGEST_MESSAGE);
        if (rank_number() == 0) {
            MPI_Send(bytes + done, now, MPI_BYTE, to, TAG_BAND_BYTES, MPI_COMM_WORLD);
        } else {
            MPI_Recv(bytes + done, now, MPI_BYTE, 0, TAG_BAND_BYTES, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE);
        }
    }
}

bool on_root_host() {
    char mine[MPI_MAX_PROCESSOR_NAME] = {};
    char root[MPI_MAX_PROCESSOR_NAME] = {};
    int length = 0;
    MPI_Get_processor_name(mine, &length);
    std::memcpy(root, mine, sizeof root);
    MPI_Bcast(root, sizeof root, MPI_CHAR, 0, MPI_COMM_WORLD);
    return std::strncmp(mine, root, sizeof root) == 0;
}

long gather_on_host(const void *mine, long bytes, void *all, long most) {
    MPI_Comm host;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host);
    int ranks = 1;
    MPI_Comm_size(host, &ranks);
    if (ranks <= most) {
        MPI_Allgather(mine, static_cast<int>(bytes), MPI_BYTE, all, static_cast<int>(bytes),
                      MPI_BYTE, host);
    }
    MPI_Comm_free(&host);
    return ranks;
}

long largest_in_host_group(int colour, long value, long *ranks) {
    MPI_Comm host;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host);
    MPI_Comm together;
    MPI_Comm_split(host, colour, 0, &together);
    int count = 1;
    MPI_Comm_size(together, &count);
    long largest = value;
    MPI_Allreduce(&value, &largest, 1, MPI_LONG, MPI_MAX, together);
    MPI_Comm_free(&together);
    MPI_Comm_free(&host);
    *ranks = count;
    return largest;
}

bool on_every_rank(bool holds) {
    const int mine = holds ? 1 : 0;
    int all = 1;
    MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
    return all != 0;
}

border_link rank_border_link(const band_planes &band, rank_borders *borders) {
    borders->before = -1;
    borders->after = rank_count();
    if (band.end > band.first && band.width > 0) {
        band_neighbours(rank_number(), rank_count(), band.height, &borders->before,
                        &borders->after);
    }
    border_link link;
    link.context = borders;
    link.bands = rank_count();
    link.exchange = exchange_border_rows;
    link.anywhere = changed_on_any_rank;
    link.gather = gather_from_every_rank;
    return link;
}
