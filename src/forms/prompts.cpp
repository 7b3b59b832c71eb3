// STUB: replaced by the interpreter work.
#include "interp/statements.h"
void stmt_getkey() {}
void stmt_lowkey() {}
void stmt_askdisk() {}
void stmt_display() {}
void stmt_needdisk() {}
