// install --check: the script read and checked as a run would, each problem
// one line "FILE:LINE: error|warning: MESSAGE" on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sha256.h"
#include "console/screen.h"
#include "support/harness.h"

namespace {

// Writes the script as dist/install.dat beside files (name, count of
// copies: "many/f*.txt" with 3 makes f1.txt..f3.txt) and checks it from dist.
RunResult check(const TempDir &dir, const std::string &script,
                const std::vector<std::pair<std::string, int>> &files = {}) {
    // The script is written under dist, the directory the map below hands the installer as its
    // distribution; the expected messages reach it as drive A: and as %fromdisk%.
    dir.write("dist/install.dat", script);
    // Each pattern makes count files holding "x": "fifty/f*.txt" with 50 gives dist/fifty/f1.txt
    // to f50.txt. A name without a star is written to the same path each time, so the cases give
    // those a count of 1.
    for (const auto &[name, count] : files) {
        std::size_t star = name.find('*');
        for (int i = 1; i <= count; ++i)
            dir.write("dist/" + (star == std::string::npos ? name
                                                         : name.substr(0, star) + std::to_string(i) + name.substr(star + 1)),
                      "x");
    }
    // Drive C is mapped to a target directory, so copies and writes land inside the temporary
    // directory; the map is a local, so it lives until run_installer has returned.
    DriveMap map({{'C', dir.host("target")}}, dir.host("dist"));
    // The console is held in memory, so the run needs no terminal, and what it prints comes back
    // in the RunResult.
    MemoryConsole con;
    // The script is named without a directory and is found in dist; with --check, problems go to
    // standard output and the exit code is 1 only when one of them is an error.
    return run_installer({"--check", "install.dat"}, con);
}

// One expected outcome: what labels a failing case, out is the whole expected standard output and
// exit_code the expected status.
struct CheckCase {
    const char *what;
    std::string script;
    std::string out;
    int exit_code;
};

}  // namespace

// The first error of the front end, with the line where its token starts.
TEST(Check, FrontEndErrorsNameTheTokenAndItsLine) {
    // Each case expects exactly one line with exit status 1: the checker reports the first
    // front-end error and goes no further, even where the script holds more than one.
    const CheckCase cases[] = {
        {"the example", "set a b", "install.dat:1: error: syntax error at \"b\"\n", 1},
        // A run names line 3 here: the z read the line feed as look-ahead.
        {"look-ahead line", "set x = \"1\"\nset y z\n\nshow x", "install.dat:2: error: syntax error at \"z\"\n", 1},
        {"a literal over lines", "show \"a\"\n\"multi\nline\"",
         "install.dat:2: error: bad command at string \"multi...\"\n", 1},
        {"lexer: symbol", "show \"a\"\n  show ;", "install.dat:2: error: unrecognized symbol at \";\"\n", 1},
        {"lexer: literal never closed", "show \"a\"\nshow \"abc\n\n", "install.dat:2: error: string too long at string \"abc...\"\n",
         1},
        // Closed by the next line's opening quote: the error shows after it.
        {"a literal left open", "title \"T\"\nshow \"abc\nshow \"line\"\n",
         "install.dat:2: error: bad command at \"line\" (the string opened on line 2 ends on line 3: a closing "
         "quote may be missing)\n",
         1},
        {"missing endif names the if", "title \"t\"\nif (x)\nshow x\n", "install.dat:2: error: missing endif at \"if\"\n", 1},
        {"a second else", "if (x) else else endif", "install.dat:1: error: missing endif at \"else\"\n", 1},
        {"unterminated menu names the menu", "newscreen\nmenu \"m\"\ndir v \"p\" \"h\"\n",
         "install.dat:2: error: unterminated menu at \"menu\"\n", 1},
        {"endif without if", "show \"a\"\nendif", "install.dat:2: error: unexpected token at \"endif\"\n", 1},
        {"cut off by the end", "show \"a\"\nshow\n", "install.dat:3: error: syntax error at end of file\n", 1},
        {"stop", "stop", "install.dat:1: error: bad command at \"stop\"\n", 1},
    };
    // A fresh TempDir for each case, so no file written for one script can be seen by the next.
    for (const CheckCase &c : cases) {
        TempDir dir;
        RunResult r = check(dir, c.script);
        EXPECT_EQ(r.out, c.out) << c.what;
        // Standard error stays empty even on errors, since every report goes to standard output.
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
    }
}

