// Expressions as scripts write them: each case stores one expression's value
// with set and checks it.
#include <gtest/gtest.h>

#include <string>

#include "script/checker.h"
#include "support/harness.h"

namespace {

struct ExprCase {
    const char *expression;
    const char *value;
};

// Runs prelude, then stores the expression in r; gives r.
std::string value_of(const TempDir &dir, const std::string &expression, const std::string &prelude = "") {
    RunResult r = run_script_text(dir, prelude + "\nset r = " + expression + "\n");
    EXPECT_EQ(r.exit_code, 0) << expression << "\n" << r.err;
    return var_or_unset("r");
}

TEST(Expr, OperatorsGiveYesOrNo) {
    const ExprCase cases[] = {
        // operands alone come back unchanged
        {"\"abc\"", "abc"},
        {"(\"abc\")", "abc"},
        {"((\"\"))", ""},
        // equality is byte for byte
        {"\"a\" == \"a\"", "Yes"},
        {"\"a\" == \"A\"", "No"},
        {"\"a\" != \"A\"", "Yes"},
        {"\"ab\" != \"ab\"", "No"},
        {"\"\" == nothing", "Yes"},
        // not
        {"! \"\"", "Yes"},
        {"! \"Yes\"", "No"},
        {"! \"yes\"", "Yes"},
        {"!! \"Yellow\"", "Yes"},
        {"!! \"ok\"", "No"},
        // or, and
        {"\"Y\" || \"N\"", "Yes"},
        {"\"N\" || \"Y\"", "Yes"},
        {"\"N\" || \"No\"", "No"},
        {"\"Y\" && \"Yes\"", "Yes"},
        {"\"Y\" && \"N\"", "No"},
        {"\"N\" && \"Y\"", "No"},
        // && binds tighter than ||, on either side
        {"\"Y\" || \"N\" && \"N\"", "Yes"},
        {"\"N\" && \"N\" || \"Y\"", "Yes"},
        {"(\"Y\" || \"N\") && \"N\"", "No"},
        // a comparison binds tighter than && and ||
        {"\"a\" == \"a\" && \"b\" == \"c\"", "No"},
        {"\"a\" == \"b\" || \"b\" == \"b\"", "Yes"},
        // a prefix binds tighter than a comparison
        {"! \"a\" == \"b\"", "No"},
        {"! \"Yes\" == \"No\"", "Yes"},
        {"!(\"a\" == \"b\")", "Yes"},
        // chains of or and and fold left to right into Yes/No
        {"\"N\" || \"N\" || \"Yellow\"", "Yes"},
        {"\"Y\" && \"Y\" && \"Y\"", "Yes"},
    };
    for (const ExprCase &c : cases) {
        SCOPED_TRACE(c.expression);
        TempDir dir;
        EXPECT_EQ(value_of(dir, c.expression), c.value);
    }
}

TEST(Expr, ExistsTestsThatAFileOpens) {
    const ExprCase cases[] = {
        {"exists \"here.txt\"", "Yes"},
        {"exists \"HERE.TXT\"", "Yes"},  // names are found ignoring case
        {"exists \"missing.txt\"", "No"},
        {"exists \"sub\"", "No"},  // a directory is no file
        {"exists \"q:\\here.txt\"", "No"},  // a drive that is not there
        {"exists \"here.txt\" == \"Yes\"", "Yes"},
        {"! exists \"missing.txt\"", "Yes"},
        {"exists ! \"x\"", "Yes"},   // tests a file named Yes
        {"exists ! \"Yes\"", "No"},  // tests a file named No
        {"exists name", "Yes"},
    };
    for (const ExprCase &c : cases) {
        SCOPED_TRACE(c.expression);
        TempDir dir;
        dir.write("here.txt", "x");
        dir.write("Yes", "");
        dir.mkdir("sub");
        EXPECT_EQ(value_of(dir, c.expression, "set name = \"here.txt\""), c.value);
    }
}

TEST(Expr, BothSidesOfOrAndAreEvaluated) {
    // The right side holds an unclosed reference: evaluating it is an error,
    // even where the left side alone decides the result.
    const char *cases[] = {
        "\"Y\" || \"%bad\"",
        "\"N\" && \"%bad\"",
        "\"N\" && \"Y\" || \"%bad\"",
    };
    for (const char *expression : cases) {
        SCOPED_TRACE(expression);
        TempDir dir;
        RunResult r = run_script_text(dir, std::string("set r = ") + expression);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("install.dat 1: bad variable reference"), std::string::npos) << r.err;
    }
}

TEST(Expr, DeepestNestingTheCheckerAllowsRuns) {
    std::string open(MAX_NESTING, '('), close(MAX_NESTING, ')');
    std::string nots(MAX_NESTING, '!');  // an even count: a double negation
    std::string open_less(MAX_NESTING - 1, '('), close_less(MAX_NESTING - 1, ')');
    const std::string cases[][2] = {
        {open + "\"deep\"" + close, "deep"},
        {nots + " \"Yellow\"", "Yes"},
        {open_less + "! \"x\" == \"Yes\"" + close_less + " && \"Y\"", "Yes"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        EXPECT_EQ(value_of(dir, c[0]), c[1]);
    }
}

TEST(Expr, NestingBeyondTheLimitIsRefusedBeforeTheRun) {
    TempDir dir;
    RunResult r = run_script_text(dir, "set r = " + std::string(MAX_NESTING + 1, '!') + " \"x\"");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("install.dat 1: nesting too deep"), std::string::npos) << r.err;
}

}  // namespace
