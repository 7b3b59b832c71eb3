// STUB: replaced by the menu work.
#include "forms/forms.h"
#include "interp/statements.h"
MenuForm menu_form;
bool overtype = true;
void forms_reset() { menu_form = MenuForm{}; overtype = true; }
void stmt_menu() {}
void stmt_endmenu() {}
void stmt_yesno() {}
void stmt_dir() {}
void stmt_badinput() {}
