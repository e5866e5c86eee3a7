// The terminal while the program is busy (reading the input, the passes, writing the output):
// a line that shows how far the step has come once it has lasted half a second, redrawn a few
// times a second in a form that fits the terminal's width at the time, and erased, every row of
// it, before anything else is printed; and keys typed meanwhile kept from the screen, for the
// next answer (after the last answer, for the shell), with the terminal given back as it was
// before the next prompt, at every end of the run, on every ending signal and while the run is
// stopped. Uses answer_source, typed_ahead and prompt_line; the dialogue and main above it, and
// line_editing beside it, which it does not include.
#ifndef DOUBLE_THRESHOLD_BUSY_TERMINAL_H
#define DOUBLE_THRESHOLD_BUSY_TERMINAL_H

// The steps that may take long.
enum busy_step {
    BUSY_READING,
    BUSY_THRESHOLDING,
    BUSY_WRITING,
};

// Starts step, or goes on to it from the step before without giving the terminal back: from now
// on what the rooms report (progress/progress_report.h) is shown when standard output is a
// terminal, and keys typed at the terminal of the answers are not echoed.
void begin_busy(busy_step step);

// Ends the busy time: erases the progress line and gives the terminal back as it was. With
// keep_typed, the keys typed meanwhile become the start of the next answers, as if typed there;
// without it they stay in the terminal for whoever reads it next (the shell, after the run).
void end_busy(bool keep_typed);

// Records that the dialogue has had its last answer: in the busy time that follows, up to
// end_busy, keys typed are left as the terminal makes them into lines, only not echoed, so that
// the shell after the run reads them as if typed to it.
void leave_keys_to_shell();

// Starts a message on a line of its own: erases a progress line, then ends the line of a prompt
// that stands open (start_message_line). What main hands to set_line_start.
void start_message();

// Gives the terminal back as it was and erases a progress line, with async-signal-safe calls
// only: for the handler of the signals that end the run.
void give_terminal_back();

#endif
