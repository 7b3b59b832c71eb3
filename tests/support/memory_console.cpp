/*
 * Acts as the console from fields that a test sets and reads afterwards. read_raw_key takes keys
 * from the front of the queue and throws KeysExhausted once it is empty, present only counts its
 * calls, and the remaining overrides store or report fields. use_memory_console wipes one
 * process-wide instance and installs it.
 */
#include "support/memory_console.h"

#include "console/key_codes.h"
#include "console/screen.h"

void MemoryConsole::query_mode(int &r, int &c, bool &col) {
    r = rows;
    c = columns;
    col = color;
}

void MemoryConsole::present(const ScreenState &) { ++presents; }

int MemoryConsole::read_raw_key() {
    if (keys.empty())
        throw KeysExhausted{};
    int key = keys.front();
    keys.pop_front();
    // A KEY_RESIZED with fewer than two entries behind it is returned without changing the size.
    if (key == KEY_RESIZED && keys.size() >= 2) {
        rows = keys.front();
        keys.pop_front();
        columns = keys.front();
        keys.pop_front();
    }
    return key;
}

void MemoryConsole::show_message(std::string_view text) { message = text; }
// With interrupt_at_poll 3, only the third call returns true; 0 never matches, because polls
// starts at 1.
bool MemoryConsole::poll_interrupt() { return ++polls == interrupt_at_poll; }

int MemoryConsole::get_cursor_shape() { return shape; }
void MemoryConsole::set_cursor_shape(int s) { shape = s; }
void MemoryConsole::write_raw(std::string_view bytes) { raw_output.append(bytes); }
void MemoryConsole::suspend() { suspended = true; }
void MemoryConsole::resume() { suspended = false; }

MemoryConsole &use_memory_console() {
    static MemoryConsole instance;
    instance = MemoryConsole{};
    console = &instance;
    return instance;
}
