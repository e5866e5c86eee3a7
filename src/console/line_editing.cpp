#include "console/line_editing.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "console/answer_source.h"
#include "console/prompt_line.h"
#include "console/typed_ahead.h"

namespace {

// A line read as typed at a terminal: the terminal gives one line a read, so that a line end
// within it (typed after Ctrl-V) is told from the one that ends it.
struct typed_line {
    char bytes[4096];
    std::size_t length = 0;
    std::size_t taken = 0;
};

typed_line plain_line;

// The next byte of an answer typed at a terminal, as answer_char gives it: the keys typed while
// the program was busy first, shown as the terminal would have echoed them, then the lines the
// terminal gives.
int typed_answer_char() {
    const int ahead = typed_ahead_byte();
    if (ahead >= 0) {
        const char echoed[2] = {static_cast<char>(ahead), '\0'};
        std::fputs(ahead == '\0' ? "^@" : echoed, stdout);
        std::fflush(stdout);
        if (ahead == '\n') {
            set_prompt_open(nullptr);
            return ANSWER_END;
        }
        return ahead;
    }
    if (plain_line.taken == plain_line.length) {
        ssize_t got;
        while ((got = read(STDIN_FILENO, plain_line.bytes, sizeof plain_line.bytes)) < 0 &&
               errno == EINTR) {
        }
        if (got <= 0) {
            return EOF;
        }
        plain_line.length = static_cast<std::size_t>(got);
        plain_line.taken = 0;
    }
    const unsigned char c = static_cast<unsigned char>(plain_line.bytes[plain_line.taken++]);
    if (c == '\n' && plain_line.taken == plain_line.length) {
        set_prompt_open(nullptr);  // the terminal echoed the line end
        return ANSWER_END;
    }
    return c;
}

// Reads a byte of the answer from standard input, a line end as ANSWER_END.
int plain_answer_char() {
    if (answers_from_terminal()) {
        return typed_answer_char();
    }
    const int c = std::getchar();
    return c == '\n' ? ANSWER_END : c;
}

// Prints the prompt of an answer read as it comes.
void show_plain_prompt(const char *prompt) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    set_prompt_open(prompt);
}

}  // namespace

#ifdef DT_LINE_EDITING

#include <histedit.h>
#include <limits.h>
#include <termios.h>

#include <climits>
#include <clocale>
#include <cstring>

#include "console/home_expansion.h"
#include "console/name_completion.h"
#include "console/wide_characters.h"

