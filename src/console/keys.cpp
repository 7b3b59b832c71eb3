// The raw key read and the cursor shape.
#include "console/keys.h"

#include "console/console.h"
#include "console/screen.h"

// The screen is brought up to date before the wait, so the user sees what
// the key answers.
int read_raw_key() {
    screen_flush();
    return console ? console->read_raw_key() : 0;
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
