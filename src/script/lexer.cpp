// The lexer: characters from the reader into the token table.
#include <cstring>

#include "base/ascii.h"
#include "script/errors.h"
#include "script/reader.h"
#include "script/token.h"

TokenTable token_table;

// ORDER KEYWORDS: the order in which lookup_keyword tries the names.
constexpr KeywordEntry keyword_table[KEYWORD_COUNT] = {
    {"show", TK_SHOW},
    {"getkey", TK_GETKEY},
    {"copy", TK_COPY},
    {"display", TK_DISPLAY},
    {"needdisk", TK_NEEDDISK},
    {"mkdir", TK_MKDIR},
    {"set", TK_SET},
    {"title", TK_TITLE},
    {"if", TK_IF},
    {"elseif", TK_ELSEIF},
    {"else", TK_ELSE},
    {"endif", TK_ENDIF},
    {"getwords", TK_GETWORDS},
    {"askdisk", TK_ASKDISK},
    {"error", TK_ERROR},
    {"menu", TK_MENU},
    {"endmenu", TK_ENDMENU},
    {"yesno", TK_YESNO},
    {"dir", TK_DIR},
    {"newscreen", TK_NEWSCREEN},
    {"stop", TK_STOP},
    {"write", TK_WRITE},
    {"exists", TK_EXISTS},
    {"exec", TK_EXEC},
    {"delete", TK_DELETE},
    {"badinput", TK_BADINPUT},
    {"cd", TK_CD},
    {"lowkey", TK_LOWKEY},
};

// Every keyword kind 0..27 must appear exactly once, before TK_IDENT.
constexpr bool keywords_cover_kinds() {
    for (int kind = 0; kind < KEYWORD_COUNT; ++kind) {
        int seen = 0;
        for (const KeywordEntry &entry : keyword_table)
            seen += entry.kind == kind;
        if (seen != 1)
            return false;
    }
    return KEYWORD_COUNT == TK_IDENT;
}
static_assert(keywords_cover_kinds(), "keyword table out of step with TokenKind");

void token_table_reset() { token_table = TokenTable{}; }

const Token &token_at(int position) { return token_table.tokens[static_cast<std::size_t>(position)]; }

bool token_is(int position, TokenKind kind) {
    return position >= 0 && position < token_table.count() && token_at(position).kind == kind;
}

// The next character of the script; a read error is never taken for the
// end, since a script cut short must not run as a shorter one.
static int next_char() {
    int ch = reader_next_char();
    if (ch == READ_EOF && reader.read_failed)
        script_error("can't read the script");
    return ch;
}

TokenKind lookup_keyword(const std::string &word, Token &token) {
    // No keyword is longer than 9 letters or starts with anything but a-y.
    if (word.size() <= 9 && word[0] >= 'a' && word[0] <= 'y') {
        for (const KeywordEntry &entry : keyword_table) {
            if (entry.name[0] == word[0] && word == entry.name)
                return entry.kind;
        }
    }
    token.text = word;
    return TK_IDENT;
}

std::string token_spelling(const Token &token) {
    if (token.kind == TK_IDENT || token.kind == TK_STRING)
        return token.text;
    for (const KeywordEntry &entry : keyword_table)
        if (entry.kind == token.kind)
            return entry.name;
    switch (token.kind) {
    case TK_ASSIGN: return "=";
    case TK_EQ: return "==";
    case TK_NE: return "!=";
    case TK_COMMA: return ",";
    case TK_LPAREN: return "(";
    case TK_RPAREN: return ")";
    case TK_AND: return "&&";
    case TK_OR: return "||";
    case TK_NOT: return "!";
    default: return "";
    }
}

// A token the lexer cannot finish: a --check report names what was read of
// it and the line where it began.
[[noreturn]] static void lexer_error(const char *message, int start_line, std::string spelling, bool string) {
    script_errors.error_token = ErrorToken{true, start_line, std::move(spelling), string};
    script_error(message);
}

// Entered after the opening quote; a doubled quote stands for one.
static void read_string_literal(Token &token) {
    std::string text;
    while (static_cast<int>(text.size()) < STRING_LITERAL_MAX) {
        int ch = next_char();
        if (ch == '"') {
            int after = next_char();
            if (after != '"') {
                reader_unread_char(after);
                token.text = std::move(text);
                return;
            }
        } else if (ch == READ_EOF) {
            // An unclosed literal runs to the end of the file.
            lexer_error("string too long", token.start_line, text, true);
        } else if (ch == 0) {
            // A NUL would cut every path and text made from the literal.
            lexer_error("unrecognized symbol", token.start_line, text, true);
        }
        text.push_back(static_cast<char>(ch));
    }
    lexer_error("string too long", token.start_line, text, true);
}

