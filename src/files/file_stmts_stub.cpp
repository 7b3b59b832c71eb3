// STUB: replaced by the file-operation work.
#include "interp/statements.h"
void stmt_copy() {}
void stmt_write() {}
void stmt_mkdir() {}
void stmt_getwords() {}
void stmt_cd() {}
void stmt_delete() {}
void stmt_exec() {}
