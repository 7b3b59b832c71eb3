// The console's key read.
#include "console/raw_key.h"

#include "console/console.h"
#include "console/cp437.h"
#include "console/key_codes.h"
#include "console/screen.h"

// The screen is brought up to date before the wait, so the user sees what
// the key answers. While the terminal is too small only Ctrl-C gets through.
// In a code-page-437 script a typed character is the byte of its glyph, as
// on the PC's keyboard; one that code page lacks is a key without a code.
int read_raw_key() {
    if (!console)
        return 0;
    for (;;) {
        screen_flush();
        int key = console->read_raw_key();
        if (key_is_character(key) && screen.encoding == TEXT_CP437) {
            int byte = unicode_to_cp437(key_character(key));
            key = byte > 0 ? byte : KEY_UNNAMED;
        }
        if (key == KEY_RESIZED)
            screen_terminal_resized();
        else if (!screen.too_small || key == KEY_CTRL_C)
            return key;
    }
}
