// The built program at a real terminal (a tmux pane): answers edited with the arrow keys, Home,
// End, Backspace and Delete, file names completed with Tab, Ctrl-D ending the dialogue. Each
// run is checked against a piped run of the answers as they ended up: same file, same status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "greymaps.h"
#include "maze.h"
#include "paced_fifo.h"
#include "run_program.h"
#include "skipping.h"
#include "terminal_session.h"
#include "transcript.h"

namespace {

// Lets the call faults library be preloaded before AddressSanitizer's runtime, in the
// sanitizer build; elsewhere it is not read.
const std::string PRELOAD_BESIDE_ASAN = "ASAN_OPTIONS=verify_asan_link_order=0";

const std::string PROGRAM = PROGRAM_PATH;

// A 5 x 3 greymap with a seed joined to candidates, for t1 40 and t2 100.
const std::string IMAGE = greymap("5 3", SMALL_PIXELS);

// Makes each of names in directory: a directory where it ends in '/', a symbolic link for
// "name -> target", else a copy of IMAGE.
void make_files(const std::string &directory, const std::vector<std::string> &names) {
    for (const std::string &name : names) {
        const std::size_t arrow = name.find(" -> ");
        if (arrow != std::string::npos) {
            ASSERT_EQ(symlink(name.substr(arrow + 4).c_str(),
                              (directory + "/" + name.substr(0, arrow)).c_str()),
                      0)
                << name;
        } else if (name.back() == '/') {
            ASSERT_EQ(mkdir((directory + "/" + name).c_str(), 0700), 0) << name;
        } else {
            write_file(directory + "/" + name, IMAGE);
        }
    }
}

// Writes bytes into the file at path, relative to directory, making the directories on the way
// one at a time from the one before, so that a path as long as an answer may be is made
// whatever the length of directory's own path.
void write_deep_file(const std::string &directory, const std::string &path,
                     const std::string &bytes) {
    int at = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    for (std::size_t slash; at >= 0 && (slash = path.find('/', start)) != std::string::npos;
         start = slash + 1) {
        const std::string part = path.substr(start, slash - start);
        mkdirat(at, part.c_str(), 0700);
        const int next = openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(at);
        at = next;
    }
    ASSERT_GE(at, 0) << "cannot make the directories of " << path;
    const int file =
        openat(at, path.substr(start).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    close(at);
    ASSERT_GE(file, 0) << "cannot make " << path;
    EXPECT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(file);
}

// Types each answer's keys once its prompt is on the screen (keys typed earlier would be
// echoed by the terminal before the line editor takes over, as they would for a person).
void answer(const terminal_session &terminal, const std::vector<std::string> &keys) {
    for (std::size_t i = 0; i < keys.size(); i++) {
        // The screen holds no blanks at the end of a line: the prompt's padding is not there yet.
        const std::string label = label_of(static_cast<int>(i));
        ASSERT_TRUE(terminal.wait_for(label)) << "no prompt " << i << ":\n" << terminal.screen();
        terminal.type(keys[i]);
    }
}

// How often the screen shows the prompt: lines that hold its label alone or with an answer
// after its padding (not a message that starts with the same words).
int times_shown(const std::string &screen, int prompt) {
    const std::string label = label_of(prompt);
    int count = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = screen.substr(start, end - start);
        if (line == label || line.rfind(label + "  ", 0) == 0) {
            count++;
        }
    }
    return count;
}

// One answer typed: at which prompt, and the keys.
struct step {
    int prompt;
    std::string keys;
};

// Types each step's keys once its prompt is on the screen as often as the steps ask it (a
// refused answer's prompt comes again).
void answer_steps(const terminal_session &terminal, const std::vector<step> &steps) {
    int asked[4] = {0, 0, 0, 0};
    for (const step &s : steps) {
        const int times = ++asked[s.prompt];
        // Ten seconds by the clock, however long each look at the screen takes on a loaded
        // machine (a count of looks could last minutes).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() < deadline) {
            shown = times_shown(terminal.screen(), s.prompt) >= times;
            if (!shown) {
                usleep(20000);
            }
        }
        ASSERT_TRUE(shown) << "prompt " << s.prompt << " not shown " << times << " times:\n"
                           << terminal.screen();
        terminal.type(s.keys);
    }
}

// Tests of the dialogue at a terminal that hold with and without line editing.
class TerminalAsTyped : public ::testing::Test {
   protected:
    // Skips where tmux is missing; fails instead where it must be there (CI).
    void SetUp() override {
        tmux = find_tmux();
        const char *reason =
            tmux.empty() ? "tmux is not installed (Debian: tmux): no terminal to test in" : nullptr;
        if (reason != nullptr) {
            SKIP_UNLESS_REQUIRED("DT_TERMINAL_TESTS_REQUIRED", reason);
        }
    }
    std::string tmux;
};

// Tests of line editing and completion.
class Terminal : public ::testing::Test {
   protected:
    // Skips where tmux or libedit is missing; fails instead where they must be there (CI).
    void SetUp() override {
        tmux = find_tmux();
        const char *reason = nullptr;
        if (tmux.empty()) {
            reason = "tmux is not installed (Debian: tmux): no terminal to test in";
        } else if (!LINE_EDITING) {
            reason = "the program was built without libedit (Debian: libedit-dev)";
        }
        if (reason != nullptr) {
            SKIP_UNLESS_REQUIRED("DT_TERMINAL_TESTS_REQUIRED", reason);
        }
    }
    std::string tmux;
};

}  // namespace

TEST_F(Terminal, EditedAndCompletedAnswersGiveThePipedResult) {
    struct typed_case {
        const char *what;
        std::vector<std::string> files;
        std::vector<std::string> keys;     // per answer, as typed
        std::vector<std::string> answers;  // what each answer ends up as
        std::string listing;               // a list of names that Tab shows, if any
    };
    const typed_case cases[] = {
        {"Tab completes a unique name; in a threshold it does nothing",
         {"sample-in.pgm"},
         {"sam<Tab><Enter>", "4<Tab>0<Enter>", "100<Enter>", "out.pgm<Enter>"},
         {"sample-in.pgm", "40", "100", "out.pgm"},
         ""},
        {"a directory gets its '/' and completion goes on inside it",
         {"images/", "images/only.pgm"},
         {"im<Tab>o<Tab><Enter>", "40<Enter>", "100<Enter>", "ima<Tab>result.pgm<Enter>"},
         {"images/only.pgm", "40", "100", "images/result.pgm"},
         ""},
        {"several matches complete as far as they agree, a second Tab lists them",
         {"in-one.pgm", "in-two.pgm", "other.pgm"},
         {"i<Tab><Tab>t<Tab><Enter>", "40<Enter>", "100<Enter>", "out.pgm<Enter>"},
         {"in-two.pgm", "40", "100", "out.pgm"},
         "in-one.pgm  in-two.pgm\n"},
        {"names with blanks and beyond ASCII",
         {"my grün image.pgm"},
         {"my<Tab><Enter>", "40<Enter>", "100<Enter>", "my grün out.pgm<Enter>"},
         {"my grün image.pgm", "40", "100", "my grün out.pgm"},
         ""},
        {"Tab on an empty answer offers no hidden file",
         {".hidden.pgm", "visible.pgm"},
         {"<Tab><Enter>", "40<Enter>", "100<Enter>", "out.pgm<Enter>"},
         {"visible.pgm", "40", "100", "out.pgm"},
         ""},
        {"after a dot hidden files are offered, '.' and '..' never",
         {".hidden.pgm"},
         {".<Tab><Enter>", "40<Enter>", "100<Enter>", "out.pgm<Enter>"},
         {".hidden.pgm", "40", "100", "out.pgm"},
         ""},
        {"a symbolic link to a directory gets its '/'",
         {"real/", "real/only.pgm", "link -> real"},
         {"li<Tab>o<Tab><Enter>", "40<Enter>", "100<Enter>", "out.pgm<Enter>"},
         {"link/only.pgm", "40", "100", "out.pgm"},
         ""},
        {"Left arrow moves back to insert",
         {"in.pgm"},
         {"in.pgm<Enter>", "40<Enter>", "100<Enter>",
          "resut.pgm<Left><Left><Left><Left><Left>l<Enter>"},
         {"in.pgm", "40", "100", "result.pgm"},
         ""},
        {"Home, Delete and End",
         {"in.pgm"},
         {"in.pgm<Enter>", "40<Enter>", "100<Enter>", "xout<Home><DC><End>.pgm<Enter>"},
         {"in.pgm", "40", "100", "out.pgm"},
         ""},
        {"Backspace, Right arrow, and Ctrl-D within the answer",
         {"in.pgm"},
         {"in.pgm<Enter>", "40<Enter>", "100<Enter>",
          "ouz<BSpace>t.pgmm<Left><C-d><Home><Right>q<BSpace><Enter>"},
         {"in.pgm", "40", "100", "out.pgm"},
         ""},
        {"Ctrl-D at the end of the answer deletes nothing",
         {"in.pgm"},
         {"in.pgm<Enter>", "40<Enter>", "100<Enter>", "out.pgm<C-d><Enter>"},
         {"in.pgm", "40", "100", "out.pgm"},
         ""},
        {"Up arrow recalls an earlier answer of the run",
         {"in.pgm"},
         {"in.pgm<Enter>", "40<Enter>", "100<Enter>", "<Up><Up>.pgm<Enter>"},
         {"in.pgm", "40", "100", "40.pgm"},
         ""},
    };
    for (const typed_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory at_terminal;
        scratch_directory piped;
        make_files(at_terminal.path, c.files);
        make_files(piped.path, c.files);
        const std::string success = success_line(c.answers[3]);
        {
            terminal_session terminal(tmux, at_terminal.path, PROGRAM);
            answer(terminal, c.keys);
            EXPECT_TRUE(terminal.wait_for(success.substr(0, success.find('\n'))))
                << terminal.screen();
            EXPECT_EQ(terminal.wait_for_exit(), 0) << terminal.screen();
            const std::string screen = terminal.screen();
            for (int i = 0; i < 4; i++) {
                EXPECT_NE(screen.find(PROMPTS[i] + c.answers[i] + "\n"), std::string::npos)
                    << PROMPTS[i] << c.answers[i] << " not on the screen:\n"
                    << screen;
            }
            if (!c.listing.empty()) {
                EXPECT_NE(screen.find("\n" + c.listing), std::string::npos) << screen;
            }
        }
        const program_run run = run_program(
            PROGRAM, piped.path,
            c.answers[0] + "\n" + c.answers[1] + "\n" + c.answers[2] + "\n" + c.answers[3] + "\n");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(read_file(at_terminal.file(c.answers[3])), read_file(piped.file(c.answers[3])));
    }
}

