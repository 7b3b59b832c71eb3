// Tokens, the token table and the keyword table.
#pragma once

#include <string>
#include <vector>

#include "base/ascii.h"
#include "console/text.h"

// ORDER KEYWORDS: codes 0..27 are the keywords and the kinds of the
// statements they begin; keyword_table must list the same 28 kinds.
enum TokenKind : int {
    TK_EOF = -1,
    TK_SHOW = 0,
    TK_GETKEY,
    TK_IF,
    TK_ELSEIF,
    TK_ELSE,
    TK_ENDIF,
    TK_ASKDISK,
    TK_SET,
    TK_TITLE,
    TK_DISPLAY,
    TK_WRITE,
    TK_MENU,
    TK_ENDMENU,
    TK_YESNO,
    TK_DIR,
    TK_COPY,
    TK_NEWSCREEN,
    TK_STOP,
    TK_NEEDDISK,
    TK_MKDIR,
    TK_GETWORDS,
    TK_ERROR,
    TK_EXISTS,
    TK_EXEC,
    TK_DELETE,
    TK_BADINPUT,
    TK_CD,
    TK_LOWKEY,
    TK_IDENT,
    TK_STRING,
    TK_ASSIGN,
    TK_EQ,
    TK_NE,
    TK_COMMA,
    TK_LPAREN,
    TK_RPAREN,
    TK_AND,
    TK_OR,
    TK_NOT,
};

constexpr int KEYWORD_COUNT = 28;

struct Token {
    std::string text;  // TK_IDENT and TK_STRING
    TokenKind kind = TK_EOF;
    int link = -1;  // if/elseif/else: the next branch keyword of the chain
    int line = 0;   // line_number when the token was complete
    int start_line = 0;  // the line of its first character, for --check reports
};

// Grows with the script: a script may have any number of tokens.
struct TokenTable {
    std::vector<Token> tokens;
    bool pushed_back = false;
    // The script's encoding, known once it has been read whole: its
    // literals are shown, and characters typed, in it.
    TextEncoding encoding = TEXT_CP437;
    // "# encoding: <name>" on one of the first two lines: the name as
    // written and its line (0: none).
    std::string declared_encoding;
    int declared_line = 0;
    int count() const { return static_cast<int>(tokens.size()); }
};
extern TokenTable token_table;

struct KeywordEntry {
    const char *name;
    TokenKind kind;
};
extern const KeywordEntry keyword_table[KEYWORD_COUNT];

constexpr int STRING_LITERAL_MAX = 4096;  // a literal holds at most 4095
constexpr int WORD_MAX = 1024;            // a word holds at most 1023

void token_table_reset();
// The token at position, which must be in the table.
const Token &token_at(int position);
// Whether position is in the table and its token has that kind.
bool token_is(int position, TokenKind kind);
// Reads the next token into the table and gives its kind; after unget_token
// the last one comes again.
TokenKind next_token();
void unget_token();
// The encoding a declaration names: cp437 or utf-8 (any case, utf8 too);
// false for another name.
bool encoding_named(const std::string &name, TextEncoding &encoding);
// A keyword's kind; else TK_IDENT, with the word stored as the token's text.
TokenKind lookup_keyword(const std::string &word, Token &token);
// The token as the script writes it: a keyword's or operator's own text, an
// identifier's name, a string literal's text without its quotes; "" at the end.
std::string token_spelling(const Token &token);

