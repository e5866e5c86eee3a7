#include "console/busy_terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/answer_source.h"
#include "console/prompt_line.h"
#include "console/typed_ahead.h"
#include "faults/messages.h"
#include "progress/progress_report.h"

namespace {

// How long a step lasts before its progress is shown, and how often the line is redrawn.
constexpr long SHOW_AFTER_NS = 500000000;
constexpr long REDRAW_EVERY_NS = 200000000;

// What clears the screen from the cursor on: ANSI's "erase in display", which every terminal of
// note understands (a terminal that says it is "dumb" gets no progress line). The progress line
// is the last thing on the screen, and the cursor waits at its start while it is shown, so this
// erases every row it spans, also the rows a terminal that re-wraps its lines on a resize has
// made of it since it was drawn at the old width.
constexpr const char *ERASE_TO_SCREEN_END = "\x1b[J";

// The busy time. What the signal handlers read is volatile sig_atomic_t or set before they are
// installed.
struct busy_state {
    bool busy = false;
    busy_step step = BUSY_READING;
    long step_start = 0;  // monotonic nanoseconds
    long last_draw = 0;
    bool may_draw = false;  // standard output is a terminal that can erase a line
    // Whether the progress line is shown, the cursor at its start.
    volatile sig_atomic_t drawn = 0;
    // The terminal of the answers: as it was before (saved), and as it is while busy.
    struct termios saved;
    struct termios quiet;
    bool quiet_wanted = false;          // the answers come from a terminal
    bool keys_for_shell = false;        // no answer follows: keys typed stay as typed
    volatile sig_atomic_t changed = 0;  // the terminal is set to quiet now
    bool exit_registered = false;
    struct sigaction old_stop;
    struct sigaction old_continue;
};

busy_state state;

// Monotonic nanoseconds.
long now_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

// Writes text to descriptor 1 as far as it goes, with async-signal-safe calls.
void write_raw(const char *text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t wrote = write(STDOUT_FILENO, text, left);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;
        }
        text += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
}

// Whether this process is in the foreground of the terminal on descriptor, and so may change it
// or draw on it without being stopped or disturbing the shell.
bool in_foreground(int descriptor) {
    return tcgetpgrp(descriptor) == getpgrp();
}

// Sets the terminal of the answers quiet, when it is wanted and the run is in the foreground
// (also again after a stop, when the shell has set it as it wants it). Async-signal-safe.
void make_quiet() {
    if (state.quiet_wanted && in_foreground(STDIN_FILENO)) {
        // Marked first, so that a signal in between still gives the terminal back; giving back
        // what did not change is harmless.
        state.changed = 1;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &state.quiet) != 0) {
            state.changed = 0;
        }
    }
}

// Blocks the stop and continue signals, whose handlers change the terminal, keeping the mask in
// *previous.
void hold_job_signals(sigset_t *previous) {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGTSTP);
    sigaddset(&held, SIGCONT);
    sigprocmask(SIG_BLOCK, &held, previous);
}

// Ctrl-Z: gives the terminal back and erases the line, stops the process as SIGTSTP would, and
// on continuing takes the handler up again (on_continue makes the terminal quiet again).
void on_stop(int) {
    const int saved_errno = errno;
    give_terminal_back();
    struct sigaction stop;
    std::memset(&stop, 0, sizeof stop);
    stop.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &stop, nullptr);
    raise(SIGTSTP);  // pending until unblocked here
    sigset_t only_stop;
    sigemptyset(&only_stop);
    sigaddset(&only_stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &only_stop, nullptr);  // stopped here until continued
    sigprocmask(SIG_BLOCK, &only_stop, nullptr);
    stop.sa_handler = on_stop;
    stop.sa_flags = SA_RESTART;
    sigfillset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, nullptr);
    errno = saved_errno;
}

// Continued (fg, or SIGCONT after any stop): keys typed are kept from the screen again.
void on_continue(int) {
    const int saved_errno = errno;
    make_quiet();
    errno = saved_errno;
}

