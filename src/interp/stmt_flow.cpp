// Assignments and the if chains, which move pc along the checker's links.
#include <string>

#include "interp/expr.h"
#include "interp/run.h"
#include "interp/statements.h"
#include "interp/variables.h"
#include "script/token.h"
#include "startup/messages.h"

// The next branch keyword of a chain; a missing link is a fault of the table.
static int link_of(int position) {
    int link = token_at(position).link;
    if (link < 0 || link >= token_table.count())
        script_error("internal error");
    return link;
}

// set <name> = <expression> [, <name> = <expression>]...
void stmt_set() {
    for (;;) {
        const std::string &name = token_at(pc).text;
        pc += 2;  // the identifier and the =
        std::string value = eval_expression();
        set_variable(name, value);
        if (!token_is(pc, TK_COMMA))
            return;
        pc += 1;
    }
}

// if (<expression>) ... [elseif (<expression>) ...]... [else ...] endif
void stmt_if() {
    for (;;) {
        int branch = pc - 1;
        switch (token_at(branch).kind) {
        case TK_IF:
        case TK_ELSEIF:
            pc += 1;  // the (
            if (is_true(eval_expression())) {
                pc += 1;  // the )
                return;
            }
            pc = link_of(branch) + 1;
            break;
        case TK_ELSE:
        case TK_ENDIF:
            return;
        default:
            script_error("internal error");
        }
    }
}

// elseif (<expression>)
void stmt_elseif() {
    // Reached after the branch before it has run: skip to the chain's end.
    pc = link_of(pc - 1);
}

// else
void stmt_else() { pc = link_of(pc - 1); }

// endif
void stmt_endif() {}