// Once the front end accepts: what a run would only meet when it got there.
TEST(Check, ProblemsARunMeetsLater) {
    // "fifty" holds exactly 50 files, at the limit, and "many" holds 51, one over it. "empty"
    // holds only a hidden file, and the missing-sources case expects "A:\empty\*.*" to match
    // nothing, so the hidden file does not count as a match.
    const std::vector<std::pair<std::string, int>> files = {
        {"readme.txt", 1}, {"fifty/f*.txt", 50}, {"many/f*.txt", 51}, {"empty/.hidden", 1}};
    const CheckCase cases[] = {
        {"clean", "title \"T\" newscreen show \"%fromdisk% %todisk% %origdir% %PATH%\"\n"
                  "set x = \"1\" show x askdisk d \"Drive?\" getwords \"A:\\readme.txt\" w1 w2 show \"%d% %w1% %w2%\"\n"
                  "copy \"%fromdisk%:\\fifty\\*.txt\" \"c:\\x\" copy \"a:\\readme.txt\" \"c:\\x\"\n"
                  "copy \"%fromdisk%:\\fifty\" \"c:\\x\" delete \"%fromdisk%:\\fifty\\*.*\"\n"
                  "display \"c:\\not-the-distribution.txt\" display \"%x%:\\unknown.txt\" copy \"many\\*.*\" \"c:\\x\"",
         "", 0},
        {"reference never closed", "show \"ok %x%\nthen %broken\" set x = \"1\"",
         "install.dat:2: error: bad variable reference\n", 1},
        {"a percent sign that begins no reference", "show \"100% sure, 50%\"", "", 0},
        {"a closing % missing", "set product = \"p\" set version = \"1\"\nshow \"%product %version%\"",
         "install.dat:2: error: bad variable reference \"%product %\": a closing % is missing\n", 1},
        {"missing sources", "display \"%fromdisk%:\\nope.txt\"\nneeddisk \"A:\\disk.id\" \"X\" \"Disk 1\"\n"
                            "getwords \"a:\\none\" p q\ncopy \"%fromdisk%:\\gone.txt\" \"c:\\x\"\n"
                            "copy \"%fromdisk%:\\*.exe\" \"c:\\x\" copy \"%fromdisk%:\\empty\" \"c:\\x\"",
         "install.dat:1: error: \"A:\\nope.txt\" does not exist\n"
         "install.dat:2: error: \"A:\\disk.id\" does not exist\n"
         "install.dat:3: error: \"a:\\none\" does not exist\n"
         "install.dat:4: error: \"A:\\gone.txt\" does not exist\n"
         "install.dat:5: error: \"A:\\*.exe\" matches no file\n"
         "install.dat:5: error: \"A:\\empty\\*.*\" matches no file\n",
         1},
        {"a line end in a path stays in its line", "display \"A:\\a\nb.txt\"",
         "install.dat:1: error: \"A:\\a\\nb.txt\" does not exist\n", 1},
        {"more than 50 files", "copy \"%fromdisk%:\\many\\*.*\" \"c:\\x\"\ncopy \"a:\\many\" \"c:\\x\"\n"
                               "delete \"A:\\many\\f*.txt\"",
         "install.dat:1: error: \"A:\\many\\*.*\" matches more than 50 files\n"
         "install.dat:2: error: \"a:\\many\\*.*\" matches more than 50 files\n"
         "install.dat:3: error: \"A:\\many\\f*.txt\" matches more than 50 files\n",
         1},
        {"variables never set", "show unset_one\nset a = \"%unset_two%\" || unset_one\nshow a",
         "install.dat:1: warning: variable \"unset_one\" is never set\n"
         "install.dat:2: warning: variable \"unset_two\" is never set\n",
         0},
        {"built-ins of the run and host paths", "exec \"true\" \"\" set p = \"c:\\app\"\n"
                                                "show \"%exitcode% %lineends% %p:host%\"\nshow \"%q:host%\"",
         "install.dat:3: warning: variable \"q\" is never set: %q:host% is empty\n", 0},
        {"names the language already gave", "set lineends = \"Unix\"\nset exitcode = \"mine\", lineends = \"LF\"\n"
                                            "set n = \"\" set n = \"Q:\\x\"\nshow \"%n:host%\"\n"
                                            "set m = \"C:\\app\" set m = \"x\"\nshow \"%m:host%\"\n"
                                            "askdisk k \"?\" set k = \"x\"\nshow \"%k:host%\"",
         "install.dat:1: warning: lineends \"Unix\" is neither CRLF nor LF: write ends lines with CR LF\n"
         "install.dat:2: warning: exitcode is the last exec's exit status: the next exec replaces what the script "
         "sets in it\n"
         "install.dat:4: warning: %n:host% is empty: variable \"n\" holds no path on a mapped drive\n",
         0},
        {"a menu prompt wider than its 24 cells", "menu \"M\"\ndir d \"R\xc3\xa9pertoire de destination\" \"h\"\n"
                                                 "yesno y \"Prompt of 24 cells, fine\" \"h\"\n"
                                                 "dir e \"%d% is not measured, however long\" \"h\"\nendmenu\n"
                                                 "dir f \"Outside a menu the field follows the prompt\"",
         "install.dat:2: note: the script's text is UTF-8, as its bytes decide\n"
         "install.dat:2: warning: the prompt of menu item \"d\" is 25 cells wide and runs into its field: a menu "
         "has 24 cells for it\n",
         0},
        // Comments count for the script's encoding, but only literals are
        // looked at; a script all in one encoding is never warned of.
        {"UTF-8 alone", "# \xe2\x80\x94\nshow \"Caf\xc3\xa9\"\nshow \"\xe4\xb8\xad\"",
         "install.dat:2: note: the script's text is UTF-8, as its bytes decide\n", 0},
        {"code page 437 alone", "show \"Caf\x82\"\nshow \"\xc9\xcd\xbb\"",
         "install.dat:1: note: the script's text is code page 437, as its bytes decide\n", 0},
        {"UTF-8 and code page 437 mixed", "show \"plain\"\nshow \"\xc9\xcd\xbb\"\nshow \"Caf\xc3\xa9\"\nshow \"\x82\"",
         "install.dat:2: note: the script's text is code page 437, as its bytes decide\n"
         "install.dat:2: warning: text that is not UTF-8, while line 3 holds UTF-8: the whole script is shown "
         "in code page 437\n",
         0},
        // Box drawing that is also UTF-8: the bytes cannot tell, a comment
        // on the first two lines can.
        {"only pairs that are code page 437 line drawing too",
         "show \"\xda\xbf\"\nshow \"plain\"\nshow \"\xc9\xbb \xc3\xb4\"\nshow \"f\xc3\xbcr\"",
         "install.dat:1: note: the script's text is UTF-8, as its bytes decide\n"
         "install.dat:1: warning: the text's only UTF-8 (lines 1, 3, 4) is pairs that are also code page 437 line "
         "drawing: it is shown as UTF-8; a line \"# encoding: cp437\" or \"# encoding: utf-8\" at the top says "
         "which\n",
         0},
        {"such pairs beside other UTF-8", "show \"\xda\xbf\"\nshow \"Caf\xc3\xa9\"",
         "install.dat:1: note: the script's text is UTF-8, as its bytes decide\n", 0},
        {"code page 437 declared", "# Setup\n  #  ENCODING : CP437 \nshow \"\xda\xbf\"",
         "install.dat:2: note: the script's text is code page 437, as this line declares\n", 0},
        {"UTF-8 declared", "# encoding: utf-8\nshow \"f\xc3\xbcr\"",
         "install.dat:1: note: the script's text is UTF-8, as this line declares\n", 0},
        {"UTF-8 declared in ASCII alone", "# encoding: UTF-8\nshow \"plain\"",
         "install.dat:1: note: the script's text is UTF-8, as this line declares\n", 0},
        {"UTF-8 declared, and not", "# encoding: utf8\nshow \"\xc9\xcd\xbb\"",
         "install.dat:2: warning: text that is not UTF-8, while line 1 declares UTF-8: the whole script is shown "
         "in code page 437\n",
         0},
        {"an unknown name", "# encoding: latin1\nshow \"\xda\xbf\"",
         "install.dat:1: warning: unknown encoding \"latin1\": cp437 or utf-8; the script's bytes decide\n"
         "install.dat:2: note: the script's text is UTF-8, as its bytes decide\n"
         "install.dat:2: warning: the text's only UTF-8 (line 2) is pairs that are also code page 437 line "
         "drawing: it is shown as UTF-8; a line \"# encoding: cp437\" or \"# encoding: utf-8\" at the top says "
         "which\n",
         0},
        {"a declaration below the second line is a comment", "\n\n# encoding: cp437\nshow \"\xda\xbf\"",
         "install.dat:4: note: the script's text is UTF-8, as its bytes decide\n"
         "install.dat:4: warning: the text's only UTF-8 (line 4) is pairs that are also code page 437 line "
         "drawing: it is shown as UTF-8; a line \"# encoding: cp437\" or \"# encoding: utf-8\" at the top says "
         "which\n",
         0},
    };
    for (const CheckCase &c : cases) {
        TempDir dir;
        // Every case gets the same distribution files, so a case's script alone decides what is
        // reported.
        RunResult r = check(dir, c.script, files);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
    }
}

