// The prompts outside the menus, run as whole scripts with scripted keys:
// getkey, lowkey, askdisk, display and needdisk.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "console/key_codes.h"
#include "console/screen.h"
#include "statements/prompts.h"
#include "support/harness.h"

namespace {

// Each of the four keys (Enter, a letter, F1 and Space) must end getkey, and the script must run
// on to show. The prompt stays on row 1 and "next" appears on row 3, one row below a blank one.
TEST(Getkey, ShowsTheTextAndTakesAnyKey) {
    for (int key : {ENTER, int{'x'}, int{KEY_F1}, int{' '}}) {
        SCOPED_TRACE(key);
        TempDir dir;
        RunResult r = run_script_text(dir, "newscreen getkey \"Press a key\" show \"next\"", {key});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_FALSE(r.keys_exhausted);
        EXPECT_EQ(screen_row(1), "Press a key");
        EXPECT_EQ(screen_row(3), "next");
    }
}

// With no scripted keys the run stops inside getkey. Column 11 is the length of "Press a key", so
// the cursor waits just after the text.
TEST(Getkey, WaitsWithTheCursorAfterTheText) {
    TempDir dir;
    RunResult r = run_script_text(dir, "newscreen getkey \"Press a key\"");
    EXPECT_TRUE(r.keys_exhausted);
    EXPECT_EQ(screen.cursor_row, 1);
    EXPECT_EQ(screen.cursor_column, 11);
}

TEST(Lowkey, WritesItsBytesUntouchedAndLeavesTheScreenModelAlone) {
    TempDir dir;
    // The prompt bytes hold escape sequences, a line feed and a %x% reference. The single key 'k'
    // answers the prompt.
    RunResult r = run_script_text(dir, "newscreen show \"a\" lowkey \"\x1b[1mbold\x1b[0m\nnext%x%\" show \"b\"", {'k'});
    MemoryConsole *con = &script_console();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.keys_exhausted);
    // The console receives the escape bytes and the line feed as written, and %x% adds nothing to
    // them.
    EXPECT_EQ(con->raw_output, "\x1b[1mbold\x1b[0m\nnext");
    EXPECT_EQ(r.out.find("bold"), std::string::npos);  // not also through stdout
    EXPECT_EQ(screen_row(1), "a");
    EXPECT_EQ(screen_row(2), "");
    // Row 2 stays blank and "b" lands on row 3, the same as if lowkey had written nothing to the
    // screen model.
    EXPECT_EQ(screen_row(3), "b");  // where it would have been without lowkey
}

// Each key prompt is checked on a second screen to see that Esc returns to the first screen.
TEST(Prompts, EscGoesBackFromTheKeyPrompts) {
    const char *prompts[] = {"getkey \"two\"", "lowkey \"two\"", "askdisk d \"two\""};
    for (const char *prompt : prompts) {
        SCOPED_TRACE(prompt);
        TempDir dir;
        // Every newscreen appends a mark to path, so the path value records which screens ran and
        // in what order.
        RunResult r = run_script_text(dir,
                                      std::string("newscreen set path = \"%path%,1\" getkey \"one\"\n"
                                                  "newscreen set path = \"%path%,2\" ") +
                                          prompt + " show \"end\"",
                                      {ENTER, ESC});
        EXPECT_TRUE(r.keys_exhausted);  // waiting at "one" again
        // Worked trace: the first screen adds ",1" and Enter passes getkey. The second screen adds
        // ",2" and Esc goes back. The first screen runs again and adds ",1", giving ",1,2,1".
        EXPECT_EQ(var_or_unset("path"), ",1,2,1");
        EXPECT_EQ(screen_row(1), "one");
    }
}

// One stop scenario: a trace label, a script, and the keys fed to it in order.
struct StopCase {
    const char *name;
    const char *script;
    std::vector<int> keys;
};

// Runs each script with its keys (long.txt at hand for display) and checks
// that the installer stopped: exit code 0 and the screen cleared.
void expect_stops(std::span<const StopCase> cases) {
    for (const StopCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Forty lines are more than display shows before its first pause (17 lines on 25 rows), so
        // the display scripts reach the pause prompt.
        dir.write("long.txt", numbered_lines(40));
        RunResult r = run_script_text(dir, c.script, c.keys);
        EXPECT_EQ(r.exit_code, 0);
        // The keys not running out shows that the last key, Esc or Ctrl-C, ended the run rather
        // than the run stalling at a prompt.
        EXPECT_FALSE(r.keys_exhausted);
        // A blank screen is the mark of the installer's exit path.
        EXPECT_TRUE(screen_is_blank());
    }
}

