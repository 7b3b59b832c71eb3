// Unattended runs from an answers file and recorded answers, as whole
// scripts on the in-memory console, full-screen and through the plain
// front (the stream written without a terminal). The key queue stays
// empty, and so does standard input: a run that waited for a key or a
// line would stop with the keys used up or at the end of the input.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/screen.h"
#include "support/harness.h"

namespace {

// Runs script from dir with args before the script's name; keys are queued.
RunResult run_with(const TempDir &dir, const std::string &script, const std::vector<std::string> &args,
                   const std::vector<int> &keys = {}) {
    dir.write("install.dat", script);
    DriveMap map({{'C', dir.path}}, dir.path);
    MemoryConsole &con = script_console();
    con = MemoryConsole{};
    con.keys.assign(keys.begin(), keys.end());
    std::vector<std::string> argv = args;
    argv.push_back("install.dat");
    return run_installer(argv, con);
}

RunResult run_answers(const TempDir &dir, const std::string &script, const std::string &answers, bool plain = false) {
    dir.write("answers.txt", answers);
    if (plain)
        return run_with_input(dir, script, {"--plain", "--answers", "answers.txt"}, "");
    return run_with(dir, script, {"--answers", "answers.txt"});
}

// Every kind of prompt and wait: a drive, a menu, single fields, a key, a
// paged file, raw output and a disk check.
const std::string PROMPTS = R"(set home = "C:\DEF", docs = "No", drive = "D", pick = "D"
newscreen
askdisk drive "Drive?"
askdisk pick "Other drive?"
menu "Choose"
dir home "Home" "help"
badinput (home == "") "Type a directory."
set mirror = home
dir mirror "Mirror" "help"
yesno docs "Docs" "help"
endmenu
dir single "Single"
yesno alone "Alone?"
getkey "key"
display "long.txt"
lowkey "raw"
needdisk "id.txt" "DISK 1" "Disk 1"
show "done"
)";

}  // namespace

TEST(Unattended, AnswersFillThePromptsAndOtherPromptsKeepTheirValues) {
    // The plain stream: every text, and every question with the answer the
    // file gives (none where the prompt keeps its value); nothing waits.
    std::string stream = "\n"
                         "\nDrive? (D): e\n"
                         "\nOther drive? (D):\n"
                         "\nChoose\n"
                         "\n1. Home: C:\\DEF\n   help\n2. Mirror: C:\\DEF\n   help\n3. Docs: No\n   help\n"
                         "Home (C:\\DEF): C:\\APP=1\n"
                         "Mirror (C:\\APP=1):\n"
                         "Docs [yes/no] (No):\n"
                         "Single:\n"
                         "Alone? [yes/no] (No): Yes\n"
                         "\nkey\n"
                         "\n***** Contents of file long.txt ******\n\n";
    for (int i = 1; i <= 40; ++i)
        stream += "line " + std::to_string(i) + "\n";
    // The file's last line is the empty one after its last line end.
    stream += "\nraw\n\ndone\n";
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain" : "full-screen");
        TempDir dir;
        std::string long_text;
        for (int i = 1; i <= 40; ++i)
            long_text += "line " + std::to_string(i) + "\n";
        dir.write("long.txt", long_text);
        dir.write("id.txt", "DISK 1 of 2");
        // CR LF lines, a comment, a blank line, a value holding '=' and an
        // answer for a variable that no prompt asks: none of them is an error.
        RunResult r = run_answers(dir, PROMPTS,
                                  "# answers\r\ndrive=e\r\n\r\nhome=C:\\APP=1\r\nalone=Yes\r\nnever=asked\r\n",
                                  plain);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(r.keys_exhausted);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(var_or_unset("drive"), "E");  // a letter as the field takes it
        EXPECT_EQ(var_or_unset("pick"), "D");
        EXPECT_EQ(var_or_unset("home"), "C:\\APP=1");
        // The statements after an item ran on its answer, as after typing.
        EXPECT_EQ(var_or_unset("mirror"), "C:\\APP=1");
        EXPECT_EQ(var_or_unset("docs"), "No");
        EXPECT_EQ(var_or_unset("single"), "<unset>");
        EXPECT_EQ(var_or_unset("alone"), "Yes");
        EXPECT_EQ(screen_row(screen.output_row - 1), "done");
        EXPECT_EQ(r.out, BANNER + (plain ? stream : ""));
    }
}

