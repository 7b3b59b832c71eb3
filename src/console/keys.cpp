// STUB: replaced by the console work.
#include "console/keys.h"
#include "startup/messages.h"
int read_key() { return KEY_ENTER; }
int read_mapped_key() { return KEY_ENTER; }
void set_cursor_shape(int) {}
void exit_installer(int code) { throw InstallerExit{code}; }
