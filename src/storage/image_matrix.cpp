#include "storage/image_matrix.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "storage/out_of_memory.h"

namespace {

// Returns count elements of size bytes each from the heap, or nullptr when the byte count cannot
// be represented or memory is exhausted. Zero elements still give a real (empty) block.
void *allocate_elements(long count, std::size_t size) {
    if (count < 0 || static_cast<unsigned long>(count) > PTRDIFF_MAX / size) {
        return nullptr;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * size;
    // Plain malloc: no alignment padding, which would dominate tiny columns (a 4,000,000 x 1
    // image has four million columns of three doubles, 32 bytes each as the C library keeps
    // them, 64 and more when cache-line aligned).
    return std::malloc(bytes > 0 ? bytes : 1);
}

// The C library's overhead of one small heap block: an 8-byte size word, rounded to 16 bytes.
constexpr std::size_t HEAP_BLOCK_OVERHEAD = 16;

// Matrices from this size on take their columns from a heap told to grow at once (and are
// backed at once when about to be filled): from 2 MB on, populating costs less than the page
// faults of the filling (an 8 MB matrix of 1000 x 1000 pixels allocated and filled in 5.2 ms
// instead of 7.6; a 4 MB one in 2.7 instead of 3.2).
constexpr std::size_t LARGE_MATRIX_BYTES = std::size_t{2} << 20;
constexpr std::uintptr_t PAGE = 4096;
// The C library's default for M_TOP_PAD, restored after a large matrix.
constexpr int DEFAULT_TOP_PAD = 128 * 1024;
// Columns from this size on are mapped on their own by the C library, not taken from the heap;
// for a large matrix the threshold is raised, up to the most the C library takes, so that its
// columns come from the heap and lie in one stretch, which populate_matrix can back at once.
constexpr std::size_t DEFAULT_MMAP_THRESHOLD_BYTES = 128 * 1024;
constexpr std::size_t LARGEST_MMAP_THRESHOLD_BYTES = std::size_t{32} << 20;

// Whether a matrix of nx columns of ny doubles (both above 0) is large.
bool large_matrix(long nx, long ny) {
    return static_cast<unsigned long>(nx) >=
           LARGE_MATRIX_BYTES / (static_cast<std::size_t>(ny) * sizeof(double));
}

// Has the pages from begin to end backed at once, with the kernel's MADV_POPULATE_WRITE where
// it has it: one call instead of a page fault for every 4 KB page as it is first written.
void populate(const void *begin, const void *end) {
#ifdef MADV_POPULATE_WRITE
    const auto from = reinterpret_cast<std::uintptr_t>(begin) & ~(PAGE - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(end);
    madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)end;
#endif
}

// Large matrices: while their columns are allocated, the heap is told to grow by the whole
// matrix at once. Huge pages are not asked for: on virtual machines that hand freed memory
// back to their host, each huge page is one that the host must back anew, which made a run on
// a 64M-pixel image take twice as long, and often more.
struct heap_growth {
    bool large;
    bool threshold_raised;
};

heap_growth begin_columns(long nx, long ny) {
    heap_growth growth = {false, false};
    if (nx <= 0 || ny <= 0 ||
        static_cast<unsigned long>(ny) >= LARGEST_MMAP_THRESHOLD_BYTES / sizeof(double)) {
        return growth;  // no columns, or columns that the C library maps on their own
    }
    if (!large_matrix(nx, ny)) {
        return growth;
    }
    const std::size_t column_bytes = static_cast<std::size_t>(ny) * sizeof(double);
    growth.large = true;
    const std::size_t total = static_cast<std::size_t>(nx) * (column_bytes + HEAP_BLOCK_OVERHEAD);
    // A pad beyond what mallopt takes only means that the heap grows more than once.
    mallopt(M_TOP_PAD, total > INT32_MAX ? INT32_MAX : static_cast<int>(total));
    if (column_bytes >= DEFAULT_MMAP_THRESHOLD_BYTES) {
        growth.threshold_raised =
            mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGEST_MMAP_THRESHOLD_BYTES)) != 0;
    }
    return growth;
}

void end_columns(const heap_growth &growth) {
    if (growth.large) {
        mallopt(M_TOP_PAD, DEFAULT_TOP_PAD);
    }
    if (growth.threshold_raised) {
        mallopt(M_MMAP_THRESHOLD, static_cast<int>(DEFAULT_MMAP_THRESHOLD_BYTES));
    }
}

