// Code page 437: the glyph that a PC screen shows for each byte.
#pragma once

// The Unicode character shown for a byte (byte 0 shows as a blank).
char32_t cp437_to_unicode(unsigned char byte);
// The byte whose glyph is the character, or -1 when code page 437 has none.
int unicode_to_cp437(char32_t ch);
