// Texts as characters. A text is bytes in one of two encodings: UTF-8, or
// code page 437, where each byte is the glyph a PC screen showed for it. A
// script, and each file that is shown or read for words, is UTF-8 when it
// is valid UTF-8 holding at least one multi-byte sequence; anything else
// keeps the PC's code page, so old texts keep their look.
#pragma once

#include <cstddef>
#include <cwchar>
#include <string>
#include <string_view>

enum TextEncoding : unsigned char { TEXT_CP437, TEXT_UTF8 };

// Decides the encoding of bytes that come in pieces (a file read block by
// block): feed each piece in turn, then ask for the result.
struct TextScan {
    std::mbstate_t state{};
    bool valid = true;
    bool multibyte = false;  // a multi-byte sequence has been seen
    bool partial = false;    // the last piece ended inside a sequence
    void feed(const void *bytes, std::size_t count);
    // A sequence left open at the end is invalid, unless cut_short: the
    // bytes stop at a limit, not at the end of the text.
    TextEncoding result(bool cut_short = false) const;
};
TextEncoding text_encoding_of(std::string_view bytes, bool cut_short = false);

// The length of a UTF-8 byte-order mark at the start of bytes: 3 or 0.
std::size_t utf8_bom_length(std::string_view bytes);

// One character of a text as a screen cell holds it: a Unicode character,
// where the control codes 0-31 and 127 stand for their PC glyphs (0 a
// blank) in either encoding, and '?' stands for bytes that are not UTF-8 in
// a UTF-8 text and for characters that cannot be shown.
struct TextChar {
    char32_t ch = 0;
    int width = 1;            // cells: 0 for a mark joining the character before, 1 or 2
    std::size_t length = 0;  // bytes of the text it takes
};
TextChar text_char(std::string_view text, std::size_t at, TextEncoding encoding);

// A character as the editor and the screen count it: one base character
// with the marks that join it. The byte after the one at at; the start of
// the one before at (0 at the start).
std::size_t text_next(std::string_view text, std::size_t at, TextEncoding encoding);
std::size_t text_prev(std::string_view text, std::size_t at, TextEncoding encoding);
// The cells the text takes on one row (line feeds count as their glyph).
int text_cells(std::string_view text, TextEncoding encoding);
// The width of a character in cells under the text's locale: -1 for one
// that cannot be shown, 0 for a joining mark, 1 or 2.
int char_width(char32_t ch);

// UTF-8 for output (a transcript, plain lines): each character as the
// screen shows it; a line feed stays a line feed.
std::string text_to_utf8(std::string_view text, TextEncoding encoding);
// Appends one character in UTF-8; a cell's control code goes out as its
// PC glyph.
void append_utf8(std::string &out, char32_t ch);
// A name from the file system, for the screen: UTF-8 when it is valid
// UTF-8, each other byte as '?'. The path itself keeps its bytes.
std::string host_name_to_utf8(std::string_view name);
// Code-page-437 text as UTF-8 text of the same characters, for words read
// from such a file into a UTF-8 script: each byte of 128 or more becomes its
// glyph; every other byte (control codes too) stays as it is.
std::string cp437_to_utf8(std::string_view text);
