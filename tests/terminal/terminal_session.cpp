/*
 * Drives a private tmux server by running the tmux client once for each command, with tmux_output
 * as the common way to it. The constructor writes the configuration, starts the pane and then has
 * its output copied to a file under home_. Typing sends keys through the client; the waiting
 * methods poll either the captured screen or that file until a deadline. The destructor stops the
 * server and then removes home_.
 */
#include "terminal_session.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "run_program.h"

namespace {

// How often the screen is looked at while waiting for it.
constexpr std::chrono::milliseconds POLL_INTERVAL(20);

using clock_type = std::chrono::steady_clock;

// The steady clock keeps a wait's length unaffected by changes to the system time. The cast is
// needed because fractional seconds do not convert implicitly to the clock's integer ticks.
clock_type::time_point deadline_after(double seconds) {
    return clock_type::now() +
           std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// Takes PATH apart at its colons and returns the first executable match. An empty entry between
// colons means the current directory: "/bin::/opt" tries /bin/tmux, ./tmux and /opt/tmux.
std::string find_tmux() {
    const char *path = std::getenv("PATH");
    std::string rest = path == nullptr ? "/usr/bin:/bin" : path;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string directory = rest.substr(0, colon);
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        const std::string candidate = (directory.empty() ? "." : directory) + "/tmux";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

terminal_session::terminal_session(const std::string &tmux, const std::string &directory,
                                   const std::string &program, const std::string &terminal_type,
                                   const std::vector<std::string> &environment, int columns)
    : tmux_(tmux) {
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real name
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "dt-tmux-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    home_ = pattern;
    // No status bar; "screen" is a terminal type every system knows. The program runs under a shell
    // that shows its exit status when it ends (tmux itself does not always learn of the end soon)
    // and keeps the pane a while for the last screen to be read. Should the test die, the program
    // is ended after a minute and the pane and the server go a minute after that.
    write_file(home_ + "/tmux.conf",
               "set -g status off\nset -g default-terminal '" + terminal_type + "'\n");
    // sh -c takes the word after its script as $0, so the program's path needs no quoting within
    // the script. --foreground lets the program read from the terminal and get its signals
    // although timeout started it. wait_for_exit looks for the text echoed here, so the two must
    // change together.
    const std::string command =
        "timeout --foreground 60 \"$0\"; echo \"[exit status $?]\"; exec sleep 60";
    // The argument list holds bare pointers, so this string has to live until tmux_output has run.
    const std::string width = std::to_string(columns);
    std::vector<const char *> arguments = {"new-session", "-d", "-x", width.c_str(),
                                           "-y",          "30", "-c", directory.c_str()};
    for (const std::string &setting : environment) {
        arguments.push_back("-e");
        arguments.push_back(setting.c_str());
    }
    // Given as separate words, the command is executed by tmux directly instead of being parsed by
    // another shell, so blanks in the path do no harm. These words come last, after all of tmux's
    // own options.
    for (const char *word : {"sh", "-c", command.c_str(), program.c_str()}) {
        arguments.push_back(word);
    }
    arguments.push_back(nullptr);
    tmux_output(arguments.data());
    // Every byte written to the pane from here on, kept in a file.
    const std::string keep = "cat >> '" + home_ + "/written'";
    const char *const piping[] = {"pipe-pane", keep.c_str(), nullptr};
    tmux_output(piping);
}

// The server is reached through the socket in home_, so it is stopped before the directory goes.
// The error_code form of remove_all reports a failure without throwing out of the destructor.
terminal_session::~terminal_session() {
    const char *const arguments[] = {"kill-server", nullptr};
    tmux_output(arguments);
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

// Runs one tmux command in a child process and returns its standard output; arguments must end
// with a null pointer. The exit status is collected but not passed on, so a failed command shows
// only in what it printed.
std::string terminal_session::tmux_output(const char *const arguments[]) const {
    const std::string socket = home_ + "/socket";
    const std::string configuration = home_ + "/tmux.conf";
    std::vector<const char *> command = {tmux_.c_str(),  "-u", "-S",
                                         socket.c_str(), "-f", configuration.c_str()};
    for (int i = 0; arguments[i] != nullptr; i++) {
        command.push_back(arguments[i]);
    }
    command.push_back(nullptr);
    int from_child[2];
    if (pipe(from_child) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork");
    }
    if (child == 0) {
        dup2(from_child[1], 1);
        close(from_child[0]);
        close(from_child[1]);
        unsetenv("TMUX");  // a test run inside tmux must not talk to that server
        execv(command[0], const_cast<char *const *>(command.data()));
        // _exit leaves without flushing the stdio buffers copied from the test process, which
        // would otherwise print their contents twice.
        _exit(127);
    }
    // While the parent kept its own copy of the write end open, the read loop below would never
    // see the end of the output.
    close(from_child[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = read(from_child[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, got);
    }
    close(from_child[0]);
    int status;
    // Waiting comes after reading, since a child blocked on a full pipe would never exit.
    waitpid(child, &status, 0);
    return output;
}

// Cuts keys into named keys and the plain text between them, each sent by its own tmux command in
// order: "4<Tab>0<Enter>" goes out as the text 4, the key Tab, the text 0 and the key Enter.
void terminal_session::type(const std::string &keys) const {
    std::size_t at = 0;
    while (at < keys.size()) {
        const bool named = keys[at] == '<' && keys.find('>', at) != std::string::npos;
        const std::size_t end = named ? keys.find('>', at) : keys.find('<', at);
        const std::string piece = named
                                      ? keys.substr(at + 1, end - at - 1)
                                      : keys.substr(at, end == std::string::npos ? end : end - at);
        if (named) {
            const char *const arguments[] = {"send-keys", piece.c_str(), nullptr};
            tmux_output(arguments);
            at = end + 1;
        } else {
            // -l stops tmux from taking text such as "Enter" for a key name, and -- lets the text
            // begin with a dash.
            const char *const arguments[] = {"send-keys", "-l", "--", piece.c_str(), nullptr};
            tmux_output(arguments);
            at = end == std::string::npos ? keys.size() : end;
        }
    }
}

void terminal_session::type_bytes(const std::string &bytes) const {
    std::vector<std::string> hex;
    // The unsigned type matters: a negative char would be widened with its sign and print as
    // ffffffxx, while byte 0xfe must give "fe".
    for (unsigned char c : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex.push_back(digits);
    }
    std::vector<const char *> arguments = {"send-keys", "-H"};
    // Pointers are taken only now that hex is complete, because a growing vector moves its strings
    // and would leave earlier pointers dangling.
    for (const std::string &digits : hex) {
        arguments.push_back(digits.c_str());
    }
    arguments.push_back(nullptr);
    tmux_output(arguments.data());
    // Every byte written to the pane from here on, kept in a file.
    const std::string keep = "cat >> '" + home_ + "/written'";
    const char *const piping[] = {"pipe-pane", keep.c_str(), nullptr};
    tmux_output(piping);
}

std::string terminal_session::screen() const {
    const char *const arguments[] = {"capture-pane", "-p", nullptr};
    return tmux_output(arguments);
}

void terminal_session::resize(int columns) const {
    const std::string width = std::to_string(columns);
    const char *const arguments[] = {"resize-window", "-x", width.c_str(), nullptr};
    tmux_output(arguments);
}

// The screen is looked at before the clock, so even a limit of 0 seconds gives one look.
bool terminal_session::wait_for(const std::string &text, double seconds) const {
    const auto deadline = deadline_after(seconds);
    while (screen().find(text) == std::string::npos) {
        if (clock_type::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return true;
}

// The file is only appended to, so text once written stays findable. It holds the raw bytes,
// escape sequences included, so text matches only where the program wrote it unbroken.
bool terminal_session::wait_for_written(const std::string &text, double seconds) const {
    const auto deadline = deadline_after(seconds);
    while (read_file(home_ + "/written").find(text) == std::string::npos) {
        if (clock_type::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return true;
}

int terminal_session::wait_for_exit(double seconds) const {
    const std::string mark = "[exit status ";
    const auto deadline = deadline_after(seconds);
    for (;;) {
        const std::string text = screen();
        const std::size_t at = text.find(mark);
        if (at != std::string::npos) {
            // atoi stops at the closing bracket: "[exit status 143]" gives 143.
            return std::atoi(text.c_str() + at + mark.size());
        }
        if (clock_type::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}
