// Texts as characters: which encoding a text is in, its characters as
// cells, and UTF-8 for output. Whatever the locale the tests run under, the
// screen's characters and widths are those of a UTF-8 locale.
#include <gtest/gtest.h>

#include <string>

#include "console/text.h"

namespace {

TEST(TextEncoding, UTF8OnlyWhenValidWithAMultiByteSequence) {
    struct {
        const char *name;
        std::string bytes;
        bool cut_short;
        TextEncoding expected;
    } cases[] = {
        {"empty", "", false, TEXT_CP437},
        {"ASCII alone", "show \"Hello\"", false, TEXT_CP437},
        {"an accent", "Caf\xc3\xa9", false, TEXT_UTF8},
        {"CJK and an emoji", "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80", false, TEXT_UTF8},
        {"a byte-order mark alone", "\xef\xbb\xbf", false, TEXT_UTF8},
        {"code page 437 accent", "Caf\x82", false, TEXT_CP437},
        {"code page 437 box", "\xc9\xcd\xcd\xbb\n\xba  \xba\n\xc8\xcd\xcd\xbc", false, TEXT_CP437},
        {"UTF-8 then one stray byte", "Caf\xc3\xa9 \xff", false, TEXT_CP437},
        {"a surrogate", "\xed\xa0\x80", false, TEXT_CP437},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false, TEXT_CP437},
        {"overlong", "\xc0\xaf", false, TEXT_CP437},
        {"a sequence cut at the end", "Caf\xc3\xa9 \xe4\xb8", false, TEXT_CP437},
        {"cut by a read limit", "Caf\xc3\xa9 \xe4\xb8", true, TEXT_UTF8},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(text_encoding_of(c.bytes, c.cut_short), c.expected) << c.name;
        // In pieces, a sequence split between them.
        TextScan scan;
        for (char byte : c.bytes)
            scan.feed(&byte, 1);
        EXPECT_EQ(scan.result(c.cut_short), c.expected) << c.name << " byte by byte";
    }
    EXPECT_EQ(utf8_bom_length("\xef\xbb\xbfx"), 3u);
    EXPECT_EQ(utf8_bom_length("\xef\xbbx"), 0u);
}

// Characters step by step: what each cell holds, how wide it is, and where
// the editor's steps land.
TEST(TextChars, CellsAndSteps) {
    struct {
        const char *name;
        std::string text;
        TextEncoding encoding;
        std::u32string chars;  // the first code point of each character, as the cell holds it
        int cells;
    } cases[] = {
        {"ASCII", "ab", TEXT_UTF8, U"ab", 2},
        {"control codes stay codes (PC glyphs)", "a\tb\x01", TEXT_UTF8, U"a\tb\x01", 4},
        {"code page 437 bytes are glyphs", "\x82\xc9\xcd", TEXT_CP437, U"\u00e9\u2554\u2550", 3},
        {"the same bytes in a UTF-8 text are no UTF-8", "\x82\xc9\xcd", TEXT_UTF8, U"???", 3},
        {"double width", "\xe4\xb8\xad!", TEXT_UTF8, U"\u4e2d!", 3},
        {"an emoji", "\xf0\x9f\x98\x80", TEXT_UTF8, U"\U0001F600", 2},
        {"a joining mark is part of its character", "e\xcc\x81x", TEXT_UTF8, U"ex", 2},
        {"two marks", "e\xcc\x81\xcc\xa3", TEXT_UTF8, U"e", 1},
        {"a mark with nothing before it", "\xcc\x81", TEXT_UTF8, U"\u0301", 1},
        {"a C1 control code is not shown", "\xc2\x85", TEXT_UTF8, U"?", 1},
        {"an unassigned character is not shown", "\xcd\xb8", TEXT_UTF8, U"?", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_cells(c.text, c.encoding), c.cells);
        std::u32string chars;
        std::size_t at = 0;
        std::vector<std::size_t> starts;
        while (at < c.text.size()) {
            starts.push_back(at);
            chars += text_char(c.text, at, c.encoding).ch;
            at = text_next(c.text, at, c.encoding);
        }
        EXPECT_EQ(chars, c.chars);
        // Back from the end, character by character.
        for (std::size_t i = starts.size(); i > 0; --i) {
            at = text_prev(c.text, at, c.encoding);
            EXPECT_EQ(at, starts[i - 1]);
        }
        EXPECT_EQ(text_prev(c.text, 0, c.encoding), 0u);
    }
    EXPECT_EQ(char_width(U'\u4e2d'), 2);
    EXPECT_EQ(char_width(U'\u0301'), 0);
    EXPECT_EQ(char_width(U'\u0085'), -1);
}

TEST(TextChars, UTF8ForOutput) {
    // Each character as the screen shows it; a line feed stays.
    EXPECT_EQ(text_to_utf8("Caf\x82\n\xc9\xcd\t", TEXT_CP437), "Caf\u00e9\n\u2554\u2550\u25cb");
    EXPECT_EQ(text_to_utf8("Caf\xc3\xa9 \xe4\xb8\xad\xff", TEXT_UTF8), "Caf\u00e9 \u4e2d?");
    // Names from the disk keep what is UTF-8; other bytes show as '?'.
    EXPECT_EQ(host_name_to_utf8("caf\xc3\xa9.txt"), "caf\u00e9.txt");
    EXPECT_EQ(host_name_to_utf8("caf\xe9.txt"), "caf?.txt");
    EXPECT_EQ(host_name_to_utf8("\xe4\xb8"), "??");
    // Words of a code-page-437 file for a UTF-8 script: control codes stay.
    EXPECT_EQ(cp437_to_utf8("C:\\Caf\x82\r"), "C:\\Caf\u00e9\r");
}

}  // namespace
