// Assignments and the if chains, which move pc along the checker's links.
#include <string>

#include "base/messages.h"
#include "interp/expr.h"
#include "interp/run.h"
#include "interp/variables.h"
#include "script/errors.h"
#include "script/token.h"
#include "statements/statements.h"

// The next branch keyword of a chain; a missing link is a fault of the table.
static int link_of(int position) {
    int link = token_at(position).link;
    if (link < 0 || link >= token_table.count())
        run_error("internal error");
    return link;
}

// set <name> = <expression> [, <name> = <expression>]...
void stmt_set() {
    for (;;) {
        const std::string &name = token_at(interp.pc).text;
        interp.pc += 2;  // the identifier and the =
        std::string value = eval_expression();
        set_variable(name, value);
        if (!token_is(interp.pc, TK_COMMA))
            return;
        interp.pc += 1;
    }
}

// if (<expression>) ... [elseif (<expression>) ...]... [else ...] endif
void stmt_if() {
    for (;;) {
        int branch = interp.pc - 1;
        switch (token_at(branch).kind) {
        case TK_IF:
        case TK_ELSEIF:
            interp.pc += 1;  // the (
            if (is_true(eval_expression())) {
                interp.pc += 1;  // the )
                return;
            }
            interp.pc = link_of(branch) + 1;
            break;
        case TK_ELSE:
        case TK_ENDIF:
            return;
        default:
            run_error("internal error");
        }
    }
}

// elseif (<expression>)
void stmt_elseif() {
    // Reached after the branch before it has run: on to the chain's next
    // keyword, which goes on the same way until endif ends the chain.
    interp.pc = link_of(interp.pc - 1);
}

// else
void stmt_else() { interp.pc = link_of(interp.pc - 1); }

// endif
void stmt_endif() {}