// Ctrl-D ends the run with status 1 also after a refusal; the answer was not echoed, so the
// message begins a line of its own, as from a pipe.
TEST_F(TerminalAsTyped, CtrlDEndsTheRunWithItsMessageOnALineOfItsOwn) {
    struct ending_case {
        const char *what;
        std::vector<step> steps;
        std::string piped;  // the same answers on standard input
        std::string shown;  // the last lines on the screen
    };
    const ending_case cases[] = {
        {"Ctrl-D on the first answer",
         {{0, "<C-d>"}},
         "",
         "input image:\nthe dialogue ended before all answers were given\n"},
        {"Ctrl-D on an output name emptied again",
         {{0, "in.pgm<Enter>"}, {1, "40<Enter>"}, {2, "100<Enter>"}, {3, "x<BSpace><C-d>"}},
         "in.pgm\n40\n100\n",
         "output image:\nthe dialogue ended before all answers were given\n"},
        {"Ctrl-D after a refused threshold",
         {{0, "in.pgm<Enter>"}, {1, "forty<Enter>"}, {1, "<C-d>"}},
         "in.pgm\n",
         "lower threshold:                  forty\nlower threshold: no number in the answer\n"
         "lower threshold:\nthe dialogue ended before all answers were given\n"},
    };
    for (const ending_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), IMAGE);
        write_file(dir.file("out.pgm"), "existing");
        const program_run run = run_program(PROGRAM, dir.path, c.piped);
        ASSERT_EQ(run.status, 1);
        ASSERT_EQ(run.output, failure_after(c.steps.back().prompt + 1, DIALOGUE_ENDED));
        terminal_session terminal(tmux, dir.path, PROGRAM);
        answer_steps(terminal, c.steps);
        EXPECT_EQ(terminal.wait_for_exit(), 1) << terminal.screen();
        const std::string screen = terminal.screen();
        EXPECT_NE(screen.find(c.shown + "[exit status 1]"), std::string::npos)
            << c.shown << "not on the screen:\n"
            << screen;
        EXPECT_EQ(read_file(dir.file("out.pgm")), "existing");
    }
}

// At a terminal a refused answer is asked again, its message on a line of its own, and the run
// goes on to give the piped result of the answers as they ended up.
TEST_F(TerminalAsTyped, RefusedAnswersAreAskedAgain) {
    struct refusal_case {
        const char *what;
        std::vector<step> steps;  // up to the answer taken after the refusal
        std::string refused;      // the answer's line, the message and the prompt again, as shown
    };
    const std::string too_long = "1" + std::string(79, '0');
    const refusal_case cases[] = {
        {"an input that cannot be opened",
         {{0, "none.pgm<Enter>"}, {0, "in.pgm<Enter>"}},
         "input image:                      none.pgm\n"
         "cannot open input image none.pgm: No such file or directory\ninput image:"},
        {"an input that is no greymap",
         {{0, "empty.pgm<Enter>"}, {0, "in.pgm<Enter>"}},
         "input image:                      empty.pgm\n"
         "input image empty.pgm is not a raw greymap: the file is empty\ninput image:"},
        {"an input that is a directory",
         {{0, "..<Enter>"}, {0, "in.pgm<Enter>"}},
         "input image:                      ..\ncannot open input image ..: Is a directory\n"
         "input image:"},
        {"a lower threshold with no number, twice",
         {{0, "in.pgm<Enter>"}, {1, "forty<Enter>"}, {1, "<Enter>"}, {1, "40<Enter>"}},
         "lower threshold:                  forty\nlower threshold: no number in the answer\n"
         "lower threshold:\nlower threshold: no number in the answer\nlower threshold:"},
        {"an upper threshold with no number",
         {{0, "in.pgm<Enter>"}, {1, "40<Enter>"}, {2, "x100<Enter>"}, {2, "100<Enter>"}},
         "upper threshold:                  x100\nupper threshold: no number in the answer\n"
         "upper threshold:"},
        {"a threshold longer than answers may be",
         {{0, "in.pgm<Enter>"}, {1, too_long + "<Enter>"}, {1, "40<Enter>"}},
         "lower threshold: answer longer than 79 characters\nlower threshold:"},
        {"an output that cannot be created",
         {{0, "in.pgm<Enter>"},
          {1, "40<Enter>"},
          {2, "100<Enter>"},
          {3, "no/dir/out.pgm<Enter>"},
          {3, "out.pgm<Enter>"}},
         "output image:                     no/dir/out.pgm\n\n"
         "cannot write output image no/dir/out.pgm: No such file or directory\noutput image:"},
        // Each refused output is opened anew: the run is set up for as many as are asked.
        {"three outputs that cannot be created, one after the other",
         {{0, "in.pgm<Enter>"},
          {1, "40<Enter>"},
          {2, "100<Enter>"},
          {3, "no/dir/a.pgm<Enter>"},
          {3, "no/dir/b.pgm<Enter>"},
          {3, "no/dir/c.pgm<Enter>"},
          {3, "out.pgm<Enter>"}},
         "output image:                     no/dir/b.pgm\n\n"
         "cannot write output image no/dir/b.pgm: No such file or directory\n"
         "output image:                     no/dir/c.pgm\n\n"
         "cannot write output image no/dir/c.pgm: No such file or directory\noutput image:"},
        {"an output that is a link to itself",
         {{0, "in.pgm<Enter>"},
          {1, "40<Enter>"},
          {2, "100<Enter>"},
          {3, "loop.pgm<Enter>"},
          {3, "out.pgm<Enter>"}},
         "output image:                     loop.pgm\n\n"
         "cannot write output image loop.pgm: Too many levels of symbolic links\noutput image:"},
    };
    // The answers the run ends up with, after each refusal.
    const step finally[] = {
        {0, "in.pgm<Enter>"}, {1, "40<Enter>"}, {2, "100<Enter>"}, {3, "out.pgm<Enter>"}};
    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory at_terminal;
        scratch_directory piped;
        for (const scratch_directory *dir : {&at_terminal, &piped}) {
            write_file(dir->file("in.pgm"), IMAGE);
            write_file(dir->file("empty.pgm"), "");
            ASSERT_EQ(symlink("loop.pgm", dir->file("loop.pgm").c_str()), 0);
        }
        std::vector<step> steps = c.steps;
        for (int prompt = steps.back().prompt + 1; prompt < 4; prompt++) {
            steps.push_back(finally[prompt]);
        }
        terminal_session terminal(tmux, at_terminal.path, PROGRAM);
        answer_steps(terminal, steps);
        EXPECT_EQ(terminal.wait_for_exit(), 0) << terminal.screen();
        const std::string screen = terminal.screen();
        EXPECT_NE(screen.find(c.refused), std::string::npos) << c.refused << "\nnot on:\n"
                                                             << screen;
        EXPECT_NE(screen.find("output image out.pgm successfully written"), std::string::npos)
            << screen;
        const program_run run = run_program(PROGRAM, piped.path, "in.pgm\n40\n100\nout.pgm\n");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(read_file(at_terminal.file("out.pgm")), read_file(piped.file("out.pgm")));
        // The refused loop is left as it was.
        EXPECT_EQ(at_terminal.names(),
                  (std::vector<std::string>{"empty.pgm", "in.pgm", "loop.pgm", "out.pgm"}));
    }
}