// Takes the stop and continue signals while busy; a stop ignored when the run began stays so.
void catch_job_signals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a read or write of the run goes on after them
    action.sa_handler = on_continue;
    sigaction(SIGCONT, &action, &state.old_continue);
    sigaction(SIGTSTP, nullptr, &state.old_stop);
    if (state.old_stop.sa_handler != SIG_IGN) {
        action.sa_handler = on_stop;
        sigaction(SIGTSTP, &action, nullptr);
    }
}

// Gives the terminal back at every exit of the run.
void restore_at_exit() {
    give_terminal_back();
}

// Keeps what was typed while busy for the next answers (typed_ahead.h), read from the quiet
// terminal made to give what it holds at once (also a line not yet ended).
void keep_typed_keys() {
    struct termios draining = state.quiet;
    draining.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    draining.c_cc[VMIN] = 0;
    draining.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &draining) != 0) {
        return;
    }
    keep_typed_ahead(STDIN_FILENO);
}

// How many forms the progress line has: the words in full, shortened, the figure alone.
constexpr int PROGRESS_FORMS = 3;

// Prints form (0 the longest) of the current step's line with figure into text (room for size
// bytes); returns its length, as snprintf does.
int print_progress_form(int form, long figure, char *text, std::size_t size) {
    switch (state.step) {
        case BUSY_READING:
            return form == 0   ? std::snprintf(text, size, MSG_PROGRESS_READING, figure)
                   : form == 1 ? std::snprintf(text, size, MSG_PROGRESS_READING_SHORT, figure)
                               : std::snprintf(text, size, MSG_PROGRESS_PERCENT, figure);
        case BUSY_THRESHOLDING:
            return form == 0   ? std::snprintf(text, size, MSG_PROGRESS_PASSES, figure)
                   : form == 1 ? std::snprintf(text, size, MSG_PROGRESS_PASSES_SHORT, figure)
                               : std::snprintf(text, size, MSG_PROGRESS_COUNT, figure);
        case BUSY_WRITING:
            break;
    }
    return form == 0   ? std::snprintf(text, size, MSG_PROGRESS_WRITING, figure)
           : form == 1 ? std::snprintf(text, size, MSG_PROGRESS_WRITING_SHORT, figure)
                       : std::snprintf(text, size, MSG_PROGRESS_PERCENT, figure);
}

// The longest form of the progress line for done of total in the current step that takes at
// most room columns, into text (room for size bytes); false when not even the figure alone
// fits. The words go before the figure does.
bool fitting_progress_text(long done, long total, long room, char *text, std::size_t size) {
    const long figure = state.step == BUSY_THRESHOLDING
                            ? done
                            : (total > 0 ? static_cast<long>(100.0 * done / total) : 0);
    for (int form = 0; form < PROGRESS_FORMS; form++) {
        const int length = print_progress_form(form, figure, text, size);
        if (length > 0 && length <= room && static_cast<std::size_t>(length) < size) {
            return true;
        }
    }
    return false;
}