// Items from row 5 on (a two-line heading), one a line from line 5: the
// 17th needs all 25 rows, the 18th would pass them. A run on 25 rows agrees.
TEST(Check, MenuFitAgreesWithARun) {
    // items is the number of yesno lines in the menu; report is the whole expected --check output
    // for that count.
    struct Fit {
        int items;
        const char *report;
    };
    for (Fit f : {Fit{16, ""}, Fit{17, "install.dat:21: warning: menu needs a terminal of 25 rows\n"},
                  Fit{18, "install.dat:21: warning: menu needs a terminal of 25 rows\n"
                          "install.dat:22: error: menu does not fit on the screen\n"}}) {
        // The menu's literal spans two lines, so the heading takes two rows and the first item's
        // line is 5.
        std::string script = "title \"Setup\"\nnewscreen\nmenu \"Choose\nthese\"\n";
        for (int i = 0; i < f.items; ++i)
            script += "yesno v" + std::to_string(i) + " \"p\" \"h\"\n";
        script += "endmenu\n";
        TempDir dir;
        RunResult checked = check(dir, script);
        EXPECT_EQ(checked.out, f.report) << f.items;
        // The checker's verdict is compared with a real run: 16 and 17 items fit, 18 do not.
        bool fits = f.items < 18;
        TempDir run_dir;
        // When the menu fits, the run is expected to end by using up its keys. When it does not
        // fit, the run stops with the error instead.
        RunResult run = run_script_text(run_dir, script);
        EXPECT_EQ(run.keys_exhausted, fits) << f.items;
        // A run reports on standard error in its own form: CR LF around the message, and the file
        // and line separated by a space rather than a colon.
        EXPECT_EQ(run.err, fits ? "" : "\r\ninstall.dat 22: menu does not fit on the screen\r\n") << f.items;
    }
}

