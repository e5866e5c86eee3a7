// A leading "~" or "~user" of a file name expanded as a shell expands it, for the names typed at
// a terminal: the answer itself and the directory that Tab completion looks in.
#ifndef DOUBLE_THRESHOLD_HOME_EXPANSION_H
#define DOUBLE_THRESHOLD_HOME_EXPANSION_H

#include <cstddef>

// The room for a user name that is looked up, with its terminator: a longer "~user" names no
// user and is left as it is. The names of the dialogue and of the completion are no longer
// (each checks it).
constexpr std::size_t USER_NAME_ROOM = 4096;

// Writes the first length bytes of name into out (room for size bytes with the terminator),
// with a leading "~" or "~user" (up to the first '/' within them) replaced by that home
// directory; a user unknown leaves them as they are. False, with out unspecified, when the
// result does not fit.
bool expand_home(const char *name, std::size_t length, char *out, std::size_t size);

#endif
