// The raw key read and the cursor shape.
#include "console/keys.h"

#include "console/console.h"
#include "console/screen.h"

// The screen is brought up to date before the wait, so the user sees what
// the key answers. A resize is followed here, under every prompt; while the
// terminal is too small only Ctrl-C gets through.
int read_raw_key() {
    if (!console)
        return 0;
    for (;;) {
        screen_flush();
        int key = console->read_raw_key();
        if (key == KEY_RESIZED)
            screen_terminal_resized();
        else if (!screen.too_small || key == KEY_CTRL_C)
            return key;
    }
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
