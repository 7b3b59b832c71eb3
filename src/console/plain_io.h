// The plain line mode's input and output: what the screen shows goes to
// standard output as lines of text, and answers are read as lines.
#pragma once

#include <string>
#include <string_view>

// Where answers are read from: standard input. Tests point it at a pipe;
// resets leave it alone.
extern int plain_input_fd;

// Forgets input read ahead and an open line (every run starts afresh).
void plain_io_reset();
// Each line of text (in screen.encoding) as the screen shows its
// characters, in the locale's character set, without trailing blanks,
// ending in a line feed. An open line is ended first.
void plain_write_lines(std::string_view text);
// Starts or continues the open line (a question, a copy's progress).
void plain_write_partial(std::string_view text);
// Ends the open line, if any.
void plain_end_line();
// The open line was ended by the terminal itself (its echo of Enter).
void plain_line_ended();

enum LineRead {
    LINE_READ,         // line holds the line, without its line end (and CR)
    LINE_END,          // the input has ended (or failed) before a line
    LINE_INTERRUPTED,  // Ctrl-C was typed (plain_console(true) only)
};
// Reads one line from plain_input_fd. A line longer than PLAIN_LINE_MAX
// bytes is cut there and its rest dropped; a last line without its line
// end counts.
LineRead plain_read_line(std::string &line);
constexpr std::size_t PLAIN_LINE_MAX = 4096;
