// How the commit puts the result in place of the file the output name leads to, decided from
// what it found when it looked at that file, and from nothing else. A rename is chosen only
// where it is known that nothing the old file carries, of all the writer can see, is lost;
// everything else is copied in place, which keeps all of it by construction.
#ifndef DOUBLE_THRESHOLD_REPLACE_DECISION_H
#define DOUBLE_THRESHOLD_REPLACE_DECISION_H

// What the commit found in one look at the old file.
struct replace_look {
    bool name_leads_to_file;  // the output's name in its directory is the opened file
    bool last_look;           // the commit will not look again
    bool regular;             // a regular file
    bool refuses_write;       // immutable or append-only: no plain write is allowed
    bool carriage_read;       // all it carries was read whole
    bool one_link;            // it has no other name
    bool mount_point;         // a mount of its own (a bind-mounted file)
    bool temporary_beside;    // the temporary file lies in the same directory
    bool attributes_known;    // every extended attribute listed is one a rename is known to keep
    bool exchange_refused;    // an exchange of names with it was refused in an earlier look
};

enum replace_way {
    REPLACE_LOOK_AGAIN,     // the name leads elsewhere now: open it again and look again
    REPLACE_GIVE_UP,        // it kept changing: fail, keeping the result
    REPLACE_REFUSE,         // a plain write is not allowed: fail with the old file as it is
    REPLACE_WRITE_THROUGH,  // not a regular file: write the result into it as it comes
    REPLACE_RENAME,         // give the temporary file all it carries, then exchange the names
    REPLACE_COPY,           // copy the result into the old file in place
};

// The way to replace the file of look.
replace_way decide_replace(const replace_look &look);

// What the commit does after an attempt to exchange the names.
enum exchange_outcome {
    EXCHANGED,             // exchanged, and what came out is the file looked at, unchanged
    EXCHANGED_CHANGED,     // exchanged, but what came out changed or is another file
    EXCHANGE_UNSUPPORTED,  // the file system has no atomic exchange (EINVAL, ENOSYS)
    EXCHANGE_FAILED,       // refused for another reason: the file or its name changed
};

enum exchange_step {
    EXCHANGE_DONE,          // remove what came out; the result is in place
    EXCHANGE_BACK,          // exchange the names back, then look again
    EXCHANGE_PLAIN_RENAME,  // rename the temporary file over the name
    EXCHANGE_LOOK_AGAIN,    // nothing changed: look again, without exchanging this file
};

// The step after an exchange that came out as outcome.
exchange_step after_exchange(exchange_outcome outcome);

#endif