static TokenKind read_word(int first, Token &token) {
    std::string word;
    int ch = first;
    while (static_cast<int>(word.size()) < WORD_MAX) {
        if (!char_is_ident(ch)) {
            reader_unread_char(ch);
            return lookup_keyword(word, token);
        }
        word.push_back(static_cast<char>(ch));
        ch = next_char();
    }
    lexer_error("identifier too long", token.start_line, word, false);
}

// The second character of a two-character operator, or push it back.
static bool follows(int expected) {
    int ch = next_char();
    if (ch == expected)
        return true;
    reader_unread_char(ch);
    return false;
}

// A script may say its encoding in a comment on one of its first lines:
// "# encoding: cp437". Bytes alone cannot tell code page 437's line
// drawing (DA BF) from UTF-8 letters (C3 BC is both ü and ├╝).
constexpr int ENCODING_LINES = 2;

bool encoding_named(const std::string &name, TextEncoding &encoding) {
    std::string lower;
    for (char c : name)
        lower.push_back(static_cast<char>(char_to_lower(static_cast<unsigned char>(c))));
    if (lower == "cp437")
        encoding = TEXT_CP437;
    else if (lower == "utf-8" || lower == "utf8")
        encoding = TEXT_UTF8;
    else
        return false;
    return true;
}

// comment: the text after '#'. Blanks may stand around each part; the word
// encoding in any case, then ':' and the name. The first declaration holds.
static void note_encoding_comment(const std::string &comment, int line) {
    static const char KEY[] = "encoding";
    std::size_t at = comment.find_first_not_of(" \t\f\r");
    if (at == std::string::npos || token_table.declared_line != 0 || comment.size() - at < sizeof KEY - 1)
        return;
    for (std::size_t i = 0; i < sizeof KEY - 1; ++i)
        if (char_to_lower(static_cast<unsigned char>(comment[at + i])) != KEY[i])
            return;
    at = comment.find_first_not_of(" \t\f\r", at + sizeof KEY - 1);
    if (at == std::string::npos || comment[at] != ':')
        return;
    std::size_t start = comment.find_first_not_of(" \t\f\r", at + 1);
    if (start == std::string::npos)
        return;
    std::size_t end = comment.find_last_not_of(" \t\f\r") + 1;
    token_table.declared_encoding = comment.substr(start, end - start);
    token_table.declared_line = line;
}

TokenKind next_token() {
    if (token_table.pushed_back) {
        token_table.pushed_back = false;
        return token_table.tokens.back().kind;
    }
    Token token;
    TokenKind kind;
    for (;;) {
        int ch = next_char();
        token.start_line = reader.line_number;
        switch (ch) {
        case READ_EOF:
            kind = TK_EOF;
            break;
        case '\t':
        case '\n':
        case '\f':
        case ' ':
            continue;
        case '#': {
            std::string comment;
            for (ch = next_char(); ch != '\n' && ch != READ_EOF; ch = next_char())
                if (token.start_line <= ENCODING_LINES && comment.size() < WORD_MAX)
                    comment.push_back(static_cast<char>(ch));
            if (token.start_line <= ENCODING_LINES)
                note_encoding_comment(comment, token.start_line);
            continue;
        }
        case '!':
            kind = follows('=') ? TK_NE : TK_NOT;
            break;
        case '=':
            kind = follows('=') ? TK_EQ : TK_ASSIGN;
            break;
        case '&':
            if (next_char() != '&')
                lexer_error("unrecognized symbol", token.start_line, "&", false);
            kind = TK_AND;
            break;
        case '|':
            if (next_char() != '|')
                lexer_error("unrecognized symbol", token.start_line, "|", false);
            kind = TK_OR;
            break;
        case '(':
            kind = TK_LPAREN;
            break;
        case ')':
            kind = TK_RPAREN;
            break;
        case ',':
            kind = TK_COMMA;
            break;
        case '"':
            read_string_literal(token);
            kind = TK_STRING;
            break;
        default:
            if (!char_is_ident(ch))
                lexer_error("unrecognized symbol", token.start_line, std::string(1, static_cast<char>(ch)), false);
            kind = read_word(ch, token);
            break;
        }
        break;
    }
    token.kind = kind;
    token.line = reader.line_number;
    token_table.tokens.push_back(std::move(token));
    return kind;
}

void unget_token() { token_table.pushed_back = true; }