// --check --answers FILE: the answers file against the prompts of the
// script, after the script's own problems.
TEST(Check, AnswersAgainstTheScriptsPrompts) {
    const std::string script = "set b = c\n"  // read but never set: the script's own warning
                               "newscreen askdisk target \"Drive?\"\n"
                               "menu \"m\"\ndir progdir \"Program\" \"h\"\nyesno manuals \"Manuals\" \"h\"\nendmenu\n"
                               "dir single \"A prompt of thirty characters:\"\n";
    struct AnswersCase {
        const char *answers;
        std::string out;  // after the script's warning
    };
    // progdir is a menu field, 53 columns wide by the expected message, so 54 characters is one
    // too many.
    const std::string too_long = "progdir=" + std::string(54, 'x') + "\n";
    // The first case is accepted whole: a lower-case drive letter passes, and single= with an
    // empty value passes the typing test, since an empty string has no character to refuse.
    const AnswersCase cases[] = {
        {"# fine\ntarget=d\nprogdir=C:\\APP\nmanuals=No\nsingle=\n", ""},
        {"progdri=C:\\APP\nmanual=Yes\nTARGET=C\nzzzzzzzz=1\n",
         "answers.txt:1: error: \"progdri\" is not set by any prompt of the script; did you mean \"progdir\"?\n"
         "answers.txt:2: error: \"manual\" is not set by any prompt of the script; did you mean \"manuals\"?\n"
         "answers.txt:3: error: \"TARGET\" is not set by any prompt of the script; did you mean \"target\"?\n"
         "answers.txt:4: error: \"zzzzzzzz\" is not set by any prompt of the script; did you mean \"target\"?\n"},
        {"manuals=yes\ntarget=CD\n\nnot an answer\ntarget=1\n",
         "answers.txt:1: error: Answer manuals=yes refused: yesno takes Yes or No\n"
         "answers.txt:2: error: Answer target=CD refused: askdisk takes a drive letter A-Z\n"
         "answers.txt:4: error: not a name=value line\n"
         "answers.txt:5: error: Answer target=1 refused: askdisk takes a drive letter A-Z\n"},
        {"single=C:\\My Dir\n",
         "answers.txt:1: error: Answer single=C:\\My Dir refused: dir takes at most 50 characters, printable and not "
         "blank\n"},
        {too_long.c_str(), "answers.txt:1: error: Answer progdir=" + std::string(54, 'x') +
                               " refused: dir takes at most 53 characters, printable and not blank\n"},
        {nullptr, "answers.txt: error: can't open\n"},
    };
    for (const AnswersCase &c : cases) {
        SCOPED_TRACE(c.out);
        TempDir dir;
        // A null answers entry writes no file, which is how the case for an unopenable file is
        // made.
        if (c.answers)
            dir.write("dist/answers.txt", c.answers);
        dir.write("dist/install.dat", script);
        DriveMap map({{'C', dir.host("target")}}, dir.host("dist"));
        MemoryConsole con;
        RunResult r = run_installer({"--check", "--answers", "answers.txt", "install.dat"}, con);
        EXPECT_EQ(r.out, "install.dat:1: warning: variable \"c\" is never set\n" + c.out);
        // The script's warning alone leaves status 0; any answers problem is an error and makes it
        // 1.
        EXPECT_EQ(r.exit_code, c.out.empty() ? 0 : 1);
        EXPECT_EQ(r.err, "");
    }
}