namespace {

// The editor of this run, made at the first answer asked at a terminal.
struct line_editor {
    bool checked = false;  // whether standard input and output have been looked at
    EditLine *editor = nullptr;
    HistoryW *history = nullptr;
    std::FILE *notices = nullptr;  // where libedit's own notices go
    const char *prompt = "";
    bool file_name = false;           // whether Tab completes a file name in this answer
    char line[EDITED_LINE_ROOM + 1];  // the edited answer as bytes
    std::size_t length = 0;           // bytes in line
    bool ended = false;               // whether a line end followed it (else the input ended)
    std::size_t read = 0;             // bytes of it given out by answer_char
    unsigned char typed[MB_LEN_MAX];  // bytes read from the terminal, not yet a character
    int typed_count = 0;
    struct termios before;  // the terminal before the editor was made
    bool before_known = false;
};

line_editor state;

// Keeps the terminal from turning a LF into a CR and a CR into a LF, as libedit's terminal mode
// has it, so that keys come as typed: Ctrl-J a LF, Enter a CR (both end the answer; after
// Ctrl-V each is the byte it sends).
void keep_keys_as_typed() {
    struct termios mode;
    const tcflag_t turning = INLCR | ICRNL | IGNCR;
    if (tcgetattr(STDIN_FILENO, &mode) == 0 && (mode.c_iflag & turning) != 0) {
        mode.c_iflag &= ~turning;
        tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
}

// The prompt of the answer being read, for libedit, which redraws it with the line.
char *current_prompt(EditLine *) {
    return const_cast<char *>(state.prompt);
}

// Frees what start_editor made and gives the terminal back as it was, the keys typed after the
// last answer left in it for the shell; registered with atexit.
void end_editor() {
    if (state.editor != nullptr) {
        // libedit's own giving back flushes the terminal's input, which holds those keys, and
        // from the background (a run put there with bg) would stop the process with SIGTTOU
        // at its very end. So it is given back here, without the flush and in the foreground
        // only, and libedit is told to leave the terminal alone.
        if (state.before_known && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
            tcsetattr(STDIN_FILENO, TCSADRAIN, &state.before);
        }
        el_set(state.editor, EL_EDITMODE, 0);
        el_end(state.editor);
    }
    if (state.history != nullptr) {
        history_wend(state.history);
    }
    if (state.notices != nullptr) {
        std::fclose(state.notices);
    }
}

// libedit's reader of characters: reads standard input byte by byte, as libedit's own does,
// but keeps every byte (libedit drops those that are no character).
int read_terminal_char(EditLine *, wchar_t *out) {
    for (;;) {
        if (state.typed_count > 0) {
            const std::size_t took = decode_char(state.typed, state.typed_count, false, out);
            if (took > 0) {
                state.typed_count -= static_cast<int>(took);
                std::memmove(state.typed, state.typed + took, state.typed_count);
                return 1;
            }
        }
        const int ahead = typed_ahead_byte();  // keys typed while busy come first
        if (ahead >= 0) {
            state.typed[state.typed_count++] = static_cast<unsigned char>(ahead);
            continue;
        }
        keep_keys_as_typed();  // libedit has set its terminal mode by now
        unsigned char byte;
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) {
            state.typed[state.typed_count++] = byte;
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (state.typed_count > 0) {  // the input ended within a character
            const std::size_t took = decode_char(state.typed, state.typed_count, true, out);
            state.typed_count -= static_cast<int>(took);
            std::memmove(state.typed, state.typed + took, state.typed_count);
            return 1;
        }
        return got == 0 ? 0 : -1;
    }
}

// Tab: completes the file name before the cursor as far as the matching entries of its
// directory agree (name_completion.h); with nothing to add, lists the matches.
unsigned char complete_file_name(EditLine *editor, int) {
    if (!state.file_name) {
        return CC_ERROR;
    }
    const LineInfoW *line = el_wline(editor);
    char typed[PATH_MAX];
    static_assert(sizeof typed <= USER_NAME_ROOM, "the user part of any typed name fits its room");
    const std::size_t typed_length =
        encode_wide(line->buffer, line->cursor - line->buffer, typed, sizeof typed - 1);
    typed[typed_length] = '\0';
    name_completion completion;
    if (!complete_name(typed, FILE_SYSTEM, &completion)) {
        return CC_ERROR;
    }
    unsigned char result = completion.matches > 1 ? CC_REDISPLAY : CC_NORM;
    // What several names share may end within a character: that part is left for later.
    wchar_t insert[NAME_MAX + 2];
    decode_bytes(completion.insert, completion.insert_length, completion.matches == 1, insert,
                 sizeof insert / sizeof insert[0]);
    if (insert[0] != L'\0') {
        result = el_winsertstr(editor, insert) == 0 ? CC_REFRESH : CC_ERROR;
    } else if (completion.matches > 1) {
        print_names(completion, stdout);
    }
    free_completion(&completion);
    return result;
}

// Ctrl-V: inserts the next key as the byte it sends. A NUL, which libedit would not insert, and
// a line end, which would end the answer, go in as escaped bytes, shown as escapes, to become
// those bytes in the answer.
unsigned char insert_quoted(EditLine *editor, int) {
    wchar_t key;
    if (el_wgetc(editor, &key) != 1) {
        return CC_ERROR;
    }
    const wchar_t insert[2] = {key == L'\0' || key == L'\n' ? ESCAPED_BYTE + key : key, L'\0'};
    return el_winsertstr(editor, insert) == 0 ? CC_REFRESH : CC_ERROR;
}

// Ctrl-D: on an empty answer ends the input as the terminal itself does, without echoing it;
// within the answer deletes the character under the cursor.
unsigned char end_or_delete(EditLine *editor, int) {
    const LineInfoW *line = el_wline(editor);
    if (line->buffer == line->lastchar) {
        return CC_EOF;
    }
    if (line->cursor == line->lastchar) {
        return CC_ERROR;
    }
    el_cursor(editor, 1);
    el_deletestr(editor, 1);
    return CC_REFRESH;
}

// libedit reads, shows and converts characters by LC_CTYPE, which the program leaves at C, where
// every byte beyond ASCII would be a stranger. Switches to the user's character set (UTF-8
// where that is plain C too) and keeps the program's own in saved, for restore_ctype.
void use_terminal_ctype(char *saved, std::size_t size) {
    const char *current = std::setlocale(LC_CTYPE, nullptr);
    std::snprintf(saved, size, "%s", current == nullptr ? "C" : current);
    const char *user = std::setlocale(LC_CTYPE, "");
    if (user == nullptr || std::strcmp(user, "C") == 0 || std::strcmp(user, "POSIX") == 0) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

// Gives LC_CTYPE back as use_terminal_ctype found it.
void restore_ctype(const char *saved) {
    std::setlocale(LC_CTYPE, saved);
}

// Makes the editor when standard input and output are a terminal; false where there is none
// or it cannot be made (then answers are read as from a pipe).
bool start_editor() {
    state.checked = true;
    if (!answers_from_terminal()) {
        return false;
    }
    char ctype[256];
    use_terminal_ctype(ctype, sizeof ctype);
    // libedit's own notices ("No entry for terminal type", say) are dropped: the program
    // prints only its own texts, and never on the error stream. No ~/.editrc is read and no
    // history is kept on disk.
    state.before_known = tcgetattr(STDIN_FILENO, &state.before) == 0;
    state.notices = std::fopen("/dev/null", "w");
    if (state.notices != nullptr) {
        state.editor = el_init("double-threshold", stdin, stdout, state.notices);
        state.history = history_winit();
    }
    if (state.editor == nullptr || state.history == nullptr) {
        end_editor();
        state.editor = nullptr;
        state.history = nullptr;
        state.notices = nullptr;
        restore_ctype(ctype);
        return false;
    }
    HistEventW event;
    history_w(state.history, &event, H_SETSIZE, 100);
    history_w(state.history, &event, H_SETUNIQUE, 1);
    el_wset(state.editor, EL_HIST, history_w, state.history);
    el_set(state.editor, EL_EDITOR, "emacs");
    el_set(state.editor, EL_SIGNAL, 1);
    el_set(state.editor, EL_PROMPT, current_prompt);
    el_wset(state.editor, EL_GETCFN, read_terminal_char);
    // The wide form keeps the names as given; the narrow one copies them and never frees the
    // copies.
    el_wset(state.editor, EL_ADDFN, L"dt-complete", L"complete a file name", complete_file_name);
    el_wset(state.editor, EL_ADDFN, L"dt-end-or-delete", L"end the input or delete a character",
            end_or_delete);
    el_set(state.editor, EL_BIND, "^I", "dt-complete", nullptr);
    el_wset(state.editor, EL_ADDFN, L"dt-insert-quoted", L"insert the next key as it is",
            insert_quoted);
    el_set(state.editor, EL_BIND, "^D", "dt-end-or-delete", nullptr);
    el_set(state.editor, EL_BIND, "^V", "dt-insert-quoted", nullptr);

    // Home, End and Delete as the common terminals send them, whatever terminfo says.
    const char *const keys[][2] = {
        {"\\e[H", "ed-move-to-beg"},       {"\\eOH", "ed-move-to-beg"},
        {"\\e[1~", "ed-move-to-beg"},      {"\\e[7~", "ed-move-to-beg"},
        {"\\e[F", "ed-move-to-end"},       {"\\eOF", "ed-move-to-end"},
        {"\\e[4~", "ed-move-to-end"},      {"\\e[8~", "ed-move-to-end"},
        {"\\e[3~", "ed-delete-next-char"},
    };
    for (const auto &key : keys) {
        el_set(state.editor, EL_BIND, key[0], key[1], nullptr);
    }
    restore_ctype(ctype);  // the editor keeps what it learnt of the character set
    std::atexit(end_editor);
    set_answers_edited();
    return true;
}

}  // namespace

void begin_answer(const char *prompt, bool file_name) {
    if (!state.checked) {
        start_editor();
    }
    if (state.editor == nullptr) {
        show_plain_prompt(prompt);
        return;
    }
    state.prompt = prompt;
    state.file_name = file_name;
    std::fflush(stdout);
    set_prompt_open(prompt);
    int count = 0;
    char ctype[256];
    use_terminal_ctype(ctype, sizeof ctype);
    const wchar_t *line = el_wgets(state.editor, &count);
    // Ctrl-D on an empty line, or a read error, ends the input as at a pipe. A NUL or a line
    // end typed after Ctrl-V is in the line as an escaped byte, kept to be judged as the same
    // bytes from a pipe would be.
    state.length = 0;
    state.read = 0;
    state.ended = false;
    if (line != nullptr && count > 0) {
        state.ended = line[count - 1] == L'\n';
        state.length =
            encode_wide(line, count - (state.ended ? 1 : 0), state.line, EDITED_LINE_ROOM);
        if (count > 1) {
            HistEventW event;
            history_w(state.history, &event, H_ENTER, line);
        }
    }
    restore_ctype(ctype);
}

int answer_char() {
    if (state.editor == nullptr) {
        return plain_answer_char();
    }
    if (state.read == state.length) {
        if (!state.ended) {
            return EOF;
        }
        state.ended = false;
        set_prompt_open(nullptr);  // the editor ended the line on the screen
        return ANSWER_END;
    }
    return static_cast<unsigned char>(state.line[state.read++]);
}

#else

// Built without libedit: answers are read as typed, with the terminal's own line editing.
void begin_answer(const char *prompt, bool) {
    show_plain_prompt(prompt);
}

int answer_char() {
    return plain_answer_char();
}

#endif
