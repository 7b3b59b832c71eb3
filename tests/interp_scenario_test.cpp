// Whole scripts through the run loop: screens, titles, set, if chains, going
// back, stopping and the end of a run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/messages.h"
#include "console/screen.h"
#include "interp/run.h"
#include "script/token.h"
#include "statements/statements.h"
#include "support/harness.h"

namespace {

// One layout case: the script to run, the expected text of each listed row keyed by row index, and
// the row the next output would go to once the run ends.
struct ScreenCase {
    const char *name;
    const char *script;
    std::map<int, std::string> rows;  // rows not listed must be blank
    int output_row;
};

// The cases fix the layout rules: a one-line title takes row 0 and the first shown text starts at
// row 2, without a title it starts at row 1, and each show leaves one blank row before the next
// one, so "a" then "b" land on rows 1 and 3 with output_row 4.
TEST(InterpScreen, LayoutOfTitlesAndShownTexts) {
    const ScreenCase cases[] = {
        {"one-line title, first show on row 2", "title \"T\" newscreen show \"a\"", {{0, "T"}, {2, "a"}}, 3},
        {"no title leaves the top rows blank", "newscreen show \"a\"", {{1, "a"}}, 2},
        {"two shows keep one row between them", "newscreen show \"a\" show \"b\"", {{1, "a"}, {3, "b"}}, 4},
        {"two-line title and text", "title \"T1\nT2\" newscreen show \"x\ny\"", {{0, "T1"}, {1, "T2"}, {3, "x"}, {4, "y"}}, 5},
        {"title evaluated at each newscreen",
         "set v = \"1\" title \"v=%v%\" newscreen set v = \"2\" newscreen", {{0, "v=2"}}, 1},
        {"title run after newscreen waits for the next one", "newscreen title \"late\" show \"a\"", {{1, "a"}}, 2},
        {"newscreen clears what stood before", "show \"gone\" newscreen show \"kept\"", {{1, "kept"}}, 2},
        {"text shown before any newscreen", "show \"early\"", {{1, "early"}}, 2},
    };
    for (const ScreenCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory, so no script, variable or screen from an earlier case
        // carries over.
        TempDir dir;
        RunResult r = run_script_text(dir, c.script);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // Every row of the screen is checked, so a stray text on a row the case does not list
        // fails as well.
        for (int i = 0; i < screen.rows; ++i) {
            auto it = c.rows.find(i);
            EXPECT_EQ(screen_row(i), it == c.rows.end() ? "" : it->second) << "row " << i;
        }
        // output_row is one past the last row written: "a" on row 1 gives 2, and a title-only
        // screen with "v=2" on row 0 gives 1.
        EXPECT_EQ(screen.output_row, c.output_row);
    }
}

// After the last statement the run leaves the final screen as it stands: the cursor sits just
// after "All files copied." on row 2, which is 17 characters long, and the one newscreen is still
// on the stack.
TEST(InterpScreen, RunToTheEndKeepsTheLastScreenAndTheCursor) {
    TempDir dir;
    RunResult r = run_script_text(dir, "title \"Done\" newscreen show \"All files copied.\"");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.keys_exhausted);
    EXPECT_EQ(screen_row(0), "Done");
    EXPECT_EQ(screen_row(2), "All files copied.");
    EXPECT_EQ(screen.cursor_row, 2);
    EXPECT_EQ(screen.cursor_column, 17);
    EXPECT_EQ(interp.screen_stack.depth, 1);
}