// a + b, or ULONG_MAX where that cannot be represented.
unsigned long saturated_sum(unsigned long a, unsigned long b) {
    return a > ULONG_MAX - b ? ULONG_MAX : a + b;
}

// The number that the file at path holds (a cgroup's limit), or ULONG_MAX when it holds "max",
// no number, or cannot be read.
unsigned long limit_in_file(const char *path) {
    std::FILE *file = std::fopen(path, "r");
    if (file == nullptr) {
        return ULONG_MAX;
    }
    unsigned long value;
    const bool read = std::fscanf(file, "%lu", &value) == 1;
    std::fclose(file);
    return read ? value : ULONG_MAX;
}

// The longest path of a cgroup's file that is looked at.
constexpr std::size_t CGROUP_PATH = 4096 + 128;

// The limit in the file name of the cgroup directory root + group.
unsigned long group_limit(const char *root, const char *group, const char *name) {
    char path[CGROUP_PATH];
    const int length = std::snprintf(path, sizeof path, "%s%s/%s", root, group, name);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path ? limit_in_file(path)
                                                                        : ULONG_MAX;
}

// The least of the memory that the cgroups from group (a path from root, "" for the root
// itself; cut here) up to the root allow, memory and swap together, where the machine has swap
// bytes of swap. v2 gives memory.max and memory.swap.max, v1 memory.limit_in_bytes and
// memory.memsw.limit_in_bytes (memory and swap together).
unsigned long cgroup_allowance(const char *root, char *group, bool v2, unsigned long swap) {
    unsigned long least = ULONG_MAX;
    for (;;) {
        if (v2) {
            const unsigned long memory = group_limit(root, group, "memory.max");
            const unsigned long group_swap = group_limit(root, group, "memory.swap.max");
            least = std::min(least, saturated_sum(memory, std::min(swap, group_swap)));
        } else {
            const unsigned long memory = group_limit(root, group, "memory.limit_in_bytes");
            least = std::min({least, saturated_sum(memory, swap),
                              group_limit(root, group, "memory.memsw.limit_in_bytes")});
        }
        char *slash = std::strrchr(group, '/');
        if (group[0] == '\0' || slash == nullptr) {
            return least;
        }
        *slash = '\0';
    }
}

// The most memory, swap included, that the cgroups of the process allow (ULONG_MAX for none),
// by /proc/self/cgroup: the v2 group ("0::PATH") under /sys/fs/cgroup, the v1 memory group
// ("N:...memory...:PATH") under /sys/fs/cgroup/memory, and each above them up to the root.
unsigned long cgroup_memory(unsigned long swap) {
    std::FILE *file = std::fopen("/proc/self/cgroup", "r");
    if (file == nullptr) {
        return ULONG_MAX;
    }
    unsigned long least = ULONG_MAX;
    char line[CGROUP_PATH];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        char *controllers = std::strchr(line, ':');
        char *group = controllers == nullptr ? nullptr : std::strchr(controllers + 1, ':');
        if (group == nullptr) {
            continue;
        }
        *controllers++ = '\0';
        *group++ = '\0';
        if (std::strcmp(group, "/") == 0) {
            group[0] = '\0';
        }
        bool memory = false;
        for (char *name = std::strtok(controllers, ","); name != nullptr;
             name = std::strtok(nullptr, ",")) {
            memory = memory || std::strcmp(name, "memory") == 0;
        }
        if (std::strcmp(line, "0") == 0 && controllers[0] == '\0') {
            least = std::min(least, cgroup_allowance("/sys/fs/cgroup", group, true, swap));
        } else if (memory) {
            least = std::min(least, cgroup_allowance("/sys/fs/cgroup/memory", group, false, swap));
        }
    }
    std::fclose(file);
    return least;
}

