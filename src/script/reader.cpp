/*
 * Reads a file through the one global reader: reader_start resets the position, push-back,
 * encoding scan and line count after an open. reader_read_char serves bytes from the buffer and
 * refills it through reader_fill, which also feeds the encoding scan and any hash.
 * reader_next_char adds one character of push-back and line counting on top; reader_read_line
 * bypasses both.
 */
#include "script/reader.h"

#include "fs/fs.h"

ScriptReader reader;

void reader_reset() {
    if (reader.handle >= 0)
        fs_close(reader.handle);
    // The handle is closed first because the fresh struct sets it to -1, and the open file would
    // otherwise be lost.
    reader = ScriptReader{};
}

static int reader_start(int handle, const std::string &path);

int reader_open(const std::string &path, bool wait_for_writer) {
    return reader_start(fs_open_read(path, wait_for_writer), path);
}

int reader_open_host(const std::string &host, bool wait_for_writer) {
    return reader_start(fs_open_host_read(host, wait_for_writer), host);
}

static int reader_start(int handle, const std::string &path) {
    reader.handle = handle;
    if (handle < 0)
        return 1;
    reader.left = 0;
    if (!reader.io_buffer)
        reader.io_buffer = std::make_unique<unsigned char[]>(IO_BUFFER_SIZE);
    reader.next = 0;
    reader.has_pushed = false;
    reader.read_failed = false;
    reader.scan = TextScan{};
    reader.file_name = path;
    reader.line_number = 1;
    return 0;
}

int reader_close() {
    int result = fs_close(reader.handle);
    reader.handle = -1;
    reader.left = 0;
    return result;
}

// Refills the buffer; gives its first byte, or -1 at the end of the file
// (a read error ends the file the same way).
static int reader_fill() {
    reader.next = 0;
    long n = reader.handle >= 0 ? fs_read(reader.handle, reader.io_buffer.get(), IO_BUFFER_SIZE) : -1;
    if (n <= 0) {
        // The flag stays set once set; a zero-byte read is a plain end, not a failure.
        reader.read_failed = reader.read_failed || (n < 0 && reader.handle >= 0);
        reader.left = 0;
        return READ_EOF;
    }
    reader.scan.feed(reader.io_buffer.get(), static_cast<std::size_t>(n));
    if (reader.hash)
        reader.hash->update(reader.io_buffer.get(), static_cast<std::size_t>(n));
    // left counts the bytes after the one returned: a 100-byte read gives byte 0, with next 1 and
    // left 99.
    reader.left = static_cast<int>(n) - 1;
    return reader.io_buffer[static_cast<std::size_t>(reader.next++)];
}

void reader_skip_bom() {
    // Only before the first byte is taken.
    if (reader.has_pushed || reader.next != 0 || reader.left != 0)
        return;
    if (reader_fill() == READ_EOF)
        return;
    // Undoes that take: after a 100-byte read, left is 100 again, and a 3-byte mark then leaves
    // next 3 and left 97.
    reader.next = 0;  // the byte reader_fill gave is not taken
    reader.left += 1;
    const char *at = reinterpret_cast<const char *>(reader.io_buffer.get()) + reader.next;
    std::size_t bom = utf8_bom_length(std::string_view(at, static_cast<std::size_t>(reader.left)));
    reader.next += static_cast<int>(bom);
    reader.left -= static_cast<int>(bom);
}

TextEncoding reader_encoding() { return reader.scan.result(); }

int reader_read_char() {
    int ch;
    do {
        if (reader.left > 0) {
            ch = reader.io_buffer[static_cast<std::size_t>(reader.next++)];
            --reader.left;
        } else {
            ch = reader_fill();
        }
    } while (ch == '\r');
    return ch;
}

int reader_next_char() {
    // A pushed-back newline was counted when it was first read, so it is not counted again.
    if (reader.has_pushed) {
        reader.has_pushed = false;
        return reader.pushed_char;
    }
    int ch = reader_read_char();
    if (ch == '\n')
        ++reader.line_number;
    return ch;
}

void reader_unread_char(int ch) {
    reader.pushed_char = ch;
    reader.has_pushed = true;
}

int reader_read_line(std::string &line) {
    line.clear();
    int ch = 0;
    // A longer line stops after READ_LINE_MAX characters; the rest comes on the next call.
    while (static_cast<int>(line.size()) < READ_LINE_MAX) {
        ch = reader_read_char();
        if (ch == '\n' || ch == READ_EOF)
            return ch;
        line.push_back(static_cast<char>(ch));
    }
    return ch;
}