// Typed at a terminal with the dialogue going into a file, the answers are taken as from a pipe:
// the terminal echoes them, the file gets the transcript of a piped run, a refusal ends the run
// (its line on the terminal, through the error stream) instead of being asked again.
TEST_F(TerminalAsTyped, AnswersTypedWithTheDialogueIntoAFileAreTakenAsFromAPipe) {
    struct file_case {
        const char *what;
        std::string typed;  // every answer, typed at once
        int status;
        std::string transcript;
        std::vector<std::string> shown;  // on the terminal, each in this order or another: the
                                         // terminal echoes keys typed ahead as they come, also
                                         // amid the program's lines
    };
    const std::string unopened = "cannot open input image none.pgm: No such file or directory\n";
    const file_case cases[] = {
        {"four answers",
         "in.pgm<Enter>40<Enter>100<Enter>out.pgm<Enter>",
         0,
         successful_run("out.pgm"),
         {"in.pgm\n40\n100\nout.pgm\n"}},
        {"an input that cannot be opened, then another answer",
         "none.pgm<Enter>in.pgm<Enter>",
         1,
         failure_after(1, unopened),
         {"none.pgm\n", ERROR_PREFIX + unopened}},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        scratch_directory side;
        write_file(dir.file("in.pgm"), IMAGE);
        const std::string script = side.file("run.sh");
        write_file(script, "exec " + PROGRAM + " > " + side.file("transcript") + "\n");
        chmod(script.c_str(), 0700);
        terminal_session terminal(tmux, dir.path, script);
        for (int i = 0;
             i < 3000 && read_file(side.file("transcript")).find(label_of(0)) == std::string::npos;
             i++) {
            pause_ms(10);
        }
        terminal.type(c.typed);
        EXPECT_EQ(terminal.wait_for_exit(), c.status) << terminal.screen();
        EXPECT_EQ(read_file(side.file("transcript")), c.transcript);
        // The pane may show the last keys a moment after the run has ended.
        for (const std::string &shown : c.shown) {
            EXPECT_TRUE(terminal.wait_for(shown)) << shown << " is not on\n" << terminal.screen();
        }
        if (c.status == 0) {
            scratch_directory piped;
            write_file(piped.file("in.pgm"), IMAGE);
            const program_run run = run_program(PROGRAM, piped.path, "in.pgm\n40\n100\nout.pgm\n");
            ASSERT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(read_file(dir.file("out.pgm")), read_file(piped.file("out.pgm")));
        }
    }
}

// "~/" at a terminal means the home directory, as in a shell, for opening and for Tab; the
// header records the names that were opened.
TEST_F(Terminal, TildeNamesTheHomeDirectory) {
    scratch_directory work;
    scratch_directory home;
    write_file(home.file("sample-in.pgm"), IMAGE);
    terminal_session terminal(tmux, work.path, PROGRAM, "screen", {"HOME=" + home.path});
    answer(terminal, {"~/sam<Tab><Enter>", "40<Enter>", "100<Enter>", "~/out.pgm<Enter>"});
    EXPECT_EQ(terminal.wait_for_exit(), 0) << terminal.screen();
    const std::string screen = terminal.screen();
    EXPECT_NE(screen.find("input image:                      ~/sample-in.pgm\n"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("output image " + home.path + "/out.pgm successfully written"),
              std::string::npos)
        << screen;
    EXPECT_EQ(work.names(), std::vector<std::string>{});
    const program_run run =
        run_program(PROGRAM, work.path,
                    home.file("sample-in.pgm") + "\n40\n100\n" + work.file("piped.pgm") + "\n");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string piped = read_file(work.file("piped.pgm"));
    EXPECT_EQ(read_file(home.file("out.pgm")).substr(0, 60), piped.substr(0, 60));
    EXPECT_NE(read_file(home.file("out.pgm")).find("# output image: " + home.path + "/out.pgm\n"),
              std::string::npos);
}

TEST_F(TerminalAsTyped, TildeUserNamesThatUsersHome) {
    const passwd *root = getpwnam("root");
    if (root == nullptr) {
        SKIP_UNLESS_REQUIRED("DT_TERMINAL_TESTS_REQUIRED",
                             "no user root in the password database: no ~user to expand");
    }
    scratch_directory dir;
    terminal_session terminal(tmux, dir.path, PROGRAM);
    answer_steps(terminal, {{0, "~root/dt-none.pgm<Enter>"}, {0, "<C-d>"}});
    EXPECT_EQ(terminal.wait_for_exit(), 1) << terminal.screen();
    EXPECT_NE(terminal.screen().find("cannot open input image " + std::string(root->pw_dir) +
                                     "/dt-none.pgm: No such file or directory\n"),
              std::string::npos)
        << terminal.screen();
}

// Bytes that are no UTF-8, typed or completed, reach the file name as they are.
TEST_F(Terminal, BytesThatAreNoCharacterAreKept) {
    const std::string input = std::string("bad\xff") + "in.pgm";
    const std::string output = std::string("bad\xfe\xc3") + "namex.pgm";
    scratch_directory at_terminal;
    scratch_directory piped;
    for (const scratch_directory *dir : {&at_terminal, &piped}) {
        write_file(dir->file(input), IMAGE);
    }
    terminal_session terminal(tmux, at_terminal.path, PROGRAM);
    answer(terminal, {"ba<Tab><Enter>", "40<Enter>", "100<Enter>", "bad"});
    terminal.type_bytes("\xfe\xc3");
    terminal.type("name.pgm<Left><Left><Left><Left>x<Enter>");
    EXPECT_EQ(terminal.wait_for_exit(), 0) << terminal.screen();
    EXPECT_EQ(at_terminal.names(), (std::vector<std::string>{output, input}));
    const program_run run = run_program(PROGRAM, piped.path, input + "\n40\n100\n" + output + "\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(read_file(at_terminal.file(output)), read_file(piped.file(output)));
}

// Tab completes a name to its last byte: a byte that begins a character and ends the name, and
// the last byte of a path as long as an answer may be, typed whole up to its end.
TEST_F(Terminal, TabCompletesToTheLastByteOfTheName) {
    std::string longest;
    while (longest.size() + 251 < 4095 - 8) {
        longest += std::string(250, 'd') + "/";
    }
    longest += std::string(4095 - longest.size() - 4, 'f') + ".pgm";
    ASSERT_EQ(longest.size(), 4095u);
    struct completion_case {
        const char *what;
        std::string input;
        std::string keys;
    };
    const completion_case cases[] = {
        {"a name that ends in a lone byte that begins a character", "in\xc3", "<Tab><Enter>"},
        {"a path of 4095 bytes, Tab at its end", longest, longest + "<Tab><Enter>"},
    };
    for (const completion_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory at_terminal;
        scratch_directory piped;
        for (const scratch_directory *dir : {&at_terminal, &piped}) {
            write_deep_file(dir->path, c.input, IMAGE);
        }
        terminal_session terminal(tmux, at_terminal.path, PROGRAM, "screen", {"LANG=C.UTF-8"});
        answer(terminal, {c.keys, "40<Enter>", "100<Enter>", "out.pgm<Enter>"});
        EXPECT_EQ(terminal.wait_for_exit(), 0) << terminal.screen();
        const program_run run = run_program(PROGRAM, piped.path, c.input + "\n40\n100\nout.pgm\n");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(read_file(at_terminal.file("out.pgm")), read_file(piped.file("out.pgm")));
    }
}

// /tm and Tab in the root directory give /tmp/.
TEST_F(Terminal, CompletesInTheRootDirectory) {
    scratch_directory dir;
    if (dir.path.rfind("/tmp/", 0) != 0) {
        SKIP_UNLESS_REQUIRED("DT_TERMINAL_TESTS_REQUIRED",
                             "the temporary directory is not under /tmp (TMPDIR): no /tm to "
                             "complete");
    }
    write_file(dir.file("in.pgm"), IMAGE);
    terminal_session terminal(tmux, dir.path, PROGRAM);
    answer(terminal, {"/tm<Tab>" + dir.path.substr(5) + "/in.pgm<Enter>", "<C-d>"});
    EXPECT_EQ(terminal.wait_for_exit(), 1) << terminal.screen();
    EXPECT_NE(terminal.screen().find("input image:                      " + dir.path +
                                     "/in.pgm\nlower threshold:\n"),
              std::string::npos)
        << terminal.screen();
}

// Tab over thousands of names lists the first ones in byte order, whatever order the
// directory holds them in, and says how many it leaves out.
TEST_F(Terminal, ListingOfManyNamesIsSortedAndSaysWhatItLeavesOut) {
    scratch_directory dir;
    std::vector<int> numbers(10300);
    for (int i = 0; i < 10300; i++) {
        numbers[i] = i;
    }
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
    for (int i : numbers) {
        char name[16];
        std::snprintf(name, sizeof name, "n%07d", i);
        write_file(dir.file(name), "");
    }
    terminal_session terminal(tmux, dir.path, PROGRAM);
    answer(terminal, {"n<Tab><Tab>"});
    ASSERT_TRUE(terminal.wait_for("more not listed")) << terminal.screen();
    const std::string screen = terminal.screen();
    std::string first_row;  // ten names fill a row of the screen
    std::string last_row;
    for (int i = 0; i < 10; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "n%07d", i);
        first_row += std::string(i > 0 ? "  " : "") + name;
        std::snprintf(name, sizeof name, "n%07d", 190 + i);
        last_row += std::string(i > 0 ? "  " : "") + name;
    }
    EXPECT_NE(screen.find("\n" + first_row + "\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\n" + last_row + "\nand 10100 more not listed\n"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("n0000200"), std::string::npos) << screen;
    terminal.type("<C-a><C-k><C-d>");
    EXPECT_EQ(terminal.wait_for_exit(), 1) << terminal.screen();
}

TEST_F(Terminal, UnknownTerminalTypeStillEditsAndAddsNoText) {
    scratch_directory dir;
    write_file(dir.file("sample-in.pgm"), IMAGE);
    terminal_session terminal(tmux, dir.path, PROGRAM, "no-such-terminal");
    answer(terminal, {"sam<Tab><Enter>", "<C-d>"});
    EXPECT_EQ(terminal.wait_for_exit(), 1) << terminal.screen();
    const std::string screen = terminal.screen();
    EXPECT_NE(screen.find("input image:                      sample-in.pgm\nlower threshold:\n"
                          "the dialogue ended before all answers were given\n"),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("terminal type"), std::string::npos) << "libedit's notice:\n" << screen;
}

namespace {

// Runs the program at a terminal through a shell script that records, in a side directory, the
// terminal's settings before and after the run (stty -g) and the program's process id; the
// settings are first changed by the stty arguments settings, when given.
struct recorded_terminal {
    scratch_directory side;
    std::string script = side.file("run.sh");
    explicit recorded_terminal(const std::string &settings = "") {
        write_file(script, (settings.empty() ? "" : "stty " + settings + "\n") + "stty -g > " +
                               side.file("before") + "\nsh -c 'echo $$ > " + side.file("pid") +
                               "; exec \"$0\"' " + PROGRAM + "\nstatus=$?\nstty -g > " +
                               side.file("after") + "\nexit $status\n");
        chmod(script.c_str(), 0700);
    }
    // The program's process id, once it has started; -1 when it never says (so that no caller
    // signals a process group by a pid of 0).
    pid_t pid() const {
        for (int i = 0; i < 500 && read_file(side.file("pid")).empty(); i++) {
            pause_ms(10);
        }
        const pid_t found = std::atoi(read_file(side.file("pid")).c_str());
        return found > 1 ? found : -1;
    }
};

// The screen of a run that got the answers typed at their prompts, on the small image: as a run
// where nothing takes long shows it, which draws nothing of a progress line.
std::string quick_screen(const std::string &tmux, const std::vector<std::string> &keys,
                         int columns = 100) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), IMAGE);
    recorded_terminal recorded;
    terminal_session terminal(tmux, dir.path, recorded.script, "screen", {}, columns);
    answer(terminal, keys);
    EXPECT_EQ(terminal.wait_for_exit(20), 0) << terminal.screen();
    for (const char *progress : {"the input image: ", "passes done: ", "the output image: "}) {
        EXPECT_FALSE(terminal.wait_for_written(progress, 0)) << progress << "drawn";
    }
    return terminal.screen();
}