// Here Enter passes the first screen's getkey. Esc at the second screen's display or needdisk then
// ends the run instead of going back.
TEST(Prompts, EscAtDisplayAndNeeddiskEndsTheInstaller) {
    // Even on a second screen: these prompts stop, they do not go back.
    const StopCase cases[] = {
        {"display pause", "newscreen getkey \"one\" newscreen display \"long.txt\" show \"never\"", {ENTER, ESC}},
        {"needdisk", "newscreen getkey \"one\" newscreen needdisk \"missing.id\" \"X\" \"Disk 2\"", {ENTER, 'x', ESC}},
    };
    expect_stops(cases);
}

// askdisk gets a letter first, so Ctrl-C arrives while the field holds a value.
TEST(Prompts, CtrlCEndsTheInstallerAtEveryPrompt) {
    const StopCase cases[] = {
        {"getkey", "newscreen getkey \"x\"", {CTRL_C}},
        {"lowkey", "newscreen lowkey \"x\"", {CTRL_C}},
        {"askdisk", "newscreen askdisk d \"x\"", {'e', CTRL_C}},
        {"display pause", "newscreen display \"long.txt\"", {CTRL_C}},
        {"needdisk", "newscreen needdisk \"missing.id\" \"X\" \"Disk 2\"", {CTRL_C}},
        {"error", "newscreen error \"x\"", {CTRL_C}},
    };
    expect_stops(cases);
}

// Each case sets up a state, runs askdisk with its keys, and checks the variable, the field cell,
// the status line and the cursor.
TEST(Askdisk, FieldStatusLineAndVariable) {
    struct Case {
        const char *name;
        const char *prelude;
        const char *variable;
        std::vector<int> keys;
        // Only Enter finishes askdisk in these cases. Without Enter the keys run out while it
        // still waits.
        bool ends;            // false: still waiting when the keys run out
        const char *value;    // the variable afterwards
        // A value of 0 means the field cell holds no character.
        unsigned char field;  // what the field shows
    } cases[] = {
        {"unset: blank field, Enter leaves it unset", "", "d", {ENTER}, true, "<unset>", 0},
        {"a lower-case value shows as it is", "set d = \"c:\"", "d", {}, false, "c:", 'c'},
        {"a letter sets the variable at once", "set d = \"c\"", "d", {'d'}, false, "D", 'D'},
        {"Enter keeps the last letter", "", "d", {'d', 'x', ENTER}, true, "X", 'X'},
        {"digits, Space and other keys are ignored", "", "d", {'5', ' ', KEY_F1, KEY_LEFT, 0xE9, ENTER}, true,
         "<unset>", 0},
        {"the environment gives the first value", "", "ASKDISK_ENV", {}, false, "<unset>", 'E'},
    };
    // Set once for every case, but only the last case asks for this variable.
    ScopedEnv env("ASKDISK_ENV", "Env");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunResult r = run_script_text(
            dir, std::string(c.prelude) + " newscreen askdisk " + c.variable + " \"Drive:\"", c.keys);
        // keys_exhausted is true exactly when the case never reached an Enter.
        EXPECT_EQ(r.keys_exhausted, !c.ends);
        if (c.ends) {
            EXPECT_EQ(r.exit_code, 0);
        }
        EXPECT_EQ(var_or_unset(c.variable), c.value);
        // "Drive:" fills columns 0 to 5, column 6 is the blank and the field is column 7. Example:
        // 'd' then 'x' then Enter shows 'X' there and leaves d as "X".
        EXPECT_EQ(row_text(1).substr(0, 7), "Drive: ");
        EXPECT_EQ(cell_at(1, 7).ch, c.field);
        EXPECT_EQ(cell_at(1, 7).attr, attribute(ATTR_FIELD));
        EXPECT_EQ(cell_at(1, 6).ch, ' ');  // one blank between prompt and field
        // The help line sits on row 24, the last row of the default 25-row screen, in the status
        // attribute.
        EXPECT_EQ(screen_row(24), HELP_PLAIN);
        EXPECT_EQ(cell_at(24, 1).attr, attribute(ATTR_STATUS));
        EXPECT_EQ(screen.cursor_row, 1);
        EXPECT_EQ(screen.cursor_column, 7);
    }
}

