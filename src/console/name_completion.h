// Tab completion of a file name: from the name typed up to the cursor and the entries of its
// directory, what Tab adds and, where several names match, the names it lists. The entries come
// from a lister, so that the tests can give a directory of their own; no terminal and no line
// editor here (line_editing inserts the completion and prints the list). Includes
// home_expansion, for a leading "~" or "~user".
#ifndef DOUBLE_THRESHOLD_NAME_COMPLETION_H
#define DOUBLE_THRESHOLD_NAME_COMPLETION_H

#include <dirent.h>
#include <limits.h>

#include <cstddef>
#include <cstdio>

// How the entries of a directory are read.
struct directory_lister {
    // Gives each entry of directory ("." and ".." may be among them) to take, with sink and
    // readdir's type of it (DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN...); false when the directory
    // cannot be read.
    bool (*list)(const char *directory,
                 void (*take)(const char *name, unsigned char type, void *sink), void *sink);
    // Whether name in directory, of readdir's type, is a directory (a symbolic link counts as
    // what it points to); asked only for the names that the completion shows.
    bool (*is_directory)(const char *directory, const char *name, unsigned char type);
};

// The lister of the file system: opendir and readdir, and stat where the type does not say.
extern const directory_lister FILE_SYSTEM;

// What Tab does with the name typed.
struct name_completion {
    // The most names listed; the rest are counted.
    static constexpr int MOST = 200;
    long matches = 0;  // the entries offered for the name typed
    // The bytes that all matches share beyond the name typed, with a '/' after a directory that
    // is the only match; insert_length of them, terminated. They may end within a character.
    char insert[NAME_MAX + 2];
    std::size_t insert_length = 0;
    // Where several names match: the first MOST of them in byte order (each allocated, freed by
    // free_completion), whether each is a directory, and how many others there are.
    char *names[MOST];
    bool directories[MOST];
    int count = 0;
    long left_out = 0;
};

// Completes typed (the answer up to the cursor, one name blanks and all: no word splitting, no
// quoting) from the entries of its directory (the part up to its last '/', with a leading "~"
// or "~user" expanded; "." without a '/') that start with the rest, read by lister into *out.
// Hidden entries are offered only when the rest starts with a dot, "." and ".." never. False,
// with nothing to free, when there is no directory to look in, it cannot be read, or no entry
// matches. A name the list had no memory for counts as left out: the list is a convenience.
bool complete_name(const char *typed, const directory_lister &lister, name_completion *out);

// Prints the names of a completion that several match on the lines below the answer: a line
// end, the names in byte order, two blanks apart, each directory with a '/', then how many more
// there are (MSG_NAMES_LEFT_OUT).
void print_names(const name_completion &completion, std::FILE *to);

// Frees the names of a completion that complete_name made.
void free_completion(name_completion *completion);

#endif
