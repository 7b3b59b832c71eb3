// The syntax checker: accepts the whole script or ends with a script error,
// links the if chains and writes the end-of-program marker.
#pragma once

#include "script/token.h"

struct Checker {
    int open_menus = 0;  // menu seen and its endmenu not yet
    int open_menu_at = -1;  // the token of the menu still open
    int nesting = 0;     // if blocks, parentheses and prefixes now open
};
extern Checker checker;

// Deepest nesting of if blocks, parentheses and prefixes that a script may use.
constexpr int MAX_NESTING = 200;

void checker_reset();
void check_script();
TokenKind check_block();
