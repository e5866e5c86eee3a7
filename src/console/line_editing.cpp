#include "console/line_editing.h"

#include <cstdio>

#ifdef DT_LINE_EDITING

#include <dirent.h>
#include <histedit.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

// The editor of this run, made at the first answer asked at a terminal.
struct line_editor {
    bool checked = false;  // whether standard input and output have been looked at
    EditLine *editor = nullptr;
    History *history = nullptr;
    std::FILE *notices = nullptr;  // where libedit's own notices go
    const char *prompt = "";
    bool file_name = false;      // whether Tab completes a file name in this answer
    const char *line = nullptr;  // the rest of the edited answer, with its line end
    int left = 0;                // bytes of it not yet read
};

line_editor state;

// The prompt of the answer being read, for libedit, which redraws it with the line.
char *current_prompt(EditLine *) {
    return const_cast<char *>(state.prompt);
}

// Frees what start_editor made and gives the terminal back as it was; registered with atexit.
void end_editor() {
    if (state.editor != nullptr) {
        el_end(state.editor);
    }
    if (state.history != nullptr) {
        history_end(state.history);
    }
    if (state.notices != nullptr) {
        std::fclose(state.notices);
    }
}

// Whether name in directory is a directory, with the entry's type where readdir knows it
// (a symbolic link counts as what it points to).
bool is_directory(const char *directory, const char *name, unsigned char type) {
    if (type != DT_UNKNOWN && type != DT_LNK) {
        return type == DT_DIR;
    }
    char path[PATH_MAX];
    struct stat status;
    return std::snprintf(path, sizeof path, "%s/%s", directory, name) < PATH_MAX &&
           stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether a directory entry is offered for the typed start of a name: hidden entries only when
// the start is a dot, "." and ".." never.
bool offered(const char *name, const char *start, std::size_t start_length) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return false;
    }
    if (name[0] == '.' && start[0] != '.') {
        return false;
    }
    return std::strncmp(name, start, start_length) == 0;
}

