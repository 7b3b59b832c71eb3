// What Ctrl-C and Esc mean at a prompt, and the control keys of the forms.
#include "statements/prompt_keys.h"

#include "console/console.h"
#include "console/key_codes.h"
#include "console/raw_key.h"
#include "console/screen.h"
#include "interp/run.h"
#include "statements/forms.h"
#include "statements/unattended.h"

int read_key() {
    // Nobody presses a key in an unattended run: the screen is shown as a
    // person would see it, and the run goes on as after Enter.
    if (unattended.active) {
        screen_flush();
        return KEY_ENTER;
    }
    // A resize during the read may move the content up: the form's rows
    // follow it.
    int shifted = screen.rows_shifted;
    int key = read_raw_key();
    menu_form.top_row -= screen.rows_shifted - shifted;
    menu_form.bottom_row -= screen.rows_shifted - shifted;
    if (key == KEY_CTRL_C)
        stop_installer();
    return key == KEY_RETURN ? KEY_ENTER : key;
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

int wait_for_key(std::initializer_list<int> wanted) {
    for (;;) {
        int key = read_key();
        for (int w : wanted)
            if (key == w)
                return key;
    }
}
