// The buffered text-file reader: the script for the lexer, text files for
// display, and the block buffer that the copy borrows.
#pragma once

#include <memory>
#include <string>

#include "base/sha256.h"
#include "console/text.h"

constexpr int IO_BUFFER_SIZE = 8192;
constexpr int READ_LINE_MAX = 1024;
constexpr int READ_EOF = -1;

struct ScriptReader {
    int handle = -1;
    std::unique_ptr<unsigned char[]> io_buffer;  // allocated once, never freed
    int next = 0;                                // index of the next byte
    int left = 0;                                // bytes not yet delivered
    bool has_pushed = false;                     // one character of push-back
    int pushed_char = 0;
    std::string file_name;
    int line_number = 0;
    bool read_failed = false;  // a read gave an error: the end came early
    TextScan scan;             // the encoding of the bytes read so far
    // When set, every byte read is hashed: what is checked against the
    // distribution's SHA256SUMS is what was read, not the file afterwards.
    std::unique_ptr<Sha256> hash;
};
extern ScriptReader reader;

void reader_reset();
// 0 opened, 1 not. The script is read whole even from a named pipe
// (wait_for_writer, see fs_open_read).
int reader_open(const std::string &path, bool wait_for_writer = false);
// The same for a host path (relative to the working directory or absolute).
int reader_open_host(const std::string &host, bool wait_for_writer = false);
int reader_close();
// Steps over a UTF-8 byte-order mark at the start of the file.
void reader_skip_bom();
// The encoding of what has been read; once the end is reached, the file's.
TextEncoding reader_encoding();
int reader_read_char();
int reader_next_char();
void reader_unread_char(int ch);
// Reads up to READ_LINE_MAX characters of a line into line; gives 10 at the
// line's end, -1 at the end of the file, or the last character stored when
// the line was cut.
int reader_read_line(std::string &line);
