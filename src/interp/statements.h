// The statement handlers, one per keyword, bound in keyword_table.
#pragma once

void stmt_show();
void stmt_getkey();
void stmt_if();
void stmt_elseif();
void stmt_else();
void stmt_endif();
void stmt_askdisk();
void stmt_set();
void stmt_title();
void stmt_display();
void stmt_write();
void stmt_menu();
void stmt_endmenu();
void stmt_yesno();
void stmt_dir();
void stmt_copy();
void stmt_newscreen();
void stmt_needdisk();
void stmt_mkdir();
void stmt_getwords();
void stmt_error();
void stmt_exec();
void stmt_delete();
void stmt_badinput();
void stmt_cd();
void stmt_lowkey();
// stop and exists carry stop_installer (interp/run.h) in the keyword table.