TEST(Unattended, WhatNobodyCanAnswerEndsTheRun) {
    struct Case {
        const char *script;
        const char *answers;  // null: no answers file at all
        const char *err;
    };
    const std::string too_long(54, 'x');
    const std::string menu_dir = "menu \"m\" dir p \"Path\" \"h\" endmenu";
    const std::string too_long_answer = "p=" + too_long;
    const Case cases[] = {
        {"newscreen askdisk d \"Drive?\"", "d=CD", "Answer d=CD refused: askdisk takes a drive letter A-Z"},
        {"newscreen askdisk d \"Drive?\"", "d=1", "Answer d=1 refused: askdisk takes a drive letter A-Z"},
        {"newscreen yesno y \"Go?\"", "y=yes", "Answer y=yes refused: yesno takes Yes or No"},
        {"newscreen dir p \"Path\"", "p=C:\\My Dir",
         "Answer p=C:\\My Dir refused: dir takes at most 76 characters, printable and not blank"},
        {"newscreen dir p \"Path\"", "p=C:\\\x82t\xe9",
         "Answer p=C:\\\x82t\xe9 refused: dir takes at most 76 characters, printable and not blank"},
        {menu_dir.c_str(), too_long_answer.c_str(), nullptr},
        {"newscreen menu \"m\" dir p \"Path\" \"h\" badinput (p == \"\") \"Please type a path.\"\n"
         "yesno y \"Y\" \"h\" endmenu",
         "p=", "Please type a path."},
        // An answer that could never be expanded: refused, not a script error.
        {"newscreen dir p \"Path\"", "p=%x", "Answer p=%x refused: a % in a value must start a %name% reference"},
        {"newscreen menu \"m\" dir p \"Path\" \"h\" dir q \"Q\" \"h\" endmenu", "p=a\nq=%p%%q%",
         "Answer q=%p%%q% refused: a %name% reference here leads back to itself"},
        {"newscreen needdisk \"id.txt\" \"DISK 2\" \"Disk 2\"", "", "Please insert the disk labeled Disk 2"},
        {"newscreen needdisk \"none.txt\" \"DISK 2\" \"Disk 2\"", "", "Please insert the disk labeled Disk 2"},
        {"newscreen error \"Broken.\"", "", ""},  // on the screen, as always
        {"newscreen show \"x\"", "p=1\nnot an answer\n", "answers.txt:2: not a name=value line"},
        {"newscreen show \"x\"", "=1\n", "answers.txt:1: not a name=value line"},
        {"newscreen show \"x\"", "# spaced\np = C:\\APP\n", "answers.txt:2: not a name=value line"},
        {"newscreen show \"x\"", nullptr, "answers.txt: can't open"},
    };
    // The same on the screen and in the plain stream.
    for (bool plain : {false, true})
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        SCOPED_TRACE(plain ? "plain" : "full-screen");
        TempDir dir;
        dir.write("id.txt", "DISK 1");
        RunResult r;
        if (c.answers)
            r = run_answers(dir, c.script, c.answers, plain);
        else if (plain)
            r = run_with_input(dir, c.script, {"--plain", "--answers", "answers.txt"}, "");
        else
            r = run_with(dir, c.script, {"--answers", "answers.txt"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_FALSE(r.keys_exhausted);
        std::string err = c.err ? c.err
                                : "Answer p=" + too_long +
                                      " refused: dir takes at most 53 characters, printable and not blank";
        EXPECT_EQ(r.err, err.empty() ? "" : "\r\n" + err + "\r\n");
    }
}

TEST(Unattended, AnswersFileErrorsComeBeforeAnythingRuns) {
    TempDir dir;
    RunResult r = run_answers(dir, "write \"made.txt\" \"x\"", "# ok\nbroken\n", true);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(dir.exists("made.txt"));
    EXPECT_EQ(r.out, BANNER);
}

// A recorded run, however it ends, leaves the answers that replay it.
TEST(Record, EveryPromptedVariableWithItsValueHoweverTheRunEnds) {
    const std::string script = R"(set home = "C:\DEF", note = "two
lines"
newscreen
askdisk drive "Drive?"
menu "Choose"
dir home "Home" "help"
yesno docs "Docs" "help"
endmenu
dir note "Note"
askdisk unset "Nothing typed"
)";
    // Typed: e Enter; X over the C of C:\DEF, Enter; Space (Yes), Enter;
    // Enter on the note; Enter on an empty drive field.
    const std::vector<int> answers = {'e', ENTER, 'X', ENTER, ' ', ENTER, ENTER, ENTER};
    const std::string recorded = "# Answers recorded by install; replay with --answers\n"
                                 "drive=E\nhome=X:\\DEF\ndocs=Yes\n";
    struct Ending {
        const char *last_statement;
        std::vector<int> keys;
        int exit_code;
    };
    const Ending endings[] = {
        {"show \"end\"", {}, 0},
        {"getkey \"k\"", {CTRL_C}, 0},
        {"getkey \"k\"", {ESC}, 0},  // Esc on the first screen
        {"error \"Broken.\"", {ENTER}, 1},
    };
    for (const Ending &e : endings) {
        SCOPED_TRACE(e.last_statement);
        TempDir dir;
        dir.write("answers.rec", "old contents\n");
        std::vector<int> keys = answers;
        keys.insert(keys.end(), e.keys.begin(), e.keys.end());
        RunResult r = run_with(dir, script + e.last_statement, {"--record=answers.rec"}, keys);
        EXPECT_EQ(r.exit_code, e.exit_code);
        EXPECT_FALSE(r.keys_exhausted);
        EXPECT_EQ(dir.read("answers.rec"), recorded);
        // Replaced in one rename: no temporary file stays behind.
        int files = 0;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path)) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 2);  // install.dat and answers.rec
    }

    // A run that ends before its script runs leaves the file alone.
    for (const std::string &broken : {std::string("show ;"), std::string("newscreen") + " " + script}) {
        TempDir dir;
        dir.write("answers.rec", "old contents\n");
        dir.write("bad.txt", "not an answer\n");
        std::vector<std::string> args = {"--record=answers.rec"};
        if (broken != "show ;")
            args = {"--answers", "bad.txt", "--record", "answers.rec"};
        RunResult r = run_with(dir, broken, args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(dir.read("answers.rec"), "old contents\n");
    }

    // The recorded answers replay the same values unattended.
    TempDir dir;
    dir.write("answers.rec", recorded);
    RunResult r = run_with(dir, script + "show \"end\"", {"--answers", "answers.rec"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(var_or_unset("drive"), "E");
    EXPECT_EQ(var_or_unset("home"), "X:\\DEF");
    EXPECT_EQ(var_or_unset("docs"), "Yes");
    EXPECT_EQ(var_or_unset("note"), "two\nlines");
}
