// STUB: replaced by the console work.
#include "console/screen.h"
#include "console/console.h"
Console *console = nullptr;
ScreenState screen;
const AttributeSet COLOR_ATTRIBUTES = {{0x0A, 0x2F, 0x0E}};
const AttributeSet MONO_ATTRIBUTES = {{0x07, 0x70, 0x70}};
const char HELP_YES_NO[] = " <Space>=toggle between Yes and No, <Enter>=proceed, <Esc>=go back";
const char HELP_PLAIN[] = " <Enter>=proceed, <Esc>=go back";
void screen_reset() { screen = ScreenState{}; }
void screen_init(bool) {}
void clear_screen() {}
int write_text(std::string_view) { return 0; }
int show_text(std::string_view) { return 0; }
void screen_flush() {}
