// The three layers of key reading, the cursor shape and the common exit.
#include "console/keys.h"

#include "console/console.h"
#include "console/screen.h"
#include "interp/run.h"
#include "startup/messages.h"

// The screen is brought up to date before the wait, so the user sees what
// the key answers.
int read_raw_key() {
    screen_flush();
    return console ? console->read_raw_key() : 0;
}

int read_key() {
    int key = read_raw_key();
    if (key == KEY_CTRL_C)
        stop_installer();
    return key == '\r' ? KEY_ENTER : key;
}

// Control keys that stand for cursor keys, for prompts and forms.
struct KeyMapping {
    int from;
    int to;
};
static const KeyMapping KEY_MAPPINGS[] = {
    {1, KEY_HOME},  {2, KEY_LEFT},  {4, KEY_DELETE}, {5, KEY_END},         {6, KEY_RIGHT},
    {9, KEY_DOWN},  {14, KEY_DOWN}, {16, KEY_UP},    {KEY_SHIFT_TAB, KEY_UP},
};

int read_mapped_key() {
    int key = read_key();
    if (key == KEY_ESC)
        go_back();
    for (const KeyMapping &m : KEY_MAPPINGS)
        if (m.from == key)
            return m.to;
    return key;
}

int get_cursor_shape() { return console ? console->get_cursor_shape() : NO_CURSOR_SHAPE; }

void set_cursor_shape(int shape) {
    if (shape == NO_CURSOR_SHAPE)
        return;
    if (screen.cursor_shape != shape) {
        screen.cursor_shape = shape;
        ++screen.revision;
    }
    if (console)
        console->set_cursor_shape(shape);
}

// The screen keeps its content; only the cursor shape and the terminal's
// mode are put back. Unwinds to main, which ends with the code.
void exit_installer(int code) {
    console_leave();
    throw InstallerExit{code};
}