// A width x height greymap of zeros but a seed in its corner.
std::string dark_greymap(long width, long height) {
    std::string pixels(static_cast<std::size_t>(width * height), '\0');
    pixels[0] = '\xc8';
    return greymap(std::to_string(width) + " " + std::to_string(height), pixels);
}

// A width x width random maze whose corridors are candidates, joined to a seed in its corner:
// thousands of passes.
std::string maze_greymap(long width) {
    std::vector<unsigned char> corridors;
    make_maze(width, width, 7, &corridors);
    std::string pixels(corridors.size(), '\0');
    for (std::size_t i = 0; i < corridors.size(); i++) {
        pixels[i] = corridors[i] != 0 ? '\x64' : '\0';
    }
    pixels[0] = '\xc8';
    return greymap(std::to_string(width) + " " + std::to_string(width), pixels);
}

}  // namespace

// A step that lasts shows its progress line at a terminal, and the keys typed meanwhile are
// not echoed but reach the prompts after it; afterwards the screen reads as that of a run on a
// small image, and the terminal is as it was.
TEST_F(TerminalAsTyped, ProgressOfALongStepIsShownThenErased) {
    enum slow_part { SLOW_READ, SLOW_PASSES, SLOW_WRITE };
    struct busy_case {
        const char *what;
        slow_part slow;
        std::string shown;              // the start of the progress line
        std::vector<step> before;       // the answers up to the long step
        std::string typed_ahead;        // typed while the progress line is shown
        std::vector<step> after;        // the answers asked after the step
        std::vector<std::string> keys;  // the same answers typed at their prompts
    };
    const busy_case cases[] = {
        {"reading a slow FIFO, with the thresholds typed ahead",
         SLOW_READ,
         "reading the input image: ",
         {{0, "in.pgm<Enter>"}},
         "40 apples<Enter>100 pears<Enter>",
         {{3, "out.pgm<Enter>"}},
         {"in.pgm<Enter>", "40 apples<Enter>", "100 pears<Enter>", "out.pgm<Enter>"}},
        {"the passes over a large maze on a loaded machine",
         SLOW_PASSES,
         "thresholding, passes done: ",
         {{0, "in.pgm<Enter>"}, {1, "50<Enter>"}, {2, "150<Enter>"}, {3, "out.pgm<Enter>"}},
         "",
         {},
         {"in.pgm<Enter>", "50<Enter>", "150<Enter>", "out.pgm<Enter>"}},
        {"writing into a slow FIFO",
         SLOW_WRITE,
         "writing the output image: ",
         {{0, "in.pgm<Enter>"}, {1, "40<Enter>"}, {2, "100<Enter>"}, {3, "out.pgm<Enter>"}},
         "",
         {},
         {"in.pgm<Enter>", "40<Enter>", "100<Enter>", "out.pgm<Enter>"}},
    };
    for (const busy_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        std::unique_ptr<paced_fifo> fifo;
        if (c.slow == SLOW_READ) {
            fifo = std::make_unique<paced_fifo>(dir.file("in.pgm"), true, dark_greymap(6000, 4000));
        } else {
            write_file(dir.file("in.pgm"),
                       c.slow == SLOW_PASSES ? maze_greymap(6001) : dark_greymap(4000, 4000));
        }
        if (c.slow == SLOW_WRITE) {
            fifo = std::make_unique<paced_fifo>(dir.file("out.pgm"), false);
        }
        recorded_terminal recorded;
        // The passes slowed by a wait at each of their looks at the clock (one a pass, where the
        // progress is told), so that they last seconds whatever the machine does.
        const std::vector<std::string> slowed_passes = {
            "LD_PRELOAD=" + std::string(CALL_FAULTS_PATH), "DT_CALL_FAULTS=clock_gettime~50",
            PRELOAD_BESIDE_ASAN};
        terminal_session terminal(
            tmux, dir.path, recorded.script, "screen",
            c.slow == SLOW_PASSES ? slowed_passes : std::vector<std::string>());
        answer_steps(terminal, c.before);
        // A FIFO holds its step until let go; the passes end in their own time, and their line
        // may come and go between two looks at the screen.
        ASSERT_TRUE(c.slow == SLOW_PASSES ? terminal.wait_for_written(c.shown, 30)
                                          : terminal.wait_for(c.shown, 30))
            << terminal.screen();
        terminal.type(c.typed_ahead);
        pause_ms(300);
        const std::string busy_screen = terminal.screen();
        EXPECT_EQ(busy_screen.find("apples"), std::string::npos) << busy_screen;
        EXPECT_EQ(busy_screen.find("pears"), std::string::npos) << busy_screen;
        if (fifo) {
            fifo->let_go();
        }
        answer_steps(terminal, c.after);
        EXPECT_EQ(terminal.wait_for_exit(30), 0) << terminal.screen();
        EXPECT_EQ(terminal.screen(), quick_screen(tmux, c.keys));
        EXPECT_EQ(read_file(recorded.side.file("after")), read_file(recorded.side.file("before")));
    }
}

