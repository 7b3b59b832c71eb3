// The one message formatter, writing to handles, and the exit codes.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

enum ExitCode { EXIT_OK = 0, EXIT_FATAL = 1 };

// Thrown by exit_installer so that the process (or a test) unwinds to its
// entry point; main turns it into the exit code.
struct InstallerExit {
    int code;
    bool stopped = false;  // the user stopped the installation (exit code 0)
};

// One argument of a format: a %d number, a %c character or a %s text.
struct FormatArg {
    long number = 0;
    std::string_view text;
    FormatArg(int n) : number(n) {}
    FormatArg(long n) : number(n) {}
    FormatArg(const char *s) : text(s ? s : "") {}
    FormatArg(const std::string &s) : text(s) {}
    FormatArg(std::string_view s) : text(s) {}
};

using FormatArgs = std::initializer_list<FormatArg>;

// Formats into a string (to_handle false) or into the text written to a
// handle (to_handle true: each line feed of the format gains a CR before it).
std::string format_core(bool to_handle, const char *format, FormatArgs args);
std::string format_to_buffer(const char *format, FormatArgs args);
void format_to_handle(int fd, const char *format, FormatArgs args);
void format_to_stdout(const char *format, FormatArgs args);
// Writes all bytes to a handle, going on after partial writes. Calls only
// write, so a signal handler may use it.
void write_handle(int fd, std::string_view bytes);
