// End-to-end test support: runs a program on a pseudo-terminal and reads
// what a terminal would show through libvterm.
//
//   PtyScreen term;                       // 25 x 80, TERM=xterm-256color
//   term.start({INSTALL_BINARY, "install.dat"}, {{"NO_COLOR", "1"}}, dir);
//   ASSERT_TRUE(term.wait_for_text("Welcome"));
//   term.send("\r");                      // keys are the bytes a terminal sends
//   EXPECT_EQ(term.row(2), "Welcome");    // UTF-8, trailing blanks dropped
//   EXPECT_EQ(term.wait_exit(), 0);
//   EXPECT_TRUE(term.terminal_restored());
//
// Every wait is bounded; a program still running when the PtyScreen goes
// away is killed. The emulator answers the program's queries as a terminal
// would, and supports the alternate screen (so a program that switches to it
// and back loses its last screen, as it would on xterm).
#pragma once

#include <termios.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

// One cell as the emulator holds it. Colours are palette indexes (0-15 are
// the ANSI colours, bright ones 8-15), -1 for the terminal's default, -2 for
// a direct RGB colour.
struct PtyCell {
    std::string text;  // UTF-8 of the character, "" for an empty cell
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool reverse = false;
};

// Cursor shape as the program last set it (DECSCUSR), with what a fresh
// terminal shows until then.
enum PtyCursorShape { PTY_CURSOR_BLOCK = 1, PTY_CURSOR_UNDERLINE = 2, PTY_CURSOR_BAR = 3 };

class PtyScreen {
public:
    explicit PtyScreen(int rows = 25, int columns = 80);
    ~PtyScreen();
    PtyScreen(const PtyScreen &) = delete;
    PtyScreen &operator=(const PtyScreen &) = delete;

    // Starts argv[0] (a path) in cwd (empty: this process's) with this
    // process's environment, TERM=xterm-256color, LANG=C.UTF-8 and NO_COLOR
    // removed, then the variables of env set and those of unset removed.
    bool start(const std::vector<std::string> &argv,
               const std::vector<std::pair<std::string, std::string>> &env = {},
               const std::string &cwd = "", const std::vector<std::string> &unset = {});

    // Writes bytes to the program's terminal, as typed keys.
    void send(const std::string &bytes);
    // Gives the terminal a new size, as a window manager would: the
    // emulator follows and the program gets SIGWINCH from the kernel.
    void resize(int rows, int columns);
    // Feeds whatever the program wrote in the next timeout_ms to the emulator.
    void pump(int timeout_ms);
    // Pumps until the predicate holds; false on time-out.
    bool wait_until(const std::function<bool()> &pred, int timeout_ms = 5000);
    bool wait_for_text(const std::string &text, int timeout_ms = 5000);
    // Pumps until the program has ended; its exit code, 128 + signal when a
    // signal killed it, -1 on time-out.
    int wait_exit(int timeout_ms = 5000);
    bool running() const { return pid_ > 0 && !exited_; }
    pid_t pid() const { return pid_; }
    void kill_program(int sig);

    // The screen: rows count from 0 at the top.
    std::string row(int r) const;           // trailing blanks dropped
    std::string screen_text() const;        // all rows, joined with '\n'
    bool contains(const std::string &text) const;
    PtyCell cell(int r, int c) const;
    int cursor_row() const;
    int cursor_column() const;
    bool cursor_visible() const { return cursor_visible_; }
    int cursor_shape() const { return cursor_shape_; }
    bool cursor_blink() const { return cursor_blink_; }
    // Everything the program wrote, as raw bytes.
    const std::string &output() const { return output_; }

    // The terminal's modes now (from the pty: valid after the program ended
    // too) and as they were when it started.
    struct termios termios_now() const;
    const struct termios &termios_at_start() const { return initial_termios_; }
    // Echo, canonical input, signals and CR/NL handling are as at the start.
    bool terminal_restored() const;

    int rows() const { return rows_; }
    int columns() const { return columns_; }

private:
    friend struct PtyScreenCallbacks;
    void feed(const char *bytes, std::size_t n);

    int rows_, columns_;
    VTerm *vt_ = nullptr;
    VTermScreen *vs_ = nullptr;
    int master_ = -1;
    int slave_ = -1;  // kept open so that the modes stay readable after the end
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    bool cursor_visible_ = true;
    int cursor_shape_ = PTY_CURSOR_BLOCK;
    bool cursor_blink_ = true;
    std::string output_;
    struct termios initial_termios_ {};
};
