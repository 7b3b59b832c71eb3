// The statement handlers, one per keyword, and the table that binds them to
// the keywords' kinds for the run loop.
#pragma once

#include "interp/run.h"
#include "script/token.h"

// By TokenKind: statement_handlers[TK_COPY] is stmt_copy.
extern const StatementBinding statement_handlers[KEYWORD_COUNT];

void stmt_show();       // stmt_screen.cpp
void stmt_getkey();     // prompts.cpp
void stmt_if();         // stmt_flow.cpp
void stmt_elseif();     // stmt_flow.cpp
void stmt_else();       // stmt_flow.cpp
void stmt_endif();      // stmt_flow.cpp
void stmt_askdisk();    // prompts.cpp
void stmt_set();        // stmt_flow.cpp
void stmt_title();      // stmt_screen.cpp
void stmt_display();    // prompts.cpp
void stmt_write();      // textfiles.cpp
void stmt_menu();       // menu.cpp
void stmt_endmenu();    // menu.cpp
void stmt_yesno();      // menu.cpp
void stmt_dir();        // menu.cpp
void stmt_copy();       // copy.cpp
void stmt_newscreen();  // stmt_screen.cpp
void stmt_needdisk();   // prompts.cpp
void stmt_mkdir();      // dirs.cpp
void stmt_getwords();   // textfiles.cpp
void stmt_error();      // stmt_screen.cpp
void stmt_exec();       // exec.cpp
void stmt_delete();     // delete.cpp
void stmt_badinput();   // menu.cpp
void stmt_cd();         // dirs.cpp
void stmt_lowkey();     // prompts.cpp
// stop and exists never run as statements: the checker refuses them, and
// the end marker that stop's kind stands for ends the run loop.
