// STUB: replaced by the console work.
#include "console/console.h"
Console *terminal_console() { return nullptr; }
