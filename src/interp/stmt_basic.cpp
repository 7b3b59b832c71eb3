// STUB: replaced by the interpreter work.
#include "interp/statements.h"
void stmt_show() {}
void stmt_if() {}
void stmt_elseif() {}
void stmt_else() {}
void stmt_endif() {}
void stmt_set() {}
void stmt_title() {}
void stmt_error() {}
void stmt_newscreen() {}
