// The console of an unattended run without a terminal: nothing is drawn
// while the run goes on; at each checkpoint the screen goes to standard
// output as plain text, so that a CI log shows the whole installation.
#include <unistd.h>

#include <csignal>
#include <string>

#include "base/event_log.h"
#include "base/messages.h"
#include "base/signals.h"
#include "console/console.h"
#include "console/key_codes.h"
#include "console/screen.h"
#include "console/text.h"
#include "fs/fs.h"

namespace {

// Between two screens of the transcript, on a line of its own.
const char SCREEN_SEPARATOR[] =
    "--------------------------------------------------------------------------------\n";

// SIGTERM, SIGHUP, SIGINT, SIGQUIT: as on a terminal, the signal is logged,
// the file being written removed and a running command given the signal;
// then the process dies of it (the handler was reset on entry).
void on_fatal_signal(int sig) {
    event_log_signal(sig);
    fs_on_fatal_signal(sig);
    ::raise(sig);
}

void install_signal_handlers() {
    catch_fatal_signals(on_fatal_signal);
}

struct TranscriptConsole : Console {
    bool written = false;           // a screen has been written
    unsigned written_revision = 0;  // the screen's revision when it was

    void query_mode(int &rows, int &columns, bool &color) override {
        rows = 25;
        columns = 80;
        color = false;
    }
    void present(const ScreenState &) override {}
    // Nobody is there to press a key: the run goes on as after Enter.
    int read_raw_key() override { return KEY_RETURN; }
    // No terminal to be too small, and nobody to type Ctrl-C.
    void show_message(std::string_view) override {}
    bool poll_interrupt() override { return false; }
    int get_cursor_shape() override { return NORMAL_CURSOR_SHAPE; }
    void set_cursor_shape(int) override {}
    // Raw bytes (lowkey) are meant for a terminal; the plain transcript
    // leaves them out.
    void write_raw(std::string_view) override {}
    void suspend() override {}
    void resume() override {}

    // A screen that has not changed since it was written is not written again.
    void checkpoint(const ScreenState &state) override {
        if (written && written_revision == state.revision)
            return;
        std::string text = written ? SCREEN_SEPARATOR : "";
        text += screen_as_text(state);
        write_handle(STDOUT_FILENO, text);
        written = true;
        written_revision = state.revision;
    }
};

}  // namespace

std::string screen_as_text(const ScreenState &state) {
    std::string text;
    std::size_t kept = 0;  // the length up to the last row with something on it
    for (int r = 0; r < state.rows; ++r) {
        std::string row;
        std::size_t end = 0;
        for (int c = 0; c < state.columns; ++c) {
            std::size_t index = static_cast<std::size_t>(r) * static_cast<std::size_t>(state.columns) +
                                static_cast<std::size_t>(c);
            if (index >= state.cells.size())
                break;
            const Cell &cell = state.cells[index];
            if (cell.tail)
                continue;
            append_utf8(row, cell.ch);
            for (char32_t mark : cell.marks)
                if (mark != 0)
                    append_utf8(row, mark);
            if ((cell.ch != ' ' && cell.ch != 0) || cell.marks[0] != 0)
                end = row.size();
        }
        row.resize(end);
        text += row;
        text += '\n';
        if (end > 0)
            kept = text.size();
    }
    text.resize(kept);
    return text;
}

Console *transcript_console() {
    static TranscriptConsole instance;
    instance = TranscriptConsole{};
    install_signal_handlers();
    return &instance;
}