// A script with only a comment runs no statement, so the run ends with pc still at 0 and exit code
// 0.
TEST(InterpScreen, EmptyScriptEndsAtOnce) {
    TempDir dir;
    RunResult r = run_script_text(dir, "# nothing but a comment\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(interp.pc, 0);
}

// Keys other than Enter, Esc and Ctrl-C are passed over while the error text waits: 'x' and a
// space are read and ignored before the Enter that ends the run with 1.
TEST(InterpScreen, ErrorStatementShowsItsTextAndEndsWithOne) {
    struct Case {
        const char *name;
        std::vector<int> keys;
        int exit_code;
    } cases[] = {
        {"Enter after other keys", {'x', ' ', ENTER}, 1},
        {"Esc is taken like Enter", {ESC}, 1},
        {"Ctrl-C stops with 0", {CTRL_C}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // %x% is never set, so it expands to nothing and leaves two spaces in "Disk  failed"; the
        // text's line break puts "really" on its own row.
        RunResult r = run_script_text(dir, "newscreen show \"before\" error \"Disk %x% failed\nreally\" show \"after\"",
                                      c.keys);
        EXPECT_EQ(r.exit_code, c.exit_code);
        // keys_exhausted stays false in all three cases, so the error statement ends the run on
        // the given keys without waiting for another one.
        EXPECT_FALSE(r.keys_exhausted);
        if (c.exit_code == 1) {
            EXPECT_EQ(screen_row(1), "before");
            EXPECT_EQ(screen_row(3), "Disk  failed");
            EXPECT_EQ(screen_row(4), "really");
            // The prompt follows the error's two text rows directly; row 7 is where "after" would
            // land, one blank row below the prompt, had the run gone on.
            EXPECT_EQ(screen_row(5), "Press <Enter> to exit.");
            EXPECT_EQ(screen_row(7), "");  // the statement after error never ran
        } else {
            // Ctrl-C clears the screen instead of leaving the error text on it.
            EXPECT_TRUE(screen_is_blank());
        }
    }
}

// One assignment case: the script, the variable to read once the run has ended, and the value it
// must hold.
struct VarCase {
    const char *name;
    const char *script;
    const char *variable;
    const char *value;
};

// Runs each script to its end and checks the variable it names.
void expect_values(std::span<const VarCase> cases) {
    for (const VarCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunResult r = run_script_text(dir, c.script);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // var_or_unset gives "<unset>" for a name never set, so a case can also check that an
        // assignment did not happen.
        EXPECT_EQ(var_or_unset(c.variable), c.value);
    }
}

// INTERP_TEST_REF holds the reference %x% itself, so reading it through a script variable expands
// that reference a second time against the script's own x.
TEST(InterpSet, AssignmentsAndExpansion) {
    ScopedEnv env("INTERP_TEST_ENV", "from env");
    ScopedEnv ref("INTERP_TEST_REF", "<%x%>");
    // In "100% or 50%%" no percent pair encloses a name, so each percent sign is dropped and "100
    // or 50" is left.
    const VarCase cases[] = {
        {"second assignment sees the first", "set a = \"x\", b = a", "b", "x"},
        {"three assignments in one set", "set a = \"1\", b = \"%a%2\", c = \"%b%3\"", "c", "123"},
        {"comparison stores Yes", "set a = \"x\" == \"x\"", "a", "Yes"},
        {"comparison stores No", "set a = \"x\" != \"x\"", "a", "No"},
        {"parenthesised operand unchanged", "set a = (\"Yellow\")", "a", "Yellow"},
        {"reference in a literal", "set x = \"abc\" set y = \"[%x%]\"", "y", "[abc]"},
        {"two references", "set x = \"abc\" set y = \"%x%%x%\"", "y", "abcabc"},
        {"lone percent signs vanish", "set y = \"100% or 50%%\"", "y", "100 or 50"},
        {"unknown name expands to nothing", "set y = \"a%nothing%b\"", "y", "ab"},
        {"environment as fallback", "set y = INTERP_TEST_ENV", "y", "from env"},
        {"script variable hides the environment", "set INTERP_TEST_ENV = \"mine\" set y = INTERP_TEST_ENV", "y",
         "mine"},
        {"empty script variable hides the environment too", "set INTERP_TEST_ENV = \"\" set y = \"[%INTERP_TEST_ENV%]\"",
         "y", "[]"},
        {"a value's own references are expanded", "set x = \"abc\" set y = INTERP_TEST_REF", "y", "<abc>"},
        {"names are case-sensitive", "set a = \"1\", A = \"2\"", "a", "1"},
        {"fromdisk is A, the script's directory", "set y = fromdisk", "y", "A"},
        {"origdir is the starting directory, on A", "set y = origdir", "y", "A:\\"},
        {"todisk is unset in the one-script form", "set y = \"[%todisk%]\"", "y", "[]"},
    };
    expect_values(cases);
}

// Only "Yes", "Y" and "Yellow" take the branch while "yes", "ok", the empty string and an unset
// name skip it, so the truth test is case-sensitive and empty counts as false.
TEST(InterpIf, ChainsRunTheFirstTrueBranchOnly) {
    // "%bad" would end the run with "bad variable reference" if it were
    // evaluated, so it proves which conditions are not looked at.
    const VarCase cases[] = {
        {"Yes runs the branch", "set r = \"-\" if (\"Yes\") set r = \"if\" endif", "r", "if"},
        {"Y runs the branch", "set r = \"-\" if (\"Y\") set r = \"if\" endif", "r", "if"},
        {"Yellow runs the branch", "set r = \"-\" if (\"Yellow\") set r = \"if\" endif", "r", "if"},
        {"yes skips it", "set r = \"-\" if (\"yes\") set r = \"if\" endif", "r", "-"},
        {"ok skips it", "set r = \"-\" if (\"ok\") set r = \"if\" endif", "r", "-"},
        {"empty skips it", "set r = \"-\" if (\"\") set r = \"if\" endif", "r", "-"},
        {"unset variable skips it", "set r = \"-\" if (nothing) set r = \"if\" endif", "r", "-"},
        {"false without else continues after endif", "if (\"No\") set r = \"if\" endif set r = \"after\"", "r",
         "after"},
        {"else runs when all are false",
         "if (\"No\") set r = \"if\" elseif (\"No\") set r = \"elseif\" else set r = \"else\" endif", "r", "else"},
        {"elseif runs, later conditions are not evaluated",
         "if (\"No\") set r = \"if\" elseif (\"Y\") set r = \"e1\" elseif (\"%bad\") set r = \"e2\" else set r = \"else\" "
         "endif",
         "r", "e1"},
        {"after the if branch no condition is evaluated",
         "if (\"Y\") set r = \"if\" elseif (\"%bad\") set r = \"e1\" else set r = \"else\" endif set s = \"after\"", "s",
         "after"},
        {"if branch result", "if (\"Y\") set r = \"if\" elseif (\"%bad\") set r = \"e1\" else set r = \"else\" endif",
         "r", "if"},
        {"nested chains",
         "set a = \"Y\", b = \"N\" if (a) if (b) set r = \"ab\" else set r = \"a\" endif set s = \"in\" else set r = "
         "\"none\" endif",
         "r", "a"},
        {"statements after a nested chain still run",
         "set a = \"Y\", b = \"N\" if (a) if (b) set r = \"ab\" else set r = \"a\" endif set s = \"in\" else set r = "
         "\"none\" endif",
         "s", "in"},
        {"drive letter compares case-sensitively", "if (fromdisk == \"a\") set r = \"lower\" elseif (fromdisk == \"A\") "
                                                   "set r = \"upper\" endif",
         "r", "upper"},
    };
    expect_values(cases);
}

// One failing case: the script and the text that must appear in standard error.
struct ErrorCase {
    const char *name;
    const char *script;
    const char *message;  // the line of standard error, without its line ends
};

// Runs each script and checks that it ends with 1 and the message.
void expect_errors(std::span<const ErrorCase> cases) {
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunResult r = run_script_text(dir, c.script);
        EXPECT_EQ(r.exit_code, 1);
        // The message only has to appear somewhere in standard error, so line ends and any other
        // output around it do not matter.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(InterpErrors, RunTimeErrorsNameTheirLine) {
    const ErrorCase cases[] = {
        // The statement moves pc past its argument first: the line is that of
        // the next token.
        {"show names the token after its argument", "newscreen show \"%bad\"  \n\n   show \"x\"\n",
         "install.dat 3: bad variable reference"},
        {"at the end the marker's line", "show \"%bad\"  \n\n", "install.dat 3: bad variable reference"},
        {"error names the token after its argument", "error \"50%x\"  \n  show \"x\"",
         "install.dat 2: bad variable reference"},
        // An operand is evaluated where it stands.
        {"an operand names its own line", "set r = \"%bad\"  \n\n   show \"x\"\n",
         "install.dat 1: bad variable reference"},
        {"a condition's operand likewise", "if (\n\"a\" ==\n \"%bad\" ) show \"x\" endif",
         "install.dat 3: bad variable reference"},
        {"a title is evaluated at newscreen", "title \"%bad\"\nshow \"a\"\nnewscreen\nshow \"b\"",
         "install.dat 4: bad variable reference"},
    };
    expect_errors(cases);
}

// INTERP_TEST_LOOP names itself once; INTERP_TEST_GROW doubles its own references at each step, so
// the run must not go on expanding.
TEST(InterpErrors, SelfReferenceThroughAnEnvironmentValueEnds) {
    // Only a value from outside (a field, the environment) can hold a
    // reference; one that names itself must end, not loop.
    ScopedEnv loop("INTERP_TEST_LOOP", "a%INTERP_TEST_LOOP%");
    ScopedEnv grow("INTERP_TEST_GROW", "%INTERP_TEST_GROW%%INTERP_TEST_GROW%");
    // The 4096 x's put the doubling value over the length limit before the self-reference is
    // caught, so this case ends with "expansion too long" instead.
    std::string big = std::string(4096, 'x') + "%INTERP_TEST_BIG%%INTERP_TEST_BIG%";
    ScopedEnv grow_big("INTERP_TEST_BIG", big.c_str());
    const ErrorCase cases[] = {
        {"direct", "show INTERP_TEST_LOOP", "install.dat 1: variable refers to itself"},
        {"doubling", "show INTERP_TEST_GROW", "install.dat 1: variable refers to itself"},
        {"doubling with a large value", "show INTERP_TEST_BIG", "install.dat 1: expansion too long"},
    };
    expect_errors(cases);
}

// Each screen appends its number to "path", so the variable tells which
// screens ran, in order.
std::string screens_script(int count) {
    // For count 2 the script is two lines of newscreen, set and getkey, then show "end"; path
    // starts unset, so %path% expands to nothing at first and a plain run ends with ",1,2".
    std::string script;
    for (int i = 1; i <= count; ++i)
        script += "newscreen set path = \"%path%," + std::to_string(i) + "\" getkey \"screen " + std::to_string(i) +
                  "\"\n";
    return script + "show \"end\"\n";
}

// Enter at a getkey goes on and Esc goes back to the previous screen's newscreen: in the second
// case, Enter, then Esc at screen 2 goes back to screen 1, and two Enters go through screen 2 to
// the end, giving ",1,2,1,2".
TEST(InterpGoBack, EscResumesAtThePreviousScreen) {
    struct Case {
        const char *name;
        int screens;
        std::vector<int> keys;
        const char *path;
        int exit_code;
        int depth;
    } cases[] = {
        {"no going back", 2, {ENTER, ENTER}, ",1,2", 0, 2},
        {"Esc on the second screen runs the first again", 2, {ENTER, ESC, ENTER, ENTER}, ",1,2,1,2", 0, 2},
        {"Esc twice walks back two screens", 3, {ENTER, ENTER, ESC, ESC, ENTER, ENTER, ENTER}, ",1,2,3,2,1,2,3", 0, 3},
        {"Esc on the first screen stops", 2, {ESC}, ",1", 0, 0},
        {"back to the first, then Esc stops", 2, {ENTER, ESC, ESC}, ",1,2,1", 0, 0},
        {"more than 30 screens", 40, std::vector<int>(39, ENTER), "", 0, 40},
    };
    // The cases are not const because the 40-screen case adds its last keys inside the loop.
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 39 Enters bring the run to screen 40; the Esc goes back to 39, and two Enters go through
        // 40 to the end.
        if (c.screens == 40) {
            // Esc on screen 40 resumes at screen 39.
            c.keys.push_back(ESC);
            c.keys.push_back(ENTER);
            c.keys.push_back(ENTER);
        }
        TempDir dir;
        RunResult r = run_script_text(dir, screens_script(c.screens), c.keys);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_FALSE(r.keys_exhausted);
        if (c.screens == 40) {
            std::string path = var_or_unset("path");
            // Only the last 12 characters are compared, the four entries ",39,40,39,40", since the
            // full path of 40 screens is long.
            EXPECT_EQ(path.substr(path.size() - 12), ",39,40,39,40");
        } else {
            EXPECT_EQ(var_or_unset("path"), c.path);
        }
        // A depth of 0 marks the cases that stop; they are checked by a blank screen instead of by
        // the stack.
        if (c.depth == 0) {
            EXPECT_TRUE(screen_is_blank());  // stopped: the screen is cleared
        } else {
            EXPECT_EQ(interp.screen_stack.depth, c.depth);
            // With no title, "screen N" stands on row 1 and "end" on row 3 after the blank row.
            EXPECT_EQ(screen_row(3), "end");
        }
    }
}

// Going back runs the first screen's newscreen again and evaluates the title anew, so it shows the
// value of n set later.
TEST(InterpGoBack, ScreenReturnedToShowsItsTitleAnew) {
    TempDir dir;
    RunResult r = run_script_text(dir,
                                  "set n = \"first\" title \"Step %n%\" newscreen getkey \"one\"\n"
                                  "set n = \"second\" newscreen getkey \"two\"\n",
                                  {ENTER, ESC});
    EXPECT_TRUE(r.keys_exhausted);  // waiting at "one" again
    EXPECT_EQ(screen_row(0), "Step second");  // variables are not restored
    EXPECT_EQ(screen_row(2), "one");
    EXPECT_EQ(interp.screen_stack.depth, 1);
}

TEST(InterpGoBack, EscWithoutAnyScreenStops) {
    TempDir dir;
    RunResult r = run_script_text(dir, "show \"a\" getkey \"b\" show \"c\"", {ESC});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(screen_is_blank());
}

// Esc at "deep", inside two if branches, goes back to screen 1; the second ",1,2" in the path
// shows that both screens ran again from their start and that the nested ifs left nothing pending.
TEST(InterpGoBack, GoingBackFromInsideAnIfBranch) {
    TempDir dir;
    RunResult r = run_script_text(dir,
                                  "newscreen set path = \"%path%,1\" getkey \"one\"\n"
                                  "newscreen set path = \"%path%,2\"\n"
                                  "if (\"Y\") if (\"Y\") getkey \"deep\" endif endif show \"end\"",
                                  {ENTER, ESC, ENTER, ENTER});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(var_or_unset("path"), ",1,2,1,2");
}

// Ctrl-C at the getkey ends the run with 0 before the error statement, clears the screen and puts
// the cursor at the start of the last row.
TEST(InterpStop, CtrlCClearsTheScreenAndEndsWithZero) {
    TempDir dir;
    RunResult r = run_script_text(dir, "title \"T\" newscreen show \"a\" getkey \"b\" error \"never\"", {CTRL_C});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(screen_is_blank());
    EXPECT_EQ(screen.output_row, 0);
    EXPECT_EQ(screen.cursor_row, screen.rows - 1);
    EXPECT_EQ(screen.cursor_column, 0);
}

// run_range is driven by the menu forms; here a table is built by hand.
class RunRangeTest : public ::testing::Test {
  protected:
    // Each set takes four tokens, so the statements start at 0 and 4 and the stop marker sits at
    // 8; handlers are set so that run_statement can dispatch on the keyword.
    void SetUp() override {
        reset_installer();
        // 0: set a = "1"   4: set b = "2"   8: stop marker
        add_set("a", "1");
        add_set("b", "2");
        Token stop;
        stop.kind = TK_STOP;
        token_table.tokens.push_back(stop);
        interp.handlers = statement_handlers;
    }
    void TearDown() override { reset_installer(); }
    // A set with no comma token holds a single assignment.
    static void add_set(const char *name, const char *value) {
        Token keyword;
        keyword.kind = TK_SET;
        Token ident;
        ident.kind = TK_IDENT;
        ident.text = name;
        Token assign;
        assign.kind = TK_ASSIGN;
        Token literal;
        literal.kind = TK_STRING;
        literal.text = value;
        token_table.tokens.insert(token_table.tokens.end(), {keyword, ident, assign, literal});
    }
};

// run_range(0, 4) does not run the statement at 4, since it does not start below the end;
// run_range(0, 5) runs it through token 7. pc goes back to 8 both times.
TEST_F(RunRangeTest, RunsWholeStatementsBelowTheEndAndRestoresPc) {
    interp.pc = 8;
    run_range(0, 4);
    EXPECT_EQ(interp.pc, 8);
    EXPECT_EQ(var_or_unset("a"), "1");
    EXPECT_EQ(var_or_unset("b"), "<unset>");
    run_range(0, 5);  // a statement that starts below the end runs whole
    EXPECT_EQ(var_or_unset("b"), "2");
    EXPECT_EQ(interp.pc, 8);
}

// Token 1 is the identifier "a", which has no statement handler, so run_statement ends the run
// with InstallerExit code 1 and "bad token" on standard error.
TEST_F(RunRangeTest, NonKeywordTokenIsABadToken) {
    interp.pc = 1;  // the identifier
    testing::internal::CaptureStderr();
    int code = -1;
    try {
        run_statement();
    } catch (const InstallerExit &e) {
        code = e.code;
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("bad token"), std::string::npos) << err;
}

}  // namespace