// Whether a matrix of nx columns of ny doubles could ever be held: no larger than the machine's
// memory and swap together, nor than the memory limit of the process's cgroups (a container's).
// A larger one may still be granted, memory being overcommitted, but the run would be killed as
// it fills the matrix, instead of ending with the message.
bool could_be_held(long nx, long ny) {
    struct sysinfo info;
    if (nx <= 0 || ny <= 0 || sysinfo(&info) != 0 || info.mem_unit == 0) {
        return true;
    }
    const unsigned long units = info.totalram + info.totalswap;
    const unsigned long swap =
        info.totalswap > ULONG_MAX / info.mem_unit ? ULONG_MAX : info.totalswap * info.mem_unit;
    const unsigned long machine =
        units > ULONG_MAX / info.mem_unit ? ULONG_MAX : units * info.mem_unit;
    const unsigned long limit = std::min(machine, cgroup_memory(swap));
    // Each column costs its doubles and its entry in the column table.
    const unsigned long per_column = static_cast<unsigned long>(ny) + 1;
    if (per_column > limit / sizeof(double)) {
        return false;
    }
    return static_cast<unsigned long>(nx) <= limit / (per_column * sizeof(double));
}

}  // namespace

void check_matrix_room(long nx, long ny) {
    if (!could_be_held(nx, ny)) {
        out_of_memory(FAULT_MATRIX_MEMORY);
    }
}

namespace {

// The end of the heap as the C library last moved it (sbrk(0) asks no system call).
std::uintptr_t heap_end() {
    return reinterpret_cast<std::uintptr_t>(sbrk(0));
}

// alloc_matrix; when backed, whenever the heap grows for a column of a large matrix, the new
// top of the heap that the remaining columns will take is backed at once, so that their
// headers land on pages already backed instead of costing a page fault each.
void alloc_columns(double ***matrix, long nx, long ny, bool backed) {
    check_matrix_room(nx, ny);
    *matrix = static_cast<double **>(allocate_elements(nx, sizeof(double *)));
    if (*matrix == nullptr) {
        out_of_memory(FAULT_MATRIX_MEMORY);
    }
    heap_growth growth = begin_columns(nx, ny);
    backed = backed && growth.large;
    const std::size_t column_total =
        static_cast<std::size_t>(ny) * sizeof(double) + HEAP_BLOCK_OVERHEAD;
    std::uintptr_t end = backed ? heap_end() : 0;
    for (long x = 0; x < nx; x++) {
        (*matrix)[x] = static_cast<double *>(allocate_elements(ny, sizeof(double)));
        if ((*matrix)[x] == nullptr) {
            out_of_memory(FAULT_MATRIX_MEMORY);
        }
        if (backed && heap_end() != end) {
            end = heap_end();
            const auto from = reinterpret_cast<std::uintptr_t>((*matrix)[x]) - HEAP_BLOCK_OVERHEAD;
            if (from < end) {
                const std::uintptr_t to = std::min<std::uintptr_t>(
                    end, from + static_cast<std::size_t>(nx - x) * column_total);
                populate(reinterpret_cast<const void *>(from), reinterpret_cast<const void *>(to));
            }
        }
    }
    end_columns(growth);
}

}  // namespace

void alloc_matrix(double ***matrix, long nx, long ny) {
    alloc_columns(matrix, nx, ny, false);
}

void alloc_filled_matrix(double ***matrix, long nx, long ny) {
    alloc_columns(matrix, nx, ny, true);
}

void populate_matrix(double *const *matrix, long nx, long ny) {
    if (nx <= 0 || ny <= 0 || !large_matrix(nx, ny)) {
        return;
    }
    const double *first = matrix[0];
    const double *end = matrix[nx - 1] + ny;
    const std::size_t total = static_cast<std::size_t>(nx) *
                              (static_cast<std::size_t>(ny) * sizeof(double) + HEAP_BLOCK_OVERHEAD);
    // Only when the columns lie in one stretch of the heap, as they do when it grew at once:
    // nothing else may be populated.
    const auto from = reinterpret_cast<std::uintptr_t>(first);
    const auto to = reinterpret_cast<std::uintptr_t>(end);
    if (to > from && to - from <= total) {
        populate(first, end);
    }
}

void disalloc_matrix(double **matrix, long nx, long /* ny */) {
    for (long x = 0; x < nx; x++) {
        std::free(matrix[x]);
    }
    std::free(matrix);
}

void alloc_vector(double **vector, long n) {
    *vector = static_cast<double *>(allocate_elements(n, sizeof(double)));
    if (*vector == nullptr) {
        out_of_memory(FAULT_VECTOR_MEMORY);
    }
}

void disalloc_vector(double *vector) {
    std::free(vector);
}
