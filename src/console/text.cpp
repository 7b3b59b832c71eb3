/*
 * Turns text bytes, UTF-8 or code page 437, into screen characters, cell widths and byte steps,
 * and into UTF-8 for output. Multi-byte decoding uses the C library's mbrtowc and wcwidth, so each
 * entry point that needs them holds a TextLocale for the length of the call. That switches the
 * calling thread to C.UTF-8 when the main locale's codeset is not UTF-8, and switches back on
 * return. decode reads one character, and next extends it over the zero-width marks after it;
 * text_next, text_prev and text_cells walk text with these. TextScan keeps its mbstate_t between
 * feeds, so a sequence split across two pieces is finished by the next one.
 */
#include "console/text.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "console/cp437.h"

namespace {

constexpr char32_t MAX_CHARACTER = 0x10FFFF;
constexpr char32_t UNSHOWN = U'?';

// The C library's tables decode UTF-8 and give widths: those of the locale
// main set when it reads UTF-8, else C.UTF-8's, so that the screen's layout
// never depends on a terminal that could not show it anyway.
class TextLocale {
public:
    TextLocale() {
        if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
            return;
        // Made once, on the first construction that needs it, and kept for the process; if
        // newlocale fails, the main locale stays in force.
        static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        if (utf8)
            previous_ = uselocale(utf8);
    }
    ~TextLocale() {
        // previous_ is set only when the constructor switched, so only then is anything restored.
        if (previous_)
            uselocale(previous_);
    }
    // A copy would restore the previous locale a second time.
    TextLocale(const TextLocale &) = delete;
    TextLocale &operator=(const TextLocale &) = delete;

private:
    locale_t previous_{};
};

// One character, under a TextLocale.
TextChar decode(std::string_view text, std::size_t at, TextEncoding encoding) {
    auto byte = static_cast<unsigned char>(text[at]);
    // ASCII bytes, control codes included, are their own character: one cell, one byte.
    if (byte < 0x80)
        return {byte, 1, 1};
    if (encoding == TEXT_CP437)
        return {cp437_to_unicode(byte), 1, 1};
    wchar_t wc = 0;
    std::mbstate_t state{};
    std::size_t n = std::mbrtowc(&wc, text.data() + at, text.size() - at, &state);
    // A bad or cut-off sequence becomes '?' of one byte, so decoding tries again at the next byte.
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0 ||
        static_cast<char32_t>(wc) > MAX_CHARACTER)
        return {UNSHOWN, 1, 1};
    auto ch = static_cast<char32_t>(wc);
    int width = ch < 0xA0 ? -1 : wcwidth(wc);  // C1 control codes are never shown
    // A character that cannot be shown keeps its full length: U+0085, bytes C2 85, gives {'?', 1,
    // 2}.
    if (width < 0)
        return {UNSHOWN, 1, n};
    return {ch, width, n};
}

// The byte after the character at at with its joining marks.
std::size_t next(std::string_view text, std::size_t at, TextEncoding encoding) {
    // For "e" followed by U+0301 (CC 81, width 0), starting at 0 this moves to 1, then over the
    // mark to 3. In CP437 every width is 1, so it moves one byte.
    at += decode(text, at, encoding).length;
    while (at < text.size()) {
        TextChar mark = decode(text, at, encoding);
        if (mark.width != 0)
            break;
        at += mark.length;
    }
    return at;
}

}  // namespace

void TextScan::feed(const void *bytes, std::size_t count) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    std::size_t i = 0;
    // Pure ASCII input never switches the locale.
    std::optional<TextLocale> locale;  // taken at the first byte outside ASCII
    while (valid && i < count) {
        // After a partial sequence, the next bytes continue it and must go to mbrtowc, not the
        // ASCII scan.
        if (!partial) {
            // Most text is ASCII: eight bytes at a time.
            std::uint64_t word;
            // Any byte with its high bit set stops the word scan; memcpy avoids unaligned reads.
            // The byte loop below finishes the rest.
            while (i + sizeof word <= count) {
                std::memcpy(&word, p + i, sizeof word);
                if (word & 0x8080808080808080ull)
                    break;
                i += sizeof word;
            }
            while (i < count && p[i] < 0x80)
                ++i;
            if (i == count)
                return;
        }
        if (!locale)
            locale.emplace();
        wchar_t wc = 0;
        std::size_t n = std::mbrtowc(&wc, reinterpret_cast<const char *>(p + i), count - i, &state);
        // A return of -2 means all remaining bytes went into state, and the next feed completes
        // the sequence.
        if (n == static_cast<std::size_t>(-2)) {
            partial = true;
            return;
        }
        if (n == static_cast<std::size_t>(-1) || n == 0 || static_cast<char32_t>(wc) > MAX_CHARACTER) {
            // Once valid is false, the loop condition stops any later feed from scanning.
            valid = false;
            return;
        }
        partial = false;
        multibyte = true;
        i += n;
    }
}

