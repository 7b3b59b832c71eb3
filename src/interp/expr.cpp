// Expressions by recursive descent straight from the token table at pc. Both
// sides of || and && are always evaluated, left first.
#include "interp/expr.h"

#include "fs/fs.h"
#include "interp/run.h"
#include "interp/variables.h"

static std::string eval_and();
static std::string eval_comparison();
static std::string eval_unary();

bool accept_token(TokenKind kind) {
    if (!token_is(interp.pc, kind))
        return false;
    interp.pc += 1;
    return true;
}

// expression -> and { '||' and }
std::string eval_expression() {
    std::string left = eval_and();
    while (accept_token(TK_OR)) {
        std::string right = eval_and();
        bool either = is_true(right) || is_true(left);
        left = yes_or_no(either);
    }
    return left;
}

// and -> comparison { '&&' comparison }
static std::string eval_and() {
    std::string left = eval_comparison();
    while (accept_token(TK_AND)) {
        std::string right = eval_comparison();
        bool both = is_true(right) && is_true(left);
        left = yes_or_no(both);
    }
    return left;
}

// comparison -> unary [ ('==' | '!=') unary ]
static std::string eval_comparison() {
    std::string left = eval_unary();
    if (accept_token(TK_EQ))
        return yes_or_no(left == eval_unary());
    if (accept_token(TK_NE))
        return yes_or_no(left != eval_unary());
    return left;
}

// unary -> '!' unary | 'exists' unary | '(' expression ')' | argument
static std::string eval_unary() {
    if (accept_token(TK_NOT))
        return yes_or_no(!is_true(eval_unary()));
    if (accept_token(TK_EXISTS))
        return yes_or_no(fs_exists(eval_unary()));
    if (accept_token(TK_LPAREN)) {
        std::string value = eval_expression();
        interp.pc += 1;  // the ), which the checker guarantees
        return value;
    }
    // Evaluated before pc moves on, so an error names the operand's own line.
    std::string value = eval_argument(interp.pc);
    interp.pc += 1;
    return value;
}