// The columns of the terminal on standard output, or 0 when it does not say. Read before every
// draw, so that the line fits the terminal as it is now, also after a resize.
long terminal_columns() {
    struct winsize size;
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// Draws the progress line for done of total: over the line drawn before, after the prompt that
// stands open if one does, in a form that leaves the row's last column free (a line that filled
// it would have the terminal wrap it onto the next row). The cursor is then taken back to the
// line's start, where the next draw and the erase begin.
void draw_progress(long done, long total) {
    const char *after = open_prompt();
    const long columns = terminal_columns();
    if (columns <= 0) {
        return;
    }
    // A prompt stands at the start of its line and wraps as the terminal wraps it. One that ends
    // at a row's end leaves the cursor waiting to wrap, and no line is drawn after it.
    const long start = after == nullptr ? 0 : static_cast<long>(std::strlen(after)) % columns;
    if (after != nullptr && start == 0) {
        return;
    }
    char text[128];
    if (!fitting_progress_text(done, total, columns - 1 - start, text, sizeof text)) {
        return;
    }
    sigset_t previous;
    hold_job_signals(&previous);
    // Marked first, so that a signal that ends the run while it is drawn erases it.
    state.drawn = 1;
    if (after == nullptr) {
        std::fputs("\r", stdout);
    }
    std::fputs(text, stdout);
    std::fputs(ERASE_TO_SCREEN_END, stdout);
    if (after == nullptr) {
        std::fputs("\r", stdout);
    } else {
        std::printf("\x1b[%zuD", std::strlen(text));  // back along the row, to the prompt's end
    }
    std::fflush(stdout);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// The hook of progress_report: draws the line once the step has lasted long enough, and then a
// few times a second. Looks at the clock once a call.
void show_progress(long done, long total) {
    if (!state.may_draw) {
        return;
    }
    const long now = now_ns();
    const bool due = state.drawn ? now - state.last_draw >= REDRAW_EVERY_NS
                                 : now - state.step_start >= SHOW_AFTER_NS;
    if (!due || !in_foreground(STDOUT_FILENO)) {
        return;
    }
    state.last_draw = now;
    draw_progress(done, total);
}

// Whether standard output is a terminal on which the progress line can be drawn and erased.
bool progress_shown() {
    const char *type = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && type != nullptr && type[0] != '\0' &&
           std::strcmp(type, "dumb") != 0;
}

// Erases the progress line when one is shown, leaving the line as it was before it.
void erase_progress_line() {
    if (state.drawn == 0) {
        return;
    }
    sigset_t previous;
    hold_job_signals(&previous);
    if (state.drawn != 0) {
        std::fputs(ERASE_TO_SCREEN_END, stdout);  // from the line's start, where the cursor is
        std::fflush(stdout);
        state.drawn = 0;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

void begin_busy(busy_step step) {
    state.step = step;
    state.step_start = now_ns();
    if (state.busy) {
        return;
    }
    state.busy = true;
    state.may_draw = progress_shown();
    state.quiet_wanted = false;
    if (answers_from_terminal() && tcgetattr(STDIN_FILENO, &state.saved) == 0) {
        state.quiet = state.saved;
        state.quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        if (answers_edited() && !state.keys_for_shell) {
            // The editor takes the keys one by one, as typed, Ctrl-V and arrows and all. Keys
            // for the shell stay in lines as the terminal makes them for it.
            state.quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON);
            state.quiet.c_iflag &= ~static_cast<tcflag_t>(INLCR | ICRNL | IGNCR);
            state.quiet.c_cc[VMIN] = 1;
            state.quiet.c_cc[VTIME] = 0;
        }
        state.quiet_wanted = true;
        if (!state.exit_registered) {
            state.exit_registered = std::atexit(restore_at_exit) == 0;
        }
        catch_job_signals();
        make_quiet();
    }
    set_progress_hook(show_progress);
}

void end_busy(bool keep_typed) {
    if (!state.busy) {
        return;
    }
    set_progress_hook(nullptr);
    erase_progress_line();
    if (state.quiet_wanted) {
        sigset_t previous;
        hold_job_signals(&previous);
        if (state.changed != 0 && keep_typed) {
            keep_typed_keys();
        }
        if (state.changed != 0) {
            tcsetattr(STDIN_FILENO, TCSANOW, &state.saved);
            state.changed = 0;
        }
        state.quiet_wanted = false;
        sigaction(SIGTSTP, &state.old_stop, nullptr);
        sigaction(SIGCONT, &state.old_continue, nullptr);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
    state.keys_for_shell = false;
    state.busy = false;
}

void leave_keys_to_shell() {
    state.keys_for_shell = true;
}

void start_message() {
    erase_progress_line();
    start_message_line();
}

void give_terminal_back() {
    const int saved_errno = errno;
    if (state.changed != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &state.saved);
        state.changed = 0;
    }
    if (state.drawn != 0) {
        write_raw(ERASE_TO_SCREEN_END);  // from the line's start, where the cursor is
        state.drawn = 0;
    }
    errno = saved_errno;
}