// Keys typed while an input that turns out to be cut short is read are kept across its refusal:
// they answer the prompt asked again and every prompt after it, the next busy time between; a
// threshold among them that is refused has its message on the line after it, and is asked again.
TEST_F(TerminalAsTyped, KeysTypedAheadOfARefusalAnswerThePromptsAfterIt) {
    scratch_directory dir;
    const std::string image = dark_greymap(6000, 4000);
    paced_fifo fifo(dir.file("in.pgm"), true, image.substr(0, image.size() - 1000));
    write_file(dir.file("small.pgm"), IMAGE);
    terminal_session terminal(tmux, dir.path, PROGRAM);
    answer_steps(terminal, {{0, "in.pgm<Enter>"}});
    ASSERT_TRUE(terminal.wait_for("reading the input image: ", 30)) << terminal.screen();
    terminal.type("small.pgm<Enter>forty<Enter>40<Enter>100<Enter>out.pgm<Enter>");
    pause_ms(300);
    fifo.let_go();
    EXPECT_EQ(terminal.wait_for_exit(30), 0) << terminal.screen();
    const std::string screen = terminal.screen();
    EXPECT_NE(screen.find("\ninput image in.pgm is truncated"), std::string::npos) << screen;
    EXPECT_NE(screen.find(PROMPTS[0] + "small.pgm\n" + PROMPTS[1] +
                          "forty\nlower threshold: no number in the answer\n" + PROMPTS[1] +
                          "40\n" + PROMPTS[2] + "100\n" + PROMPTS[3] + "out.pgm\n"),
              std::string::npos)
        << screen;
    scratch_directory piped;
    write_file(piped.file("small.pgm"), IMAGE);
    const program_run run = run_program(PROGRAM, piped.path, "small.pgm\n40\n100\nout.pgm\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(read_file(dir.file("out.pgm")), read_file(piped.file("out.pgm")));
}

// Keys typed ahead while busy reach the line editor one by one, as typed, not in the lines the
// terminal would make of them: a line end after Ctrl-V is a byte of the name, as at the prompt.
TEST_F(Terminal, KeysTypedAheadAreEditedAsTyped) {
    scratch_directory dir;
    paced_fifo fifo(dir.file("in.pgm"), true, dark_greymap(6000, 4000));
    terminal_session terminal(tmux, dir.path, PROGRAM);
    answer_steps(terminal, {{0, "in.pgm<Enter>"}});
    ASSERT_TRUE(terminal.wait_for("reading the input image: ", 30)) << terminal.screen();
    terminal.type("40<Enter>100<Enter>a<C-v><C-j>b.pgm<Enter>");
    pause_ms(300);
    fifo.let_go();
    EXPECT_EQ(terminal.wait_for_exit(30), 0) << terminal.screen();
    EXPECT_NE(terminal.screen().find("\noutput image a\\nb.pgm successfully written\n"),
              std::string::npos)
        << terminal.screen();
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a\nb.pgm", "in.pgm"}));
}

// The terminal is given back as the user had set it, also where the line editor's own mode for
// the time between answers differs (it echoes control keys as ^X and erases with Backspace).
TEST_F(Terminal, TerminalIsGivenBackAsTheUserSetIt) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), IMAGE);
    recorded_terminal recorded("-echoctl -echoe");
    terminal_session terminal(tmux, dir.path, recorded.script);
    answer(terminal, {"in.pgm<Enter>", "40<Enter>", "100<Enter>", "out.pgm<Enter>"});
    EXPECT_EQ(terminal.wait_for_exit(), 0) << terminal.screen();
    EXPECT_EQ(read_file(recorded.side.file("after")), read_file(recorded.side.file("before")));
}

// A signal that ends a busy run gives the terminal back as it was and erases the progress line.
TEST_F(TerminalAsTyped, SignalThatEndsABusyRunGivesTheTerminalBack) {
    scratch_directory dir;
    paced_fifo fifo(dir.file("in.pgm"), true, dark_greymap(6000, 4000));
    recorded_terminal recorded;
    terminal_session terminal(tmux, dir.path, recorded.script);
    answer_steps(terminal, {{0, "in.pgm<Enter>"}});
    ASSERT_TRUE(terminal.wait_for("reading the input image: ", 30)) << terminal.screen();
    const pid_t pid = recorded.pid();
    ASSERT_GT(pid, 1) << "the program's process id never came";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(terminal.wait_for_exit(), 128 + SIGTERM) << terminal.screen();
    EXPECT_EQ(terminal.screen().find("reading the input image"), std::string::npos)
        << terminal.screen();
    EXPECT_EQ(read_file(recorded.side.file("after")), read_file(recorded.side.file("before")));
}

// Ctrl-Z during a long read gives the shell its terminal as it was; after fg the keys typed are
// kept from the screen again for the prompts, and the run ends with the terminal as it was.
TEST_F(TerminalAsTyped, StoppedAndContinuedRunKeepsTheTerminalSane) {
    if (std::system("command -v bash >/dev/null 2>&1") != 0) {
        SKIP_UNLESS_REQUIRED("DT_TERMINAL_TESTS_REQUIRED",
                             "bash is not installed: no shell with job control to test in");
    }
    scratch_directory dir;
    scratch_directory side;
    paced_fifo fifo(dir.file("in.pgm"), true, dark_greymap(6000, 4000));
    const std::string shell = side.file("shell.sh");
    write_file(shell, "exec bash --norc --noprofile -i\n");
    chmod(shell.c_str(), 0700);
    terminal_session terminal(tmux, dir.path, shell, "screen", {"PS1=$ "});
    ASSERT_TRUE(terminal.wait_for("$")) << terminal.screen();
    // The command after the program runs as soon as it stops: the terminal the shell then has.
    terminal.type("stty -g > " + side.file("before") + "; " + PROGRAM + "; stty -g > " +
                  side.file("stopped") + "<Enter>");
    answer_steps(terminal, {{0, "in.pgm<Enter>"}});
    ASSERT_TRUE(terminal.wait_for("reading the input image: ", 30)) << terminal.screen();
    terminal.type("<C-z>");
    ASSERT_TRUE(terminal.wait_for("Stopped")) << terminal.screen();
    terminal.type("fg<Enter>");
    pause_ms(300);
    terminal.type("40 apples<Enter>100 pears<Enter>");
    pause_ms(300);
    EXPECT_EQ(terminal.screen().find("apples"), std::string::npos) << terminal.screen();
    fifo.let_go();
    answer_steps(terminal, {{3, "out.pgm<Enter>"}});
    ASSERT_TRUE(terminal.wait_for("successfully written\n\n$", 30)) << terminal.screen();
    // Split, so that the command line shown does not read as its output.
    terminal.type("echo \"[exit\" \"status $?]\"; stty -g > " + side.file("after") + "<Enter>");
    EXPECT_EQ(terminal.wait_for_exit(), 0) << terminal.screen();
    const std::string screen = terminal.screen();
    EXPECT_NE(screen.find(PROMPTS[1] + "40 apples\n" + PROMPTS[2] + "100 pears\n"),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("reading the input image"), std::string::npos) << screen;
    for (int i = 0; i < 200 && !file_exists(side.file("after")); i++) {
        pause_ms(10);
    }
    pause_ms(100);
    const std::string before = read_file(side.file("before"));
    EXPECT_EQ(read_file(side.file("stopped")), before);
    EXPECT_EQ(read_file(side.file("after")), before);
}

// After Ctrl-V a key is the byte it sends: a NUL is refused as from a pipe and asked again, a
// line end, a carriage return and a Tab are kept in the name and shown escaped in the success
// line.
TEST_F(TerminalAsTyped, KeysAfterCtrlVAreTheBytesTheySend) {
    struct quoted_case {
        const char *what;
        std::vector<step> steps;  // from the output name on
        std::string shown;
        std::vector<std::string> names;
    };
    const quoted_case cases[] = {
        {"a NUL byte",
         {{3, "a<C-v><C-@>b.pgm<Enter>"}, {3, "out.pgm<Enter>"}},
         "output image: answer holds a NUL byte\noutput image:",
         {"in.pgm", "out.pgm"}},
        {"a line end and a Tab",
         {{3, "a<C-v><C-j>b<C-v><Tab>c.pgm<Enter>"}},
         "\noutput image a\\nb\\tc.pgm successfully written\n",
         {"a\nb\tc.pgm", "in.pgm"}},
        {"a carriage return (Enter)",
         {{3, "a<C-v><Enter>b.pgm<Enter>"}},
         "\noutput image a\\rb.pgm successfully written\n",
         {"a\rb.pgm", "in.pgm"}},
    };
    for (const quoted_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), IMAGE);
        terminal_session terminal(tmux, dir.path, PROGRAM);
        std::vector<step> steps = {{0, "in.pgm<Enter>"}, {1, "40<Enter>"}, {2, "100<Enter>"}};
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        answer_steps(terminal, steps);
        EXPECT_EQ(terminal.wait_for_exit(), 0) << terminal.screen();
        EXPECT_NE(terminal.screen().find(c.shown), std::string::npos) << terminal.screen();
        EXPECT_EQ(dir.names(), c.names);
    }
}

