// The built program at a real terminal (a tmux pane): answers edited with the arrow keys, Home,
// End, Backspace and Delete, file names completed with Tab, Ctrl-D ending the dialogue. Each
// run is checked against a piped run of the answers as they ended up: same file, same status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "faults/messages.h"
#include "run_program.h"
#include "skipping.h"
#include "terminal_session.h"

namespace {

const std::string PROGRAM = PROGRAM_PATH;

const char *const PROMPTS[] = {MSG_PROMPT_INPUT, MSG_PROMPT_LOWER, MSG_PROMPT_UPPER,
                               MSG_PROMPT_OUTPUT};

// A 5 x 3 greymap with a seed joined to candidates, for t1 40 and t2 100.
const std::string IMAGE = "P5\n5 3\n255\n" + std::string("\xc8\x3c\x0a\x0a\x0a", 5) +
                          std::string("\x0a\x0a\x3c\x3c\x3c", 5) +
                          std::string("\x3c\x0a\x0a\x0a\x0a", 5);

// Makes each of names in directory: a directory where it ends in '/', else a copy of IMAGE.
void make_files(const std::string &directory, const std::vector<std::string> &names) {
    for (const std::string &name : names) {
        if (name.back() == '/') {
            ASSERT_EQ(mkdir((directory + "/" + name).c_str(), 0700), 0) << name;
        } else {
            write_file(directory + "/" + name, IMAGE);
        }
    }
}

// Types each answer's keys once its prompt is on the screen (keys typed earlier would be
// echoed by the terminal before the line editor takes over, as they would for a person).
void answer(const terminal_session &terminal, const std::vector<std::string> &keys) {
    for (std::size_t i = 0; i < keys.size(); i++) {
        // The screen holds no blanks at the end of a line: the prompt's padding is not there yet.
        std::string label = PROMPTS[i];
        label.erase(label.find_last_not_of(' ') + 1);
        ASSERT_TRUE(terminal.wait_for(label)) << "no prompt " << i << ":\n" << terminal.screen();
        terminal.type(keys[i]);
    }
}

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
        char success[256];
        std::snprintf(success, sizeof success, MSG_SUCCESS, c.answers[3].c_str());
        {
            terminal_session terminal(tmux, at_terminal.path, PROGRAM);
            answer(terminal, c.keys);
            EXPECT_TRUE(
                terminal.wait_for(std::string(success).substr(0, std::string(success).find('\n'))))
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

TEST_F(Terminal, EndedAndRefusedAnswersAreReportedAsWhenPiped) {
    struct ending_case {
        const char *what;
        std::vector<std::string> keys;  // per answer, as typed
        std::string piped;              // the same answers on standard input
        std::string shown;              // the line the run ends with, at the terminal as piped
    };
    const std::string long_number = "1" + std::string(79, '0');
    const ending_case cases[] = {
        {"Ctrl-D on the first answer",
         {"<C-d>"},
         "",
         std::string(MSG_PROMPT_INPUT) + MSG_DIALOGUE_ENDED},
        {"Ctrl-D on an output name emptied again",
         {"in.pgm<Enter>", "40<Enter>", "100<Enter>", "x<BSpace><C-d>"},
         "in.pgm\n40\n100\n",
         std::string(MSG_PROMPT_OUTPUT) + MSG_DIALOGUE_ENDED},
        {"a lower threshold that is no number",
         {"in.pgm<Enter>", "forty<Enter>"},
         "in.pgm\nforty\n",
         MSG_NO_LOWER},
        {"a threshold longer than answers may be",
         {"in.pgm<Enter>", long_number + "<Enter>"},
         "in.pgm\n" + long_number + "\n",
         "lower threshold: answer longer than 79 characters\n"},
    };
    for (const ending_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory at_terminal;
        scratch_directory piped;
        for (const scratch_directory *dir : {&at_terminal, &piped}) {
            write_file(dir->file("in.pgm"), IMAGE);
            write_file(dir->file("out.pgm"), "existing");
        }
        const program_run run = run_program(PROGRAM, piped.path, c.piped);
        ASSERT_EQ(run.status, 1);
        ASSERT_EQ(run.output.substr(run.output.size() - c.shown.size()), c.shown);
        terminal_session terminal(tmux, at_terminal.path, PROGRAM);
        answer(terminal, c.keys);
        EXPECT_EQ(terminal.wait_for_exit(), 1) << terminal.screen();
        const std::string screen = terminal.screen();
        EXPECT_NE(screen.find(c.shown), std::string::npos) << c.shown << "not on the screen:\n"
                                                           << screen;
        EXPECT_EQ(read_file(at_terminal.file("out.pgm")), "existing");
    }
}

TEST_F(Terminal, UnknownTerminalTypeStillEditsAndAddsNoText) {
    scratch_directory dir;
    write_file(dir.file("sample-in.pgm"), IMAGE);
    terminal_session terminal(tmux, dir.path, PROGRAM, "no-such-terminal");
    answer(terminal, {"sam<Tab><Enter>", "<C-d>"});
    EXPECT_EQ(terminal.wait_for_exit(), 1) << terminal.screen();
    const std::string screen = terminal.screen();
    EXPECT_NE(screen.find(std::string(MSG_PROMPT_INPUT) + "sample-in.pgm\n" + MSG_PROMPT_LOWER +
                          MSG_DIALOGUE_ENDED),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("terminal type"), std::string::npos) << "libedit's notice:\n" << screen;
}