// With a title shown, the two prompt lines land on rows 2 and 3. The field goes on the last line.
TEST(Askdisk, FieldFollowsTheLastLineOfATwoLinePrompt) {
    TempDir dir;
    RunResult r = run_script_text(dir, "title \"T\" newscreen askdisk d \"Install the demo\non drive\"", {'e'});
    EXPECT_TRUE(r.keys_exhausted);
    EXPECT_EQ(screen_row(2), "Install the demo");
    EXPECT_EQ(screen_row(3), "on drive E");
    EXPECT_EQ(screen.cursor_row, 3);
    // "on drive" takes columns 0 to 7, the blank is column 8, and the field with the typed 'e'
    // shown as 'E' is at column 9.
    EXPECT_EQ(screen.cursor_column, 9);
}

TEST(Askdisk, PromptErrorNamesTheIdentifiersLine) {
    TempDir dir;
    // The extra spaces and the blank lines after the statement do not change the line number
    // reported for the bad reference.
    RunResult r = run_script_text(dir, "askdisk d   \"%bad\"\n\n\nshow \"x\"");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("install.dat 1: bad variable reference"), std::string::npos) << r.err;
}

// After newscreen with no title, row 1 holds the header and row 2 is blank, and file lines start
// on row 3. output_row is the row after the last one written.
TEST(Display, ShortFilesAndLongLines) {
    struct Case {
        const char *name;
        std::string contents;
        // Rows are compared with screen_row, which is checked against the expected texts as given.
        std::vector<std::string> rows;  // rows 1.. after a newscreen without title
        int output_row;
    } cases[] = {
        {"empty file", "", {"***** Contents of file f.txt ******", "", ""}, 4},
        {"last line without line feed", "one\ntwo", {"***** Contents of file f.txt ******", "", "one", "two"}, 5},
        {"line feed at the end gives a blank row",
         "one\r\ntwo\n",
         {"***** Contents of file f.txt ******", "", "one", "two", ""},
         6},
        {"tabs and control codes stay as glyphs", "a\tb\x01", {"***** Contents of file f.txt ******", "", "a\tb\x01"}, 4},
        {"a NUL byte ends what is shown of its line", std::string("ab\0cd\nef", 8),
         {"***** Contents of file f.txt ******", "", "ab", "ef"}, 5},
        {"a 2000-character line comes as two pieces, each cut at the edge",
         std::string(1024, 'A') + std::string(976, 'B') + "\n",
         {"***** Contents of file f.txt ******", "", std::string(80, 'A'), std::string(80, 'B'), ""},
         6},
    };
    // Each case writes f.txt, displays it once and needs no key, since none of these files reaches
    // a pause.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("f.txt", c.contents);
        RunResult r = run_script_text(dir, "newscreen display \"f.txt\"");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_FALSE(r.keys_exhausted);
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(screen_row(static_cast<int>(i) + 1), c.rows[i]) << "row " << i + 1;
        // Example: "one\ntwo" fills rows 3 and 4, so output_row is 5. A trailing line feed adds a
        // blank row 5 and gives 6.
        EXPECT_EQ(screen.output_row, c.output_row);
    }
}

TEST(Display, PausesAfter17LinesThenEvery18) {
    TempDir dir;
    dir.write("long.txt", numbered_lines(40));
    const std::string script = "newscreen display \"long.txt\" show \"after\"";

    // At the first pause.
    RunResult r = run_script_text(dir, script, {});
    EXPECT_TRUE(r.keys_exhausted);
    EXPECT_EQ(screen_row(1), "***** Contents of file long.txt ******");
    EXPECT_EQ(screen_row(3), "line 1");
    EXPECT_EQ(screen_row(19), "line 17");
    EXPECT_EQ(screen_row(20), "");
    EXPECT_EQ(screen_row(24), " Press <Enter> to continue.");
    EXPECT_EQ(cell_at(24, 1).attr, attribute(ATTR_STATUS));
    EXPECT_EQ(screen.cursor_row, 24);
    // Column 27 is the length of " Press <Enter> to continue.", so the cursor waits after the
    // pause text on the status row.
    EXPECT_EQ(screen.cursor_column, 27);

    // Other keys do nothing; Space goes on, to the second pause after line 35.
    r = run_script_text(dir, script, {'x', KEY_F1, ' '});
    EXPECT_TRUE(r.keys_exhausted);
    EXPECT_EQ(screen_row(22), "line 35");
    EXPECT_EQ(screen_row(23), "");
    EXPECT_EQ(screen_row(24), " Press <Enter> to continue.");
    // The pause line is gone once the lines go on: line 18 took the blank row.
    for (int i = 2; i < 22; ++i)
        EXPECT_NE(screen_row(i), " Press <Enter> to continue.") << "row " << i;

    // Enter at both; the file ends with the blank row after line 40.
    r = run_script_text(dir, script, {ENTER, ENTER});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.keys_exhausted);
    EXPECT_EQ(screen_row(20), "line 40");
    EXPECT_EQ(screen_row(21), "");
    EXPECT_EQ(screen_row(23), "after");
}

