// Through build/install: the names the language gave scripts keep their
// meaning (lineends, exitcode, %name:host%), a script says code page 437
// itself, and --check says what it decided and warns of what a run would
// do otherwise than the author meant.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

// Neither %lineends% nor %name:host% of a never-set variable shows anything, and a lineends value
// other than CRLF or LF leaves write ending its lines with CR LF.
TEST(NamesE2e, LineendsAndHostPathsReadAsTheLanguageGaveThem) {
    TempDir dir("install-names-e2e");
    PtyScreen term;
    start_script(term, dir,
                 "newscreen show \"[%lineends%][%nothing:host%]\"\n"
                 "set lineends = \"Unix\", p = \"Q:\\x\" write \"c:\\f.txt\" \"a\nb\"\n"
                 "show \"[%p:host%] written\" getkey \"key\"\n");
    ASSERT_TRUE(term.wait_for_text("written")) << term.screen_text();
    EXPECT_TRUE(term.contains("[][]")) << term.screen_text();
    // %p:host% of the drive path "Q:\x" shows empty as well.
    EXPECT_TRUE(term.contains("[] written")) << term.screen_text();
    // The "a\nb" written comes out as a, CR LF, b: the "Unix" set just before it changes nothing.
    EXPECT_EQ(dir.read("f.txt"), "a\r\nb");
    term.send("x");
    EXPECT_EQ(term.wait_exit(), 0);
}

// DA BF is ┌┐ in code page 437 and ڿ in UTF-8: the script says which.
TEST(NamesE2e, AScriptSaysCodePage437) {
    // Each pass runs the same bytes, with and without the encoding line at the top, in its own
    // directory and terminal.
    for (bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "declared" : "undeclared");
        TempDir dir("install-names-e2e");
        PtyScreen term;
        start_script(term, dir,
                     std::string(declared ? "# encoding: cp437\n" : "") +
                         "title \"\xda\xbf title\" newscreen show \"\xc9\xbb text\" getkey \"key\"\n");
        ASSERT_TRUE(term.wait_for_text("text")) << term.screen_text();
        // Declared, each byte pair shows as two line-drawing characters; undeclared, the same pair
        // decodes as one UTF-8 character.
        EXPECT_EQ(term.row(0), declared ? "\u250c\u2510 title" : "\u06bf title");
        EXPECT_EQ(term.row(2), declared ? "\u2554\u2557 text" : "\u027b text");
        term.send("x");
        EXPECT_EQ(term.wait_exit(), 0);
    }
}

TEST(NamesE2e, CheckSaysTheEncodingAndWarnsOfNamesAndWidePrompts) {
    TempDir dir("install-names-e2e");
    dir.write("install.dat", "show \"\xda\xbf\"\nset exitcode = \"mine\", lineends = \"Unix\"\n"
                             "show \"%nowhere:host%\"\nmenu \"M\"\n"
                             "dir d \"Repertoire de la destination\" \"h\"\nendmenu\n");
    // --check runs with no terminal and, with nothing but a note and warnings to say, still exits
    // 0.
    PlainRun run = run_without_terminal({"--check", "install.dat"}, dir.path);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out,
              "install.dat:1: note: the script's text is UTF-8, as its bytes decide\n"
              "install.dat:1: warning: the text's only UTF-8 (line 1) is pairs that are also code page 437 "
              "line drawing: it is shown as UTF-8; a line \"# encoding: cp437\" or \"# encoding: utf-8\" at the "
              "top says which\n"
              "install.dat:2: warning: exitcode is the last exec's exit status: the next exec replaces what the "
              "script sets in it\n"
              "install.dat:2: warning: lineends \"Unix\" is neither CRLF nor LF: write ends lines with CR LF\n"
              "install.dat:3: warning: variable \"nowhere\" is never set: %nowhere:host% is empty\n"
              "install.dat:5: warning: the prompt of menu item \"d\" is 28 cells wide and runs into its field: a "
              "menu has 24 cells for it\n");
}
