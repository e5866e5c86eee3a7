// The keys typed while the run is busy, kept for the next answers: busy_terminal reads them from
// the quiet terminal into here when a busy time ends, and the reading of answers (line_editing)
// takes them out before anything the terminal gives, as if they had been typed there. Below both;
// it includes no other unit of the console room.
#ifndef DOUBLE_THRESHOLD_TYPED_AHEAD_H
#define DOUBLE_THRESHOLD_TYPED_AHEAD_H

// Reads what descriptor gives at once (a terminal set to give what it holds without waiting)
// after the keys kept and not yet taken, as far as the room of the keys goes; what does not fit
// stays in the descriptor. Stops at the end, an error or when nothing more is there.
void keep_typed_ahead(int descriptor);

// The next byte of the keys kept, or -1 when none is left.
int typed_ahead_byte();

#endif