TEST(Display, OnATallerScreenThePauseStandsOnTheLastRow) {
    // On 30 rows the first pause comes after 22 lines, and no line of the
    // file is hidden under the pause line.
    TempDir dir;
    dir.write("long.txt", numbered_lines(40));
    const std::string script = "newscreen display \"long.txt\"";
    RunResult r = run_script_text(dir, script, {}, 30);
    EXPECT_TRUE(r.keys_exhausted);
    EXPECT_EQ(screen_row(24), "line 22");
    EXPECT_EQ(screen_row(25), "");
    EXPECT_EQ(screen_row(29), " Press <Enter> to continue.");
    EXPECT_EQ(screen.cursor_row, 29);
    EXPECT_EQ(screen.cursor_column, 27);

    // The remaining 18 lines, 23 to 40, fit without a second pause, so no row may still hold the
    // pause text.
    r = run_script_text(dir, script, {ENTER}, 30);  // the rest fits before a second pause
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.keys_exhausted);
    for (int i = 0; i < 30; ++i)
        EXPECT_NE(screen_row(i), " Press <Enter> to continue.") << "row " << i;
}

// On 24 rows the pause line stands on row 23, and every line of the file is
// on the screen at some pause.
TEST(Display, On24RowsNoLineIsSkipped) {
    TempDir dir;
    dir.write("long.txt", numbered_lines(60));
    int next = 1;  // the first line not yet seen at a pause
    for (int pauses = 0; next <= 60; ++pauses) {
        RunResult r = run_script_text(dir, "newscreen display \"long.txt\"", std::vector<int>(static_cast<std::size_t>(pauses), ENTER), 24);
        // A run that did not exhaust its keys got through the whole file, so no further pause
        // remains to check.
        if (!r.keys_exhausted)
            break;
        // Stops the loop if pauses never end.
        ASSERT_LT(pauses, 5);
        EXPECT_EQ(screen_row(23), " Press <Enter> to continue.") << pauses;
        EXPECT_EQ(screen.cursor_row, 23);
        int first = 0, last = 0;
        for (int row = 2; row < 23; ++row) {
            std::string text = screen_row(row);
            if (text.rfind("line ", 0) == 0) {
                // first keeps the topmost numbered row and last the bottom one. "line " is five
                // characters, so the number starts at index 5.
                first = first ? first : std::stoi(text.substr(5));
                last = std::stoi(text.substr(5));
            }
        }
        EXPECT_LE(first, next) << pauses;
        next = last + 1;
    }
    EXPECT_GT(next, 40);
}

TEST(Display, FileThatCannotBeOpenedIsFatalOnScreen) {
    TempDir dir;
    // 'x' does not end the error prompt. Enter after it exits with code 1.
    RunResult r = run_script_text(dir, "newscreen display \"nofile.txt\"", {'x', ENTER});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(r.keys_exhausted);
    EXPECT_EQ(screen_row(1), "Can't open nofile.txt");
    EXPECT_EQ(screen_row(2), "Press <Enter> to exit.");
}

TEST(Display, AFileCanBeShownTwice) {
    // The reader is closed after each display, also after a pause.
    TempDir dir;
    dir.write("long.txt", numbered_lines(20));
    // Each of the two displays of the 20-line file gets one Enter. The second display could not
    // finish if the first left its reader open.
    RunResult r = run_script_text(dir, "display \"long.txt\" newscreen display \"long.txt\"", {ENTER, ENTER});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.keys_exhausted);
}