namespace {

// The last row of screen that holds anything: while the program is busy, its progress line.
std::string last_row(const std::string &screen) {
    std::size_t end = screen.find_last_not_of('\n');
    if (end == std::string::npos) {
        return "";
    }
    const std::size_t start = screen.rfind('\n', end);
    return screen.substr(start == std::string::npos ? 0 : start + 1,
                         end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Waits, for at most seconds by the clock (however long each look at the screen takes), until
// the last row of the screen is a whole match of form whose first group, the figure, is at
// least least; that row, or "" when it never comes.
std::string wait_for_progress(const terminal_session &terminal, const std::string &form, long least,
                              double seconds = 30) {
    const std::regex pattern(form);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    for (;;) {
        const std::string row = last_row(terminal.screen());
        std::smatch match;
        if (std::regex_match(row, match, pattern) && std::atol(match[1].str().c_str()) >= least) {
            return row;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return "";
        }
        pause_ms(20);
    }
}

// The bytes the process has read so far (rchar of /proc/PID/io), or -1.
long bytes_read(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long value;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

// Whether bash is there, for the tests that need a shell with job control.
bool have_bash() {
    return std::system("command -v bash >/dev/null 2>&1") == 0;
}

// An interactive bash without startup files, its prompt "$ ", in a terminal of its own: the
// shell a person types the program's name into.
struct shell_terminal {
    scratch_directory side;
    std::unique_ptr<terminal_session> terminal;
    shell_terminal(const std::string &tmux, const std::string &directory,
                   const std::string &command = "bash --norc --noprofile -i") {
        const std::string shell = side.file("shell.sh");
        write_file(shell, "exec " + command + "\n");
        chmod(shell.c_str(), 0700);
        terminal = std::make_unique<terminal_session>(tmux, directory, shell, "screen",
                                                      std::vector<std::string>{"PS1=$ "});
    }
};

// The answers up to the output written into a slow FIFO, out.pgm in dir, typed at their
// prompts, with in.pgm a 4000 x 4000 image: the run is busy writing until the FIFO is let go.
const std::vector<step> SLOW_WRITE_ANSWERS = {
    {0, "in.pgm<Enter>"}, {1, "40<Enter>"}, {2, "100<Enter>"}, {3, "out.pgm<Enter>"}};

}  // namespace

// Keys typed while the program computes after the last answer are not its own: they stay in
// the terminal, and the shell runs them once the program has ended. bash reads them with its
// own line editing; dash, which has none, gets them as the terminal's lines, a Backspace
// already applied.
TEST_F(TerminalAsTyped, KeysTypedAfterTheLastAnswerReachTheShell) {
    if (!have_bash() || std::system("command -v dash >/dev/null 2>&1") != 0) {
        SKIP_UNLESS_REQUIRED("DT_TERMINAL_TESTS_REQUIRED",
                             "bash or dash is not installed: no shell to read the keys");
    }
    struct shell_case {
        const char *command;
        const char *ran;  // what the screen shows once the shell ran the keys
    };
    const shell_case cases[] = {
        {"bash --norc --noprofile -i", "\n$ echo typed-ahead\ntyped-ahead\n$"},
        {"dash -i", "\n$ typed-ahead\n$"},
    };
    for (const shell_case &c : cases) {
        SCOPED_TRACE(c.command);
        scratch_directory dir;
        write_file(dir.file("in.pgm"), dark_greymap(4000, 4000));
        paced_fifo fifo(dir.file("out.pgm"), false);
        shell_terminal shell(tmux, dir.path, c.command);
        const terminal_session &terminal = *shell.terminal;
        ASSERT_TRUE(terminal.wait_for("$")) << terminal.screen();
        terminal.type(PROGRAM + "<Enter>");
        answer_steps(terminal, SLOW_WRITE_ANSWERS);
        ASSERT_TRUE(terminal.wait_for("writing the output image: ", 30)) << terminal.screen();
        terminal.type("echo typed-aheax<BSpace>d<Enter>");
        pause_ms(300);
        EXPECT_EQ(terminal.screen().find("typed-ahea"), std::string::npos) << terminal.screen();
        fifo.let_go();
        ASSERT_TRUE(terminal.wait_for("successfully written\n", 30)) << terminal.screen();
        EXPECT_TRUE(terminal.wait_for(c.ran)) << terminal.screen();
    }
}

// The progress line fits the terminal's width without reaching its last column: the words
// shortened, then the figure alone; afterwards the screen reads as a quick run's at that width
// (or, where the answers were typed wider, holds nothing of the line).
TEST_F(TerminalAsTyped, ProgressLineFitsTheWidthWithItsFigure) {
    struct width_case {
        const char *what;
        bool slow_read;  // else the writing is slow
        int columns;
        std::string form;   // the progress row, the figure its group
        int typed_columns;  // the width while the answers before the step are typed
    };
    const width_case cases[] = {
        {"reading at full width", true, 100, "reading the input image: (\\d+)%", 100},
        {"reading where the full line would fill the last column", true, 28, "reading: (\\d+)%",
         28},
        {"reading at 20 columns", true, 20, "reading: (\\d+)%", 20},
        {"writing at 20 columns", false, 20, "writing: (\\d+)%", 20},
        // Where the prompts' labels no longer fit a row, the test could not find them.
        {"writing at 10 columns: the figure alone", false, 10, "(\\d+)%", 100},
    };
    for (const width_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        std::unique_ptr<paced_fifo> fifo;
        std::vector<step> before = {{0, "in.pgm<Enter>"}};
        std::vector<step> after = {{1, "40<Enter>"}, {2, "100<Enter>"}, {3, "out.pgm<Enter>"}};
        if (c.slow_read) {
            fifo = std::make_unique<paced_fifo>(dir.file("in.pgm"), true, dark_greymap(6000, 4000));
        } else {
            write_file(dir.file("in.pgm"), dark_greymap(4000, 4000));
            fifo = std::make_unique<paced_fifo>(dir.file("out.pgm"), false);
            before = SLOW_WRITE_ANSWERS;
            after.clear();
        }
        recorded_terminal recorded;
        terminal_session terminal(tmux, dir.path, recorded.script, "screen", {}, c.typed_columns);
        const step last = before.back();
        before.back().keys = "";  // its prompt shown, the width is set before it is answered
        answer_steps(terminal, before);
        if (c.typed_columns != c.columns) {
            terminal.resize(c.columns);
        }
        terminal.type(last.keys);
        // Two digits at least, as the figure is before the last megabyte, which is held back.
        const std::string row = wait_for_progress(terminal, c.form, 10, 15);
        EXPECT_NE(row, "") << terminal.screen();
        EXPECT_LT(static_cast<int>(row.size()), c.columns) << row;
        fifo->let_go();
        terminal.resize(c.typed_columns);  // for the exit status to be read whole
        answer_steps(terminal, after);
        EXPECT_EQ(terminal.wait_for_exit(30), 0) << terminal.screen();
        if (c.typed_columns == c.columns) {
            EXPECT_EQ(
                terminal.screen(),
                quick_screen(tmux, {"in.pgm<Enter>", "40<Enter>", "100<Enter>", "out.pgm<Enter>"},
                             c.columns));
        } else {
            EXPECT_EQ(terminal.screen().find('%'), std::string::npos) << terminal.screen();
        }
    }
}

// A gate the program's calls of one function pass through (the call faults library): open while
// it is not held; held, each call waits for a token of its own. A draw of the progress line
// begins and ends with a call of sigprocmask, which holds the stop signals, and flushes the line
// with fflush in between; so a run held at either keeps its screen still for the test to read.
struct call_gate {
    const char *call;
    scratch_directory dir;
    explicit call_gate(const char *gated) : call(gated) {
        chmod(dir.path.c_str(), 0777);
    }
    // The environment entries that load the library with this gate, the passes slowed by a wait
    // at each look at the clock (one a pass, where the progress is told), so that a run's steps
    // last seconds whatever the machine does.
    std::vector<std::string> environment() const {
        return {"LD_PRELOAD=" + std::string(CALL_FAULTS_PATH),
                "DT_CALL_FAULTS=clock_gettime~50\n" + std::string(call) + "?" + dir.path,
                PRELOAD_BESIDE_ASAN};
    }
    void hold() const {
        write_file(dir.file("hold"), "");
    }
    void open() const {
        std::remove(dir.file("hold").c_str());
    }
    // Lets one call through; whether one took the token within seconds.
    bool let_one_through(double seconds = 10) const {
        write_file(dir.file("token"), "");
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        while (file_exists(dir.file("token")) && std::chrono::steady_clock::now() < deadline) {
            pause_ms(2);
        }
        return !file_exists(dir.file("token"));
    }
};

// Lets the held run through its gate one call at a time until the screen shows the progress line
// in form (a regular expression); whether it did within a few dozen calls.
bool draw_through(const terminal_session &terminal, const call_gate &gate,
                  const std::string &form) {
    for (int call = 0; call < 40; call++) {
        if (!gate.let_one_through()) {
            return false;
        }
        if (wait_for_progress(terminal, form, 0, 0.5) != "") {
            return true;
        }
    }
    return false;
}

// A terminal narrowed during a run re-wraps the progress line drawn at the old width onto more
// rows: the next line fits the new width, and no row of the old one stays; widened again, the
// words come back. After the run no trace of the line is left. The run is held between its draws
// (call_gate), so that what the screen shows is read while nothing changes it.
TEST_F(TerminalAsTyped, ProgressLineFollowsAResize) {
    scratch_directory dir;
    write_file(dir.file("in.pgm"), maze_greymap(6001));
    recorded_terminal recorded;
    const call_gate gate("sigprocmask");
    terminal_session terminal(tmux, dir.path, recorded.script, "screen", gate.environment());
    answer_steps(terminal, {{0, "in.pgm<Enter>"}, {1, "50<Enter>"}, {2, "150<Enter>"}});
    answer_steps(terminal, {{3, "out.pgm<Enter>"}});
    ASSERT_NE(wait_for_progress(terminal, "thresholding, passes done: (\\d+)", 0, 30), "")
        << terminal.screen();
    gate.hold();
    terminal.resize(20);
    ASSERT_TRUE(draw_through(terminal, gate, "passes: (\\d+)")) << terminal.screen();
    std::string screen = terminal.screen();
    EXPECT_EQ(screen.find("thresholding"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("done:"), std::string::npos) << screen;
    terminal.resize(60);
    ASSERT_TRUE(draw_through(terminal, gate, "thresholding, passes done: (\\d+)"))
        << terminal.screen();
    screen = terminal.screen();
    EXPECT_EQ(screen.find("\npasses: "), std::string::npos) << screen;
    gate.open();
    EXPECT_EQ(terminal.wait_for_exit(60), 0) << terminal.screen();
    screen = terminal.screen();
    EXPECT_NE(screen.find("\noutput image out.pgm successfully written\n"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("passes"), std::string::npos) << screen;
}

// The state of process pid as /proc/PID/stat gives it ('S' sleeping, 'T' stopped, ...), or '?'.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= line.size() ? '?' : line[name_end + 2];
}

// Ctrl-Z while the progress line is drawn waits until the line is drawn whole: the run, held at
// the draw's flush (call_gate), does not stop there; once let go it stops, and after fg it ends
// as it would have, the terminal as it was.
TEST_F(TerminalAsTyped, CtrlZDuringADrawStopsTheRunOnceTheLineIsDrawn) {
    if (!have_bash()) {
        SKIP_UNLESS_REQUIRED("DT_TERMINAL_TESTS_REQUIRED",
                             "bash is not installed: no shell with job control to test in");
    }
    scratch_directory dir;
    write_file(dir.file("in.pgm"), maze_greymap(6001));
    recorded_terminal recorded;
    const call_gate gate("fflush");
    // The run with the gate's library, started from the shell as a job of its own.
    std::string launcher;
    for (const std::string &entry : gate.environment()) {
        launcher += "export '" + entry + "'\n";
    }
    write_file(recorded.side.file("gated.sh"), launcher + "exec " + recorded.script + "\n");
    chmod(recorded.side.file("gated.sh").c_str(), 0700);
    shell_terminal shell(tmux, dir.path);
    const terminal_session &terminal = *shell.terminal;
    ASSERT_TRUE(terminal.wait_for("$")) << terminal.screen();
    terminal.type(recorded.side.file("gated.sh") + "<Enter>");
    answer_steps(terminal, {{0, "in.pgm<Enter>"}, {1, "50<Enter>"}, {2, "150<Enter>"}});
    answer_steps(terminal, {{3, "out.pgm<Enter>"}});
    ASSERT_NE(wait_for_progress(terminal, "thresholding, passes done: (\\d+)", 0, 30), "")
        << terminal.screen();
    const pid_t pid = recorded.pid();
    ASSERT_GT(pid, 1) << "the program's process id never came";
    gate.hold();
    pause_ms(500);  // the next draw waits at its flush
    terminal.type("<C-z>");
    pause_ms(300);
    EXPECT_NE(process_state(pid), 'T') << "stopped within the draw";
    gate.open();
    ASSERT_TRUE(terminal.wait_for("Stopped")) << terminal.screen();
    EXPECT_EQ(process_state(pid), 'T');
    terminal.type("fg<Enter>");
    ASSERT_TRUE(terminal.wait_for("successfully written\n", 60)) << terminal.screen();
    terminal.type("echo \"[exit\" \"status $?]\"<Enter>");
    EXPECT_EQ(terminal.wait_for_exit(), 0) << terminal.screen();
    EXPECT_EQ(read_file(recorded.side.file("after")), read_file(recorded.side.file("before")));
}

// With the answers from a pipe, the prompt stands open on its line while the input is read: the
// progress line is drawn after it and erased without it, so that the screen reads as a quick
// run's with the same answers. Where the prompt ends at the row's end (34 columns), the cursor
// waits there to wrap, and no line is drawn after it at all.
TEST_F(TerminalAsTyped, ProgressLineAfterAnOpenPromptLeavesThePrompt) {
    scratch_directory side;
    const std::string script = side.file("piped.sh");
    write_file(script, "printf 'in.pgm\\n40\\n100\\nout.pgm\\n' | sh -c 'echo $$ > " +
                           side.file("pid") + "; exec \"$0\"' " + PROGRAM + "\n");
    chmod(script.c_str(), 0700);
    scratch_directory dir;
    for (const int columns : {100, 34}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        std::string screens[2];
        for (int slow = 0; slow < 2; slow++) {
            std::unique_ptr<paced_fifo> fifo;
            if (slow == 1) {
                fifo = std::make_unique<paced_fifo>(dir.file("in.pgm"), true,
                                                    dark_greymap(6000, 4000));
            } else {
                write_file(dir.file("in.pgm"), IMAGE);
            }
            std::remove(side.file("pid").c_str());
            terminal_session terminal(tmux, dir.path, script, "screen", {}, columns);
            if (fifo && columns == 100) {
                const std::string row = wait_for_progress(
                    terminal, PROMPTS[0] + "reading the input image: (\\d+)%", 10);
                EXPECT_NE(row, "") << terminal.screen();
            } else if (fifo) {
                // 20 of the 24 MB come in at least 0.8 seconds: past the half second after
                // which a line would be drawn, and some redraws later.
                pid_t pid = -1;
                for (int i = 0; i < 500 && pid <= 1; i++) {
                    pid = std::atoi(read_file(side.file("pid")).c_str());
                    pause_ms(10);
                }
                for (int i = 0; i < 1500 && pid > 1 && bytes_read(pid) < 20000000; i++) {
                    pause_ms(20);
                }
                ASSERT_GE(bytes_read(pid), 20000000) << terminal.screen();
                pause_ms(500);
                EXPECT_FALSE(terminal.wait_for_written("%", 0)) << terminal.screen();
            }
            if (fifo) {
                fifo->let_go();
            }
            EXPECT_EQ(terminal.wait_for_exit(30), 0) << terminal.screen();
            screens[slow] = terminal.screen();
            fifo.reset();
            std::remove(dir.file("in.pgm").c_str());
            std::remove(dir.file("out.pgm").c_str());
        }
        if (columns == 100) {
            EXPECT_NE(screens[0].find(PROMPTS[0] + PROMPTS[1]), std::string::npos) << screens[0];
        }
        EXPECT_EQ(screens[1], screens[0]);
    }
}

// No progress line where TERM says the terminal is dumb: once the run has read most of a slow
// input, the line is there at a terminal of type screen and not at a dumb one.
TEST_F(TerminalAsTyped, NoProgressLineAtADumbTerminal) {
    for (const std::string type : {"screen", "dumb"}) {
        SCOPED_TRACE(type);
        scratch_directory dir;
        paced_fifo fifo(dir.file("in.pgm"), true, dark_greymap(6000, 4000));
        recorded_terminal recorded;
        terminal_session terminal(tmux, dir.path, recorded.script, type);
        answer_steps(terminal, {{0, "in.pgm<Enter>"}});
        const pid_t pid = recorded.pid();
        ASSERT_GT(pid, 1) << "the program's process id never came";
        // 20 of the 24 MB come in at least 0.8 seconds: past the half second after which the
        // line is drawn, as the bytes come.
        for (int i = 0; i < 1500 && bytes_read(pid) < 20000000; i++) {
            pause_ms(20);
        }
        ASSERT_GE(bytes_read(pid), 20000000) << terminal.screen();
        pause_ms(300);
        const bool shown = terminal.screen().find("reading the input image") != std::string::npos;
        EXPECT_EQ(shown, type != "dumb") << terminal.screen();
        fifo.let_go();
        answer_steps(terminal, {{1, "40<Enter>"}, {2, "100<Enter>"}, {3, "out.pgm<Enter>"}});
        EXPECT_EQ(terminal.wait_for_exit(30), 0) << terminal.screen();
    }
}

// Ctrl-Z during the last busy time and then bg: the run goes on in the background and ends
// there, without being stopped again (as setting the terminal from the background would have
// it, with SIGTTOU); the shell's terminal is as it was.
TEST_F(TerminalAsTyped, RunPutInTheBackgroundGoesOnToItsEnd) {
    if (!have_bash()) {
        SKIP_UNLESS_REQUIRED("DT_TERMINAL_TESTS_REQUIRED",
                             "bash is not installed: no shell with job control to test in");
    }
    scratch_directory dir;
    write_file(dir.file("in.pgm"), dark_greymap(4000, 4000));
    paced_fifo fifo(dir.file("out.pgm"), false);
    shell_terminal shell(tmux, dir.path);
    const terminal_session &terminal = *shell.terminal;
    ASSERT_TRUE(terminal.wait_for("$")) << terminal.screen();
    terminal.type("stty -g > " + shell.side.file("before") + "; " + PROGRAM + "<Enter>");
    answer_steps(terminal, SLOW_WRITE_ANSWERS);
    ASSERT_TRUE(terminal.wait_for("writing the output image: ", 30)) << terminal.screen();
    terminal.type("<C-z>");
    ASSERT_TRUE(terminal.wait_for("Stopped")) << terminal.screen();
    terminal.type("bg<Enter>");
    ASSERT_TRUE(terminal.wait_for("&\n$")) << terminal.screen();
    pause_ms(300);
    fifo.let_go();
    ASSERT_TRUE(terminal.wait_for("successfully written\n", 30)) << terminal.screen();
    // wait returns when the job ends, or with 128 + the signal when it stops again.
    terminal.type("wait %1; echo \"[exit\" \"status $?]\"; stty -g > " + shell.side.file("after") +
                  "<Enter>");
    EXPECT_EQ(terminal.wait_for_exit(30), 0) << terminal.screen();
    for (int i = 0; i < 200 && read_file(shell.side.file("after")).empty(); i++) {
        pause_ms(10);
    }
    EXPECT_EQ(read_file(shell.side.file("after")), read_file(shell.side.file("before")));
}

// A run started with SIGTSTP ignored leaves it ignored while busy: Ctrl-Z does not stop it.
TEST_F(TerminalAsTyped, IgnoredCtrlZStaysIgnoredWhileBusy) {
    if (!have_bash()) {
        SKIP_UNLESS_REQUIRED("DT_TERMINAL_TESTS_REQUIRED",
                             "bash is not installed: no shell with job control to test in");
    }
    scratch_directory dir;
    write_file(dir.file("in.pgm"), dark_greymap(4000, 4000));
    paced_fifo fifo(dir.file("out.pgm"), false);
    shell_terminal shell(tmux, dir.path);
    const terminal_session &terminal = *shell.terminal;
    ASSERT_TRUE(terminal.wait_for("$")) << terminal.screen();
    terminal.type("(trap '' TSTP; exec " + PROGRAM + ")<Enter>");
    answer_steps(terminal, SLOW_WRITE_ANSWERS);
    ASSERT_TRUE(terminal.wait_for("writing the output image: ", 30)) << terminal.screen();
    terminal.type("<C-z>");
    pause_ms(500);
    fifo.let_go();
    ASSERT_TRUE(terminal.wait_for("successfully written\n\n$", 30)) << terminal.screen();
    terminal.type("echo \"[exit\" \"status $?]\"<Enter>");
    EXPECT_EQ(terminal.wait_for_exit(), 0) << terminal.screen();
    EXPECT_EQ(terminal.screen().find("Stopped"), std::string::npos) << terminal.screen();
}

// A failure found while the progress line stands erases the line before its message: the
// screen holds the message on a line of its own and nothing of the progress line. So for an
// input that ends early, found as it is read, and for an output FIFO whose reader goes while
// the result is written into it.
TEST_F(TerminalAsTyped, FailureWhileBusyErasesTheProgressLineFirst) {
    struct failure_case {
        const char *what;
        bool reading;
        const char *shown;    // the progress line's start
        const char *message;  // the start of the failure line
    };
    const failure_case cases[] = {
        {"an input that ends early", true,
         "reading the input image: ", "\ninput image in.pgm is truncated"},
        {"an output whose reader goes", false,
         "writing the output image: ", "\ncannot write output image out.pgm: Broken pipe"},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        std::unique_ptr<paced_fifo> input;
        std::thread reader;
        if (c.reading) {
            const std::string image = dark_greymap(6000, 4000);
            input = std::make_unique<paced_fifo>(dir.file("in.pgm"), true,
                                                 image.substr(0, image.size() - 1000));
        } else {
            write_file(dir.file("in.pgm"), dark_greymap(4000, 4000));
            ASSERT_EQ(mkfifo(dir.file("out.pgm").c_str(), 0600), 0);
            // Reads 6 MB slowly (some two seconds), long enough for the line to be drawn, then
            // goes.
            reader = std::thread([&dir] {
                const int fd = open(dir.file("out.pgm").c_str(), O_RDONLY);
                char buffer[1 << 16];
                for (long got = 0; fd >= 0 && got < (6L << 20);) {
                    const ssize_t n = read(fd, buffer, sizeof buffer);
                    if (n <= 0) {
                        break;
                    }
                    got += n;
                    pause_ms(20);
                }
                if (fd >= 0) {
                    close(fd);
                }
            });
        }
        recorded_terminal recorded;
        terminal_session terminal(tmux, dir.path, recorded.script);
        answer_steps(terminal,
                     c.reading ? std::vector<step>{{0, "in.pgm<Enter>"}} : SLOW_WRITE_ANSWERS);
        const bool shown = terminal.wait_for(c.shown, 30);
        if (input) {
            input->let_go();
        }
        if (reader.joinable()) {
            reader.join();
        }
        ASSERT_TRUE(shown) << terminal.screen();
        ASSERT_TRUE(terminal.wait_for(c.message, 30)) << terminal.screen();
        if (c.reading) {
            // Asked again at a terminal; the dialogue then ends.
            ASSERT_TRUE(terminal.wait_for("\n" + PROMPTS[0], 10)) << terminal.screen();
            terminal.type("<C-d>");
        }
        EXPECT_EQ(terminal.wait_for_exit(30), 1) << terminal.screen();
        const std::string screen = terminal.screen();
        EXPECT_EQ(screen.find(c.shown), std::string::npos) << screen;
    }
}

// No progress line is drawn from the background: a run put there with Ctrl-Z and bg during its
// passes (slowed by a wait at each look at the clock, so that they last seconds) draws nothing
// over the shell's prompt, and ends as it would have.
TEST_F(TerminalAsTyped, NoProgressLineIsDrawnFromTheBackground) {
    if (!have_bash()) {
        SKIP_UNLESS_REQUIRED("DT_TERMINAL_TESTS_REQUIRED",
                             "bash is not installed: no shell with job control to test in");
    }
    scratch_directory dir;
    write_file(dir.file("in.pgm"), maze_greymap(6001));
    shell_terminal shell(tmux, dir.path);
    const terminal_session &terminal = *shell.terminal;
    ASSERT_TRUE(terminal.wait_for("$")) << terminal.screen();
    terminal.type("LD_PRELOAD=" + std::string(CALL_FAULTS_PATH) +
                  " DT_CALL_FAULTS=clock_gettime~100 " + PRELOAD_BESIDE_ASAN + " " + PROGRAM +
                  "<Enter>");
    answer_steps(
        terminal,
        {{0, "in.pgm<Enter>"}, {1, "50<Enter>"}, {2, "150<Enter>"}, {3, "out.pgm<Enter>"}});
    ASSERT_TRUE(terminal.wait_for_written("thresholding, passes done: ", 30)) << terminal.screen();
    terminal.type("<C-z>");
    ASSERT_TRUE(terminal.wait_for("Stopped")) << terminal.screen();
    terminal.type("bg<Enter>");
    ASSERT_TRUE(terminal.wait_for("&\n$")) << terminal.screen();
    pause_ms(1000);  // five redraws' time
    // Looked for after the bg command: a line drawn at the start of the prompt's row writes over
    // the prompt itself.
    const std::string background = terminal.screen();
    const std::size_t put_back = background.rfind("\n$ bg\n");
    ASSERT_NE(put_back, std::string::npos) << background;
    EXPECT_EQ(background.find("passes", put_back), std::string::npos) << background;
    EXPECT_TRUE(terminal.wait_for("successfully written\n", 60)) << terminal.screen();
}
