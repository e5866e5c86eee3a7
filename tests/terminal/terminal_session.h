// Runs the built program in a real terminal: a pane of a private tmux server, typed at with
// send-keys and read with capture-pane, as a person at a terminal would use it.
#ifndef DOUBLE_THRESHOLD_TESTS_TERMINAL_SESSION_H
#define DOUBLE_THRESHOLD_TESTS_TERMINAL_SESSION_H

#include <string>
#include <vector>

// The tmux program found on PATH, or "" where there is none.
std::string find_tmux();

struct terminal_session {
    // Starts program in directory, in a pane of columns x 30 (100 unless given) of a tmux
    // server of its own whose socket and configuration live outside directory, with TERM set
    // to terminal_type and the "NAME=value" settings of environment added to its environment.
    terminal_session(const std::string &tmux, const std::string &directory,
                     const std::string &program, const std::string &terminal_type = "screen",
                     const std::vector<std::string> &environment = {}, int columns = 100);
    terminal_session(const terminal_session &) = delete;
    terminal_session &operator=(const terminal_session &) = delete;
    ~terminal_session();

    // Types keys: plain text as it stands, tmux key names in angle brackets ("<Tab>",
    // "<Left>", "<C-d>", "<Enter>").
    void type(const std::string &keys) const;
    // Sends bytes to the program as they are, also those that are no UTF-8.
    void type_bytes(const std::string &bytes) const;
    // What the pane shows now, one line per screen row.
    std::string screen() const;
    // Makes the pane columns wide, as a user narrowing or widening the terminal's window does:
    // the program gets SIGWINCH, and the lines on the screen are re-wrapped.
    void resize(int columns) const;
    // Waits until the screen shows text, polling for at most seconds; false when it never does.
    bool wait_for(const std::string &text, double seconds = 10) const;
    // Waits until text has been written to the terminal since the session started (whatever the
    // screen shows now, so that a line drawn and erased between two looks still counts), for at
    // most seconds; false when it never is.
    bool wait_for_written(const std::string &text, double seconds = 10) const;
    // Waits until the program has exited, for at most seconds; its exit status, or -1. The
    // screen then shows "[exit status N]" below what the program wrote.
    int wait_for_exit(double seconds = 10) const;

   private:
    std::string tmux_;
    std::string home_;  // a scratch directory for the socket, the configuration and the bytes
                        // written to the pane
    std::string tmux_output(const char *const arguments[]) const;
};

#endif
