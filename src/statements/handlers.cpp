// The table that binds each keyword's kind to its statement handler.
#include "statements/statements.h"

// ORDER KEYWORDS: in TokenKind order.
constexpr StatementBinding statement_handlers[KEYWORD_COUNT] = {
    {TK_SHOW, stmt_show},         {TK_GETKEY, stmt_getkey},     {TK_IF, stmt_if},
    {TK_ELSEIF, stmt_elseif},     {TK_ELSE, stmt_else},         {TK_ENDIF, stmt_endif},
    {TK_ASKDISK, stmt_askdisk},   {TK_SET, stmt_set},           {TK_TITLE, stmt_title},
    {TK_DISPLAY, stmt_display},   {TK_WRITE, stmt_write},       {TK_MENU, stmt_menu},
    {TK_ENDMENU, stmt_endmenu},   {TK_YESNO, stmt_yesno},       {TK_DIR, stmt_dir},
    {TK_COPY, stmt_copy},         {TK_NEWSCREEN, stmt_newscreen}, {TK_STOP, stop_installer},
    {TK_NEEDDISK, stmt_needdisk}, {TK_MKDIR, stmt_mkdir},       {TK_GETWORDS, stmt_getwords},
    {TK_ERROR, stmt_error},       {TK_EXISTS, stop_installer},  {TK_EXEC, stmt_exec},
    {TK_DELETE, stmt_delete},     {TK_BADINPUT, stmt_badinput}, {TK_CD, stmt_cd},
    {TK_LOWKEY, stmt_lowkey},
};

// Checks that each entry's kind equals its position in the table, from the first to the
// KEYWORD_COUNT-th; the first entry out of place makes the whole check false.
constexpr bool handlers_in_kind_order() {
    for (int kind = 0; kind < KEYWORD_COUNT; ++kind)
        if (statement_handlers[kind].kind != kind)
            return false;
    // Reached only when no entry is out of place.
    return true;
}
// Evaluated at compile time, so a row out of order stops the build: a row moved one place down
// sits at an index one past its kind.
static_assert(handlers_in_kind_order(), "handler table out of step with TokenKind");