// Orders two names (char * elements of an array, for qsort) by their bytes.
int compare_names(const void *a, const void *b) {
    return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

// Prints the entries of directory offered for start on the line below the answer, sorted, each
// directory with a '/'; at most MOST of them.
void list_names(const char *directory, const char *start, std::size_t start_length) {
    constexpr int MOST = 200;
    char *names[MOST];
    int count = 0;
    DIR *entries = opendir(directory);
    if (entries == nullptr) {
        return;
    }
    for (dirent *entry; count < MOST && (entry = readdir(entries)) != nullptr;) {
        if (!offered(entry->d_name, start, start_length)) {
            continue;
        }
        const std::size_t length = std::strlen(entry->d_name);
        char *name = static_cast<char *>(std::malloc(length + 2));
        if (name == nullptr) {
            break;  // the list is a convenience: a shorter one is fine
        }
        std::memcpy(name, entry->d_name, length + 1);
        if (is_directory(directory, name, entry->d_type)) {
            std::strcpy(name + length, "/");
        }
        names[count++] = name;
    }
    closedir(entries);
    std::qsort(names, count, sizeof names[0], compare_names);
    std::fputs("\n", stdout);
    for (int i = 0; i < count; i++) {
        std::fputs(names[i], stdout);
        std::fputs(i + 1 < count ? "  " : "\n", stdout);
        std::free(names[i]);
    }
    std::fflush(stdout);
}

// Tab: completes the file name before the cursor as far as the matching entries of its
// directory agree; a unique directory gets its '/'. With nothing to add, lists the matches.
unsigned char complete_file_name(EditLine *editor, int) {
    if (!state.file_name) {
        return CC_ERROR;
    }
    const LineInfo *line = el_line(editor);
    const std::size_t typed = line->cursor - line->buffer;
    char directory[PATH_MAX];
    if (typed >= sizeof directory) {
        return CC_ERROR;
    }
    // The whole answer is one name, blanks and all: no word splitting, no quoting.
    std::memcpy(directory, line->buffer, typed);
    directory[typed] = '\0';
    char *slash = std::strrchr(directory, '/');
    const char *start = slash == nullptr ? directory : slash + 1;
    char start_copy[PATH_MAX];
    std::strcpy(start_copy, start);
    const std::size_t start_length = std::strlen(start_copy);
    if (slash == nullptr) {
        std::strcpy(directory, ".");
    } else {
        slash[slash == directory ? 1 : 0] = '\0';  // "/name" looks in "/"
    }

    DIR *entries = opendir(directory);
    if (entries == nullptr) {
        return CC_ERROR;
    }
    char common[NAME_MAX + 2];  // what all matches share, room for a '/'
    std::size_t common_length = 0;
    unsigned char common_type = DT_UNKNOWN;
    long matches = 0;
    for (dirent *entry; (entry = readdir(entries)) != nullptr;) {
        const char *name = entry->d_name;
        if (!offered(name, start_copy, start_length)) {
            continue;
        }
        if (matches++ == 0) {
            common_length = std::strlen(name);
            std::memcpy(common, name, common_length + 1);
            common_type = entry->d_type;
        } else {
            std::size_t same = start_length;
            while (same < common_length && common[same] == name[same]) {
                same++;
            }
            common_length = same;
        }
    }
    closedir(entries);
    if (matches == 0) {
        return CC_ERROR;
    }
    common[common_length] = '\0';
    if (matches == 1 && is_directory(directory, common, common_type)) {
        std::strcpy(common + common_length, "/");
        common_length++;
    }
    if (common_length > start_length) {
        return el_insertstr(editor, common + start_length) == 0 ? CC_REFRESH : CC_ERROR;
    }
    if (matches > 1) {
        list_names(directory, start_copy, start_length);
        return CC_REDISPLAY;
    }
    return CC_NORM;
}

// Ctrl-D: on an empty answer ends the input as the terminal itself does, without echoing it;
// within the answer deletes the character under the cursor.
unsigned char end_or_delete(EditLine *editor, int) {
    const LineInfo *line = el_line(editor);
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
// every byte beyond ASCII would be dropped. Switches to the user's character set (UTF-8 where
// that is plain C too) and keeps the program's own in saved, for restore_ctype.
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
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        return false;
    }
    char ctype[256];
    use_terminal_ctype(ctype, sizeof ctype);
    // libedit's own notices ("No entry for terminal type", say) are dropped: the program
    // prints only its own texts, and never on the error stream. No ~/.editrc is read and no
    // history is kept on disk.
    state.notices = std::fopen("/dev/null", "w");
    if (state.notices != nullptr) {
        state.editor = el_init("double-threshold", stdin, stdout, state.notices);
        state.history = history_init();
    }
    if (state.editor == nullptr || state.history == nullptr) {
        end_editor();
        state = line_editor();
        state.checked = true;
        restore_ctype(ctype);
        return false;
    }
    HistEvent event;
    history(state.history, &event, H_SETSIZE, 100);
    history(state.history, &event, H_SETUNIQUE, 1);
    el_set(state.editor, EL_HIST, history, state.history);
    el_set(state.editor, EL_EDITOR, "emacs");
    el_set(state.editor, EL_SIGNAL, 1);
    el_set(state.editor, EL_PROMPT, current_prompt);
    // The wide form keeps the names as given; the narrow one copies them and never frees the
    // copies.
    el_wset(state.editor, EL_ADDFN, L"dt-complete", L"complete a file name", complete_file_name);
    el_wset(state.editor, EL_ADDFN, L"dt-end-or-delete", L"end the input or delete a character",
            end_or_delete);
    el_set(state.editor, EL_BIND, "^I", "dt-complete", nullptr);
    el_set(state.editor, EL_BIND, "^D", "dt-end-or-delete", nullptr);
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
    return true;
}

}  // namespace

void begin_answer(const char *prompt, bool file_name) {
    if (!state.checked) {
        start_editor();
    }
    if (state.editor == nullptr) {
        std::fputs(prompt, stdout);
        std::fflush(stdout);
        return;
    }
    state.prompt = prompt;
    state.file_name = file_name;
    std::fflush(stdout);
    int count = 0;
    char ctype[256];
    use_terminal_ctype(ctype, sizeof ctype);
    const char *line = el_gets(state.editor, &count);
    restore_ctype(ctype);
    // Ctrl-D on an empty line, or a read error, ends the input as at a pipe.
    state.line = line;
    state.left = line == nullptr || count < 0 ? 0 : count;
    // A NUL typed into the line (Ctrl-V Ctrl-@) ends libedit's copy of it: the answer is
    // given up to it and with it, so that it is judged as the same bytes from a pipe would be.
    if (state.left > 0) {
        const int shown = static_cast<int>(std::strlen(line));
        if (shown < state.left) {
            state.left = shown + 1;
        }
    }
    if (state.left > 1) {
        HistEvent event;
        history(state.history, &event, H_ENTER, line);
    }
}

int answer_char() {
    if (state.editor == nullptr) {
        return std::getchar();
    }
    if (state.left == 0) {
        return EOF;
    }
    state.left--;
    return static_cast<unsigned char>(*state.line++);
}

#else

// Built without libedit: answers are read as typed, with the terminal's own line editing.
void begin_answer(const char *prompt, bool) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
}

int answer_char() {
    return std::getchar();
}

#endif