// needdisk passes only when the id file begins with the expected text. Otherwise it shows the
// request and waits, and these runs give it no keys.
TEST(Needdisk, PassesAtOnceOrAsksForTheDisk) {
    struct Case {
        const char *name;
        bool has_file;
        // The bytes written to disk1.id, used only when has_file is set.
        std::string file;  // contents of disk1.id
        std::string expected;
        bool passes;
    } cases[] = {
        {"right disk", true, "KESTOV DISK 1\r\n", "KESTOV DISK 1", true},
        {"more bytes after the text", true, "KESTOV DISK 1 and more", "KESTOV DISK 1", true},
        {"empty text, any readable file", true, "", "", true},
        {"a text of exactly 1024 bytes", true, std::string(1024, 'k') + "\n", std::string(1024, 'k'), true},
        {"only half of the text", true, "KESTOV", "KESTOV DISK 1", false},
        {"case differs", true, "kestov disk 1", "KESTOV DISK 1", false},
        {"no file", false, "", "KESTOV DISK 1", false},
        {"no file, empty text", false, "", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.has_file)
            dir.write("disk1.id", c.file);
        RunResult r = run_script_text(
            dir, "newscreen needdisk \"disk1.id\" \"" + c.expected + "\" \"Kestov Disk 1\" show \"found\"", {});
        EXPECT_EQ(r.keys_exhausted, !c.passes) << r.err;
        if (c.passes) {
            EXPECT_EQ(r.exit_code, 0);
            // "found" on row 1 shows that needdisk printed nothing before passing.
            EXPECT_EQ(screen_row(1), "found");  // nothing was shown before it
        } else {
            EXPECT_EQ(screen_row(1), "Please insert the disk labeled Kestov Disk 1");
            EXPECT_EQ(screen_row(2), "and press <Enter>, or press <Esc> to abort.");
        }
    }
}

// A console that puts the right disk in before a given key read.
struct DiskSwapConsole : MemoryConsole {
    // The number of raw key reads made so far.
    int reads = 0;
    // swap runs just before the read with this 1-based number. Since reads is 1 or more when
    // compared, 0 never triggers it.
    int swap_before = 0;
    std::function<void()> swap;
    int read_raw_key() override {
        // reads is incremented before the comparison, so swap_before = 2 calls swap right before
        // the second key is read.
        if (++reads == swap_before)
            swap();
        return MemoryConsole::read_raw_key();
    }
};

TEST(Needdisk, AsksAgainUntilTheFileBeginsWithTheText) {
    TempDir dir;
    dir.write("install.dat", "newscreen needdisk \"a:\\disk1.id\" \"DISK 1\" \"Disk 1\" show \"found\"");
    dir.mkdir("floppy");
    dir.write("floppy/disk1.id", "DISK 2");
    // Drive A points at the floppy directory, which still holds the wrong id "DISK 2".
    DriveMap map({{'C', dir.path}, {'A', dir.host("floppy")}}, dir.path);
    DiskSwapConsole con;
    // Trace: Enter finds "DISK 2" and asks again on rows 4 and 5. The swap then writes "DISK 1"
    // before 'x' is read, which does not end the prompt. The last Enter finds the right disk, and
    // show writes "found" on row 7.
    con.keys = {ENTER, 'x', ENTER};
    con.swap_before = 2;
    con.swap = [&] { dir.write("floppy/disk1.id", "DISK 1\n"); };
    RunResult r = run_installer({"install.dat"}, con);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(r.keys_exhausted);
    EXPECT_EQ(screen_row(1), "Please insert the disk labeled Disk 1");
    EXPECT_EQ(screen_row(4), "Please insert the disk labeled Disk 1");  // asked again on new rows
    EXPECT_EQ(screen_row(5), "and press <Enter>, or press <Esc> to abort.");
    EXPECT_EQ(screen_row(7), "found");
}

TEST(Needdisk, TextLongerThanTheCheckIsAScriptError) {
    TempDir dir;
    RunResult r = run_script_text(dir, "needdisk \"disk1.id\" \"" + std::string(1025, 'k') + "\" \"Disk 1\"");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("install.dat 1: disk check text too long"), std::string::npos) << r.err;
}

// file_starts_with is called directly, with drive C mapped to the temp directory.
TEST(FileStartsWith, ReadErrorsAndDirectoriesAreTheWrongDisk) {
    TempDir dir;
    dir.mkdir("sub");
    dir.write("f", "abc");
    DriveMap map({{'C', dir.path}}, dir.path);
    EXPECT_TRUE(file_starts_with("f", "ab"));
    // An empty prefix matches any readable file.
    EXPECT_TRUE(file_starts_with("f", ""));
    EXPECT_FALSE(file_starts_with("f", "abcd"));
    // A directory and a missing file both give false, even with an empty prefix.
    EXPECT_FALSE(file_starts_with("sub", ""));
    EXPECT_FALSE(file_starts_with("nothing", ""));
}

}  // namespace
