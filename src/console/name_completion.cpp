#include "console/name_completion.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "console/home_expansion.h"
#include "faults/messages.h"

namespace {

// Gives each entry of directory to take, as readdir reads them.
bool list_directory(const char *directory,
                    void (*take)(const char *name, unsigned char type, void *sink), void *sink) {
    DIR *entries = opendir(directory);
    if (entries == nullptr) {
        return false;
    }
    for (dirent *entry; (entry = readdir(entries)) != nullptr;) {
        take(entry->d_name, entry->d_type, sink);
    }
    closedir(entries);
    return true;
}

// Whether name in directory is a directory, with the entry's type where readdir knows it (a
// symbolic link counts as what it points to).
bool entry_is_directory(const char *directory, const char *name, unsigned char type) {
    if (type != DT_UNKNOWN && type != DT_LNK) {
        return type == DT_DIR;
    }
    char path[PATH_MAX];
    struct stat status;
    return std::snprintf(path, sizeof path, "%s/%s", directory, name) < PATH_MAX &&
           stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// The directory to look in for the name typed: its part up to the last '/', with a leading "~"
// or "~user" expanded, "." when there is no '/'. Sets *start to the part after the last '/'.
// False when there is no such directory to look in.
bool directory_of(const char *typed, char *directory, std::size_t size, const char **start) {
    const char *slash = std::strrchr(typed, '/');
    *start = slash == nullptr ? typed : slash + 1;
    if (slash == nullptr) {
        return std::snprintf(directory, size, ".") > 0;
    }
    // "/name" looks in "/"
    const std::size_t part = slash == typed ? 1 : static_cast<std::size_t>(slash - typed);
    return expand_home(typed, part, directory, size);
}

// Whether a directory entry is offered for the typed start of a name: hidden entries only when
// the start is a dot, "." and ".." never.
bool offered(const char *name, const char *start, std::size_t start_length) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return false;
    }
    if (name[0] == '.' && start[0] != '.') {
        return false;
    }
    return std::strncmp(name, start, start_length) == 0;
}

// The completion while the entries come: the start typed, and what the matches so far share.
struct matching {
    const char *start;
    std::size_t start_length;
    char common[NAME_MAX + 1];  // the first match, cut to what all matches share
    std::size_t common_length = 0;
    unsigned char common_type = DT_UNKNOWN;
    unsigned char types[name_completion::MOST];  // readdir's types of the names kept
    name_completion *out;
};

// Keeps name (of type) among the names listed if it is among the MOST first in byte order.
void keep_name(matching *m, const char *name, unsigned char type) {
    name_completion *listing = m->out;
    int at = listing->count;  // where it goes: after every name before it
    int low = 0;
    while (low < at) {
        const int middle = (low + at) / 2;
        if (std::strcmp(listing->names[middle], name) < 0) {
            low = middle + 1;
        } else {
            at = middle;
        }
    }
    if (at == name_completion::MOST) {
        listing->left_out++;
        return;
    }
    const std::size_t length = std::strlen(name);
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr) {
        listing->left_out++;  // the list is a convenience: a shorter one is fine
        return;
    }
    std::memcpy(copy, name, length + 1);
    if (listing->count == name_completion::MOST) {
        std::free(listing->names[name_completion::MOST - 1]);
        listing->count--;
        listing->left_out++;
    }
    std::memmove(listing->names + at + 1, listing->names + at,
                 (listing->count - at) * sizeof listing->names[0]);
    std::memmove(m->types + at + 1, m->types + at, listing->count - at);
    listing->names[at] = copy;
    m->types[at] = type;
    listing->count++;
}

// Takes one entry of the directory: a match narrows what the matches share and is kept for the
// list.
void take_entry(const char *name, unsigned char type, void *sink) {
    matching *m = static_cast<matching *>(sink);
    const std::size_t length = std::strlen(name);
    if (length > NAME_MAX || !offered(name, m->start, m->start_length)) {
        return;  // no file system has a longer name
    }
    if (m->out->matches++ == 0) {
        m->common_length = length;
        std::memcpy(m->common, name, m->common_length + 1);
        m->common_type = type;
    } else {
        std::size_t same = m->start_length;
        while (same < m->common_length && m->common[same] == name[same]) {
            same++;
        }
        m->common_length = same;
    }
    keep_name(m, name, type);
}

}  // namespace

const directory_lister FILE_SYSTEM = {list_directory, entry_is_directory};

bool complete_name(const char *typed, const directory_lister &lister, name_completion *out) {
    *out = name_completion();
    char directory[PATH_MAX];
    matching m;
    m.out = out;
    if (!directory_of(typed, directory, sizeof directory, &m.start)) {
        return false;
    }
    m.start_length = std::strlen(m.start);
    if (!lister.list(directory, take_entry, &m) || out->matches == 0) {
        free_completion(out);
        return false;
    }
    std::size_t length = m.common_length - m.start_length;
    std::memcpy(out->insert, m.common + m.start_length, length);
    if (out->matches == 1) {
        if (lister.is_directory(directory, m.common, m.common_type)) {
            out->insert[length++] = '/';
        }
        free_completion(out);  // one name is completed, not listed
    }
    out->insert[length] = '\0';
    out->insert_length = length;
    for (int i = 0; i < out->count; i++) {
        out->directories[i] = lister.is_directory(directory, out->names[i], m.types[i]);
    }
    return true;
}

void print_names(const name_completion &completion, std::FILE *to) {
    std::fputs("\n", to);
    for (int i = 0; i < completion.count; i++) {
        std::fputs(completion.names[i], to);
        if (completion.directories[i]) {
            std::fputs("/", to);
        }
        std::fputs(i + 1 < completion.count ? "  " : "\n", to);
    }
    if (completion.left_out > 0) {
        std::fprintf(to, MSG_NAMES_LEFT_OUT, completion.left_out);
    }
    std::fflush(to);
}

void free_completion(name_completion *completion) {
    for (int i = 0; i < completion->count; i++) {
        std::free(completion->names[i]);
    }
    completion->count = 0;
    completion->left_out = 0;
}
