// ASCII helpers: character classes, case folding and drive letters. Only
// ASCII letters change case; other bytes stay as they are.
#pragma once

#include <string>

constexpr bool char_is_letter(int ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }
constexpr bool char_is_ident(int ch) { return char_is_letter(ch) || (ch >= '0' && ch <= '9') || ch == '_'; }
// The white space between words of a file (getwords) and of a script.
constexpr bool char_is_blank(int ch) { return ch == ' ' || ch == '\t' || ch == '\n'; }
constexpr int char_to_upper(int ch) { return ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch; }
constexpr int char_to_lower(int ch) { return ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch; }

inline std::string ascii_lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(char_to_lower(static_cast<unsigned char>(c)));
    return text;
}

// Drives are numbered 1 (A) to 26 (Z).
constexpr int DRIVE_COUNT = 26;
// The drive a letter names, either case; 0 for anything but a letter.
constexpr int drive_of_letter(int letter) {
    return char_is_letter(letter) ? char_to_upper(letter) - 'A' + 1 : 0;
}
// The upper-case letter of drive 1..26.
constexpr char drive_letter(int drive) { return static_cast<char>('A' + drive - 1); }