TextEncoding TextScan::result(bool cut_short) const {
    // Pure ASCII stays CP437 because multibyte was never set. Text ending in E2 82 counts as UTF-8
    // only when cut_short.
    return valid && multibyte && (!partial || cut_short) ? TEXT_UTF8 : TEXT_CP437;
}

TextEncoding text_encoding_of(std::string_view bytes, bool cut_short) {
    TextScan scan;
    scan.feed(bytes.data(), bytes.size());
    return scan.result(cut_short);
}

std::size_t utf8_bom_length(std::string_view bytes) { return bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

TextChar text_char(std::string_view text, std::size_t at, TextEncoding encoding) {
    // ASCII and CP437 need no tables: most text is written a byte at a time.
    if (static_cast<unsigned char>(text[at]) < 0x80 || encoding == TEXT_CP437)
        return decode(text, at, encoding);
    TextLocale locale;
    return decode(text, at, encoding);
}

std::size_t text_next(std::string_view text, std::size_t at, TextEncoding encoding) {
    if (at >= text.size())
        return text.size();
    if (encoding == TEXT_CP437)
        return at + 1;
    TextLocale locale;
    return next(text, at, encoding);
}

std::size_t text_prev(std::string_view text, std::size_t at, TextEncoding encoding) {
    if (at == 0)
        return 0;
    if (encoding == TEXT_CP437)
        return at - 1;
    TextLocale locale;
    std::size_t start = 0;
    // UTF-8 with marks cannot be stepped backward safely, so the walk starts at 0 and keeps the
    // last character start below at. The cost grows with at.
    for (std::size_t pos = 0; pos < at && pos < text.size(); pos = next(text, pos, encoding))
        start = pos;
    return start;
}

int text_cells(std::string_view text, TextEncoding encoding) {
    if (encoding == TEXT_CP437)
        return static_cast<int>(text.size());
    TextLocale locale;
    int cells = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = next(text, at, encoding);
        // A mark with no character before it stands on a blank of its own.
        cells += std::max(1, decode(text, at, encoding).width);
        at = end;
    }
    return cells;
}

int char_width(char32_t ch) {
    if (ch < 0x20 || ch == 0x7F)
        return 1;  // shown as its PC glyph
    // C1 codes and values beyond Unicode are rejected without asking wcwidth.
    if (ch > MAX_CHARACTER || (ch >= 0x80 && ch < 0xA0))
        return -1;
    TextLocale locale;
    return wcwidth(static_cast<wchar_t>(ch));
}

void append_utf8(std::string &out, char32_t ch) {
    // Control codes go out as their CP437 glyphs, so text_to_utf8 tests for '\n' before calling
    // this.
    if (ch < 0x20 || ch == 0x7F)
        ch = cp437_to_unicode(static_cast<unsigned char>(ch));
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        // For example, U+00E9 becomes 0xC0|3 = C3, then 0x80|0x29 = A9.
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

std::string text_to_utf8(std::string_view text, TextEncoding encoding) {
    TextLocale locale;
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        TextChar c = decode(text, at, encoding);
        if (c.ch == '\n')
            out += '\n';
        else
            append_utf8(out, c.ch);
        at += c.length;
    }
    return out;
}

std::string host_name_to_utf8(std::string_view name) {
    TextLocale locale;
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        auto byte = static_cast<unsigned char>(name[at]);
        std::size_t length = 1;
        if (byte >= 0x80) {
            wchar_t wc = 0;
            std::mbstate_t state{};
            std::size_t n = std::mbrtowc(&wc, name.data() + at, name.size() - at, &state);
            bool valid = n != static_cast<std::size_t>(-1) && n != static_cast<std::size_t>(-2) && n != 0 &&
                         static_cast<char32_t>(wc) <= MAX_CHARACTER;
            if (!valid) {
                // One '?' per bad byte; the scan picks up again at the following byte.
                out += '?';
                ++at;
                continue;
            }
            length = n;
        }
        out.append(name.substr(at, length));
        at += length;
    }
    return out;
}

std::string cp437_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char byte : text) {
        // Unlike append_utf8, control bytes below 0x80 pass through unchanged.
        if (static_cast<unsigned char>(byte) < 0x80)
            out += byte;
        else
            append_utf8(out, cp437_to_unicode(static_cast<unsigned char>(byte)));
    }
    return out;
}
