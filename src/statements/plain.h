// The plain front: the same statements, their texts written as lines and
// their questions asked as lines, for screen readers, serial consoles and
// logs. The screen model is kept as in a full-screen run, so that a script
// behaves alike in both; only the interaction differs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct PlainFront {
    bool active = false;  // lines out; answers as lines, or from the answers file
    // Answers are written after their questions, since the terminal does
    // not show them (input from a pipe, output to a file, answers from a file).
    bool echo = false;
};
extern PlainFront plain;

void plain_reset();
// Turns the plain front on for a run; echo: see PlainFront.
void plain_start(bool echo);

// show_text and write_text, with the same lines written in plain mode.
int say_show(std::string_view text);
int say_write(std::string_view text);
// Lines written in plain mode only.
void plain_say(std::string_view text);
// stop_installer, saying so first in plain mode (Ctrl-C during a copy).
[[noreturn]] void plain_stop();

// What `<` (Esc) does at a question: go back a screen, or stop the
// installer where Esc stops it (the display pause, needdisk).
enum PlainEsc { PLAIN_ESC_GOES_BACK, PLAIN_ESC_STOPS };
// The wait of getkey, lowkey, the display pause and needdisk: Enter goes
// on. Nobody waits in an unattended run.
void plain_pause(PlainEsc esc);
// lowkey's text as a reader can take it: escape sequences and control
// codes left out.
void plain_lowkey(std::string_view text);
// askdisk's question (or the answers file's answer).
void plain_askdisk(const std::string &name, const std::string &prompt);
// A question outside the script's forms, answered yes or no; `<` stops.
bool plain_ask_yes_no(const std::string &question);
// A single yesno or dir, item 0 of the menu form, its field at column.
void plain_single_prompt(int column);
// A menu form whose items are built: listed, then changed by number.
void plain_menu_form();

// A copy's line stays open for its progress: a large file's share in
// quarters (never a line per dot); done ends it.
void plain_copy_started(std::string_view line);
void plain_copy_progress(std::uint64_t written, std::uint64_t size);
void plain_copy_done();
