// How far a long step has come (reading the input, the passes, writing the output), told to
// whoever listens: the console registers a hook that shows it at a terminal. The rooms that do
// the work call report_progress and know nothing of terminals.
#ifndef DOUBLE_THRESHOLD_PROGRESS_REPORT_H
#define DOUBLE_THRESHOLD_PROGRESS_REPORT_H

// Called with what is done so far and the whole (0 where the whole is not known beforehand, as
// for the passes, whose count done is).
using progress_hook = void (*)(long done, long total);

// Sets the hook that report_progress calls; nullptr (the start) for none.
void set_progress_hook(progress_hook hook);

// Tells the hook, if there is one, that done of total are done. Cheap: a call per piece of rows
// or per pass; the hook itself decides whether anything is shown.
void report_progress(long done, long total);

#endif
