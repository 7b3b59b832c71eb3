// An in-memory console for tests: the cells live in the screen model; keys
// come from a queue.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "console/console.h"

// Thrown when a test's script asks for a key that the test did not queue.
struct KeysExhausted {};

struct MemoryConsole : Console {
    int rows = 25;
    int columns = 80;
    bool color = true;
    std::deque<int> keys;
    int shape = NORMAL_CURSOR_SHAPE;
    std::string raw_output;  // what write_raw was given
    std::string message;     // what show_message showed last
    int presents = 0;
    bool suspended = false;
    // Ctrl-C arrives at this poll (counting from 1; 0: never), as if typed
    // while a copy runs; polls counts the polls so far.
    int interrupt_at_poll = 0;
    int polls = 0;

    void query_mode(int &r, int &c, bool &col) override;
    void present(const ScreenState &screen) override;
    // A queued KEY_RESIZED takes the two entries after it as the new rows
    // and columns.
    int read_raw_key() override;
    void show_message(std::string_view text) override;
    bool poll_interrupt() override;
    int get_cursor_shape() override;
    void set_cursor_shape(int s) override;
    void write_raw(std::string_view bytes) override;
    void suspend() override;
    void resume() override;
};

// Installs a fresh memory console as the console to be used by screen_init.
MemoryConsole &use_memory_console();
