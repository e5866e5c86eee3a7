// The standard streams of a process that may have been started with some of them closed.
#ifndef DOUBLE_THRESHOLD_STANDARD_STREAMS_H
#define DOUBLE_THRESHOLD_STANDARD_STREAMS_H

// Makes sure that descriptors 0 to 2 are open, so that no file the run opens takes the place of a
// closed standard stream (and gets the dialogue written into it): each closed one is opened on
// /dev/null. Returns false when standard output was closed.
bool occupy_standard_streams();

#endif