namespace {

// The lowercase hex SHA-256 of the bytes, the form of the digest column in a sha256sum line.
std::string sum_of(const std::string &bytes) {
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    return sha256_hex(sha.finish());
}

}  // namespace

// With a SHA256SUMS beside the script: every file it lists is checked as
// sha256sum -c would, its lines that cannot be read are named, and literal
// sources it does not list are errors.
TEST(Check, TheDistributionsManifest) {
    const std::string script =
        "copy \"%fromdisk%:\\bin\\*.*\" \"c:\\app\"\n"
        "display \"a:\\README\" getwords \"a:\\ver\" v w\n"
        "needdisk \"a:\\my disk.id\" \"x\" \"Disk 1\"\n";
    const std::string tool = "tool", lib = "lib", readme = "read me", ver = "2.3", id = "id";
    // The manifest mixes both sha256sum forms: two spaces before a name, and a space plus "*"
    // before "./bin/lib". The expected outputs accept both, and "./bin/lib" counts as the same
    // file as bin/lib.
    const std::string all = sum_of(tool) + "  bin/tool\n" + sum_of(lib) + " *./bin/lib\n" + sum_of(readme) +
                            "  README\n" + sum_of(ver) + "  ver\n" + sum_of(id) + "  my disk.id\n";
    struct ManifestCase {
        const char *what;
        std::string sums;  // "" for no manifest
        // Each pair is written after the good files, replacing them, so the manifest's sums no
        // longer match.
        std::vector<std::pair<std::string, std::string>> changed;  // files written over the good ones
        std::string out;
        int exit_code;
    };
    // In the damaged case, the manifest's sixth line lists the directory bin, which is reported as
    // unreadable rather than damaged. Emptying ver is enough to make its sum wrong.
    const ManifestCase cases[] = {
        {"no manifest", "", {}, "", 0},
        {"a good distribution", all, {}, "", 0},
        {"damaged and unreadable files, by the manifest's lines", all + sum_of(tool) + "  bin\n",
         {{"dist/bin/lib", "lib!"}, {"dist/ver", ""}},
         "SHA256SUMS:2: error: \"bin/lib\" is damaged\n"
         "SHA256SUMS:4: error: \"ver\" is damaged\n"
         "SHA256SUMS:6: error: \"bin\" can't be read\n",
         1},
        {"lines that cannot be read, and the rest still checked",
         sum_of(tool) + "  bin/tool\nnot a line\n" + sum_of(lib) + "  bin/lib\n" + sum_of(tool) + " bin/x\n" +
             sum_of(tool) + "  gone\n" + sum_of(readme) + "  README\n" + sum_of(ver) + "  ver\n" + sum_of(id) +
             "  my disk.id\n",
         {},
         "SHA256SUMS:2: error: not a sha256sum line\n"
         "SHA256SUMS:4: error: not a sha256sum line\n"
         "SHA256SUMS:5: error: \"gone\" does not exist\n",
         1},
        // A run is certain to stop at each of them.
        {"sources not listed are errors",
         sum_of(tool) + "  bin/tool\n" + sum_of(ver) + "  ver\n",
         {},
         "install.dat:1: error: \"A:\\bin\\lib\" is not in SHA256SUMS\n"
         "install.dat:2: error: \"a:\\README\" is not in SHA256SUMS\n"
         "install.dat:3: error: \"a:\\my disk.id\" is not in SHA256SUMS\n",
         1},
    };
    for (const ManifestCase &c : cases) {
        TempDir dir;
        dir.write("dist/bin/tool", tool);
        dir.write("dist/bin/lib", lib);
        dir.write("dist/README", readme);
        dir.write("dist/ver", ver);
        dir.write("dist/my disk.id", id);
        // An empty sums string means no SHA256SUMS is written at all, which the first case expects
        // to report nothing.
        if (!c.sums.empty())
            dir.write("dist/SHA256SUMS", c.sums);
        for (const auto &[path, bytes] : c.changed)
            dir.write(path, bytes);
        RunResult r = check(dir, script);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
    }
}
