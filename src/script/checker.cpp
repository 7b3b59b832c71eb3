// The syntax checker: one pass over the tokens as the lexer gives them.
#include "script/checker.h"

#include "script/errors.h"
#include "script/reader.h"

Checker checker;

void checker_reset() { checker = Checker{}; }

// The depth is bounded so that a hostile script cannot exhaust the stack of
// the checker or the evaluator.
static void enter_nesting() {
    if (++checker.nesting > MAX_NESTING)
        script_error("nesting too deep");
}

static int last_index() { return token_table.count() - 1; }

static bool accept_kind(TokenKind kind) {
    if (next_token() == kind)
        return true;
    unget_token();
    return false;
}

static void expect_kind(TokenKind kind) {
    if (next_token() != kind)
        script_error("syntax error");
}

// argument -> STRING | IDENT
static void check_argument() {
    if (!accept_kind(TK_STRING))
        expect_kind(TK_IDENT);
}

static void check_expression();

// operand -> { '!' | exists } ( '(' expression ')' | argument )
static void check_operand() {
    int entered = 0;
    while (accept_kind(TK_NOT) || accept_kind(TK_EXISTS)) {
        enter_nesting();
        ++entered;
    }
    if (accept_kind(TK_LPAREN)) {
        enter_nesting();
        check_expression();
        expect_kind(TK_RPAREN);
        --checker.nesting;
    } else {
        check_argument();
    }
    checker.nesting -= entered;
}

// comparison -> operand [ ( '==' | '!=' ) operand ]
static void check_comparison() {
    check_operand();
    if (accept_kind(TK_EQ) || accept_kind(TK_NE))
        check_operand();
}

// expression -> comparison { ( '||' | '&&' ) comparison }
static void check_expression() {
    check_comparison();
    while (accept_kind(TK_OR) || accept_kind(TK_AND))
        check_comparison();
}

// if ( expression ) block { elseif ( expression ) block } [ else block ] endif
static void check_if() {
    int branch = last_index();
    int chain = branch;
    enter_nesting();
    TokenKind k;
    for (;;) {
        expect_kind(TK_LPAREN);
        check_expression();
        expect_kind(TK_RPAREN);
        k = check_block();
        token_table.tokens[static_cast<std::size_t>(branch)].link = last_index();
        if (k != TK_ELSEIF)
            break;
        branch = last_index();
    }
    if (k == TK_ELSE) {
        branch = last_index();
        k = check_block();
        token_table.tokens[static_cast<std::size_t>(branch)].link = last_index();
    }
    // Cut off by the end of the file, the if is what lacks its endif.
    if (k == TK_EOF)
        script_error_at(chain, "missing endif");
    if (k != TK_ENDIF)
        script_error("missing endif");
    --checker.nesting;
}

// set name = expression { , name = expression }
static void check_set() {
    do {
        expect_kind(TK_IDENT);
        expect_kind(TK_ASSIGN);
        check_expression();
    } while (accept_kind(TK_COMMA));
}

// badinput ( expression ) argument
static void check_badinput() {
    if (checker.open_menus == 0)
        script_error("not in menu");
    expect_kind(TK_LPAREN);
    check_expression();
    expect_kind(TK_RPAREN);
    check_argument();
}

// A literal after copy's two arguments: the word "tree" alone; any other
// is the error that a literal where a statement begins has always been.
static void check_copy_form() {
    if (accept_kind(TK_STRING) && token_at(last_index()).text != "tree")
        script_error("bad command");
}

// block -> { statement }, ended by end of file, elseif, else or endif
TokenKind check_block() {
    for (;;) {
        TokenKind k = next_token();
        switch (k) {
        case TK_EOF:
        case TK_ELSEIF:
        case TK_ELSE:
        case TK_ENDIF:
            return k;
        case TK_SHOW:      // show <text>
        case TK_GETKEY:    // getkey <text>
        case TK_TITLE:     // title <text>
        case TK_DISPLAY:   // display <file>
        case TK_MKDIR:     // mkdir <directory>
        case TK_ERROR:     // error <text>
        case TK_DELETE:    // delete <file or pattern>
        case TK_CD:        // cd <directory>
        case TK_LOWKEY:    // lowkey <text>
            check_argument();
            break;
        case TK_WRITE:     // write <file> <text>
        case TK_EXEC:      // exec <command> <arguments>
            check_argument();
            check_argument();
            break;
        case TK_COPY:      // copy <source> <destination> ["tree"]
            check_argument();
            check_argument();
            check_copy_form();
            break;
        case TK_NEEDDISK:  // needdisk <file> <text> <label>
            check_argument();
            check_argument();
            check_argument();
            break;
        case TK_ASKDISK:   // askdisk name <prompt>
            expect_kind(TK_IDENT);
            check_argument();
            break;
        case TK_GETWORDS:  // getwords <file> name name
            check_argument();
            expect_kind(TK_IDENT);
            expect_kind(TK_IDENT);
            break;
        case TK_IF:
            check_if();
            break;
        case TK_SET:
            check_set();
            break;
        case TK_MENU:      // menu "heading"
            if (checker.open_menus++ != 0)
                script_error("already in menu");
            checker.open_menu_at = last_index();
            expect_kind(TK_STRING);
            break;
        case TK_ENDMENU:   // endmenu
            if (--checker.open_menus != 0)
                script_error("not in menu");
            break;
        case TK_YESNO:     // yesno name "prompt" ["help"]
        case TK_DIR:       // dir name "prompt" ["help"]
            expect_kind(TK_IDENT);
            if (checker.open_menus != 0)
                expect_kind(TK_STRING);
            expect_kind(TK_STRING);
            break;
        case TK_NEWSCREEN: // newscreen
            break;
        case TK_BADINPUT:
            check_badinput();
            break;
        default:  // stop, exists, and everything that is not a keyword
            script_error("bad command");
        }
    }
}

void check_script() {
    reader_skip_bom();
    TokenKind k = check_block();
    if (checker.open_menus != 0)
        script_error_at(checker.open_menu_at, "unterminated menu");
    if (k != TK_EOF)
        script_error("unexpected token");
    token_table.tokens.back().kind = TK_STOP;
    // A declared code page 437 holds whatever the bytes; a declared UTF-8
    // holds where the bytes are UTF-8, ASCII alone included (so that a
    // field takes any character).
    TextEncoding declared = TEXT_CP437;
    token_table.encoding = reader_encoding();
    if (encoding_named(token_table.declared_encoding, declared) &&
        (declared == TEXT_CP437 || (reader.scan.valid && !reader.scan.partial)))
        token_table.encoding = declared;
    script_errors.script_checked = true;
}
