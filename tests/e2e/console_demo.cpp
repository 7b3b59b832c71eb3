// A small program that drives the console directly, so that the terminal
// tests can reach every part of it: console_demo [-b] banner|keys
//
// keys: draws a title, a text, a field and the status line, then shows each
// key read as "key XXXX". Commands: q ends normally, b and n set the block
// and the normal cursor shape, f fails on the screen, e fails on standard
// error, l writes raw text at the cursor.
#include <clocale>
#include <cstdio>
#include <string>

#include "base/messages.h"
#include "console/console.h"
#include "console/fatal.h"
#include "console/screen.h"
#include "statements/fatal_screen.h"
#include "statements/prompt_keys.h"

static int demo_keys() {
    clear_screen();
    write_text("Demo title");
    show_text("Shown text");
    write_padded("Field", 5, 4, 5, 10, attribute(ATTR_FIELD), attribute(ATTR_FIELD));
    show_status_help(false, true);
    screen.output_row = 7;
    for (;;) {
        int key = read_key();
        switch (key) {
        case 'q': return EXIT_OK;
        case 'b': set_cursor_shape(screen.saved_cursor_shape & 0xFF); continue;
        case 'n': set_cursor_shape(screen.saved_cursor_shape); continue;
        case 'f': fatal_on_screen("Demo failure");
        case 'e': fatal("demo message on standard error");
        case 'l': console->write_raw("raw\xB0text"); continue;
        default: break;
        }
        char text[32];
        std::snprintf(text, sizeof text, "key %04X", static_cast<unsigned>(key) & 0xFFFF);
        write_text(text);
        set_cursor(12, 5);
    }
}

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    int arg = 1;
    bool no_color = arg < argc && std::string(argv[arg]) == "-b";
    if (no_color)
        ++arg;
    std::string mode = arg < argc ? argv[arg] : "keys";
    format_to_stdout("demo banner\n", {});
    console = terminal_console();
    if (!console)
        return EXIT_FATAL;
    screen_init(no_color);
    int code = EXIT_OK;
    try {
        if (mode == "keys")
            code = demo_keys();
    } catch (const InstallerExit &e) {
        return e.code;
    }
    screen_flush();
    console_leave();
    return code;
}
