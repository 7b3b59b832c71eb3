// Menu forms run as whole scripts on the in-memory console: the layout, the
// field editor's keys, badinput, going back and the single prompts.
//
// A run whose keys are used up stops inside the key read, so the screen,
// cursor and variables are those the user sees while the editor waits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/screen.h"
#include "support/harness.h"

namespace {

constexpr int NORMAL = NORMAL_CURSOR_SHAPE;
constexpr int BLOCK = NORMAL_CURSOR_SHAPE & 0xFF;
constexpr int CTRL_A = 1, CTRL_B = 2, CTRL_D = 4, CTRL_E = 5, CTRL_F = 6, CTRL_H = 8, TAB = 9,
              CTRL_N = 14, CTRL_P = 16;

// How an item's row reads: the prompt at column 3, the field at column 27.
std::string item_row(const std::string &prompt, const std::string &value) {
    std::string row = "   " + prompt;
    row.resize(27, ' ');
    return row + value;
}

// Three items on rows 4, 5 and 6; the help text goes on row 8.
const std::string FORM = R"(title "Demo"
newscreen
menu "Choose"
yesno docs "Copy documents" "Help docs"
dir dest "Destination" "Help dest"
yesno go "Proceed" "Help go"
endmenu
show "after"
)";

struct KeyCase {
    const char *name;
    std::string setup;  // statements run before the form
    std::vector<int> keys;
    int row, column, shape;
    std::string docs, dest, go;
};

TEST(MenuForm, KeysActAsTheKeyTableSays) {
    const std::string abc = "set dest = \"abc\"\n";
    const std::string digits = "set dest = \"0123456789abcdef\", go = \"Yes\"\n";
    const std::string d52 = "set dest = \"" + std::string(52, 'd') + "\"\n";
    const std::string d53 = "set dest = \"" + std::string(53, 'd') + "\"\n";
    const std::vector<KeyCase> cases = {
        {"starts on the first item", abc, {}, 4, 27, NORMAL, "No", "abc", "No"},
        {"a text field starts in overtype, block cursor", abc, {KEY_DOWN}, 5, 27, BLOCK, "No", "abc", "No"},
        {"up on the first item wraps to the last", abc, {KEY_UP}, 6, 27, NORMAL, "No", "abc", "No"},
        {"down on the last item wraps to the first", abc, {KEY_DOWN, KEY_DOWN, KEY_DOWN}, 4, 27, NORMAL,
         "No", "abc", "No"},
        {"tab and ctrl-n go down, shift-tab and ctrl-p up", abc, {TAB, CTRL_N, KEY_SHIFT_TAB, CTRL_P, CTRL_P},
         6, 27, NORMAL, "No", "abc", "No"},
        {"enter moves on with the cursor at the start", abc, {KEY_DOWN, KEY_END, KEY_ENTER}, 6, 27, NORMAL,
         "No", "abc", "No"},
        {"space toggles a Yes/No at once", abc, {KEY_SPACE}, 4, 27, NORMAL, "Yes", "abc", "No"},
        {"space toggles back", abc, {KEY_SPACE, KEY_SPACE}, 4, 27, NORMAL, "No", "abc", "No"},
        {"y gives Yes", abc, {'y'}, 4, 27, NORMAL, "Yes", "abc", "No"},
        {"Y gives Yes", abc, {'Y'}, 4, 27, NORMAL, "Yes", "abc", "No"},
        {"n gives No", abc, {'Y', 'n'}, 4, 27, NORMAL, "No", "abc", "No"},
        {"N gives No", abc, {'Y', 'N'}, 4, 27, NORMAL, "No", "abc", "No"},
        {"other keys leave a Yes/No alone", abc,
         {'Y', KEY_HOME, 'x', '5', KEY_BACKSPACE, KEY_DELETE, 11, KEY_F1}, 4, 27, NORMAL, "Yes", "abc", "No"},
        {"end and ctrl-e go to the end", abc, {KEY_DOWN, CTRL_E}, 5, 30, BLOCK, "No", "abc", "No"},
        {"home and ctrl-a go to the start", abc, {KEY_DOWN, KEY_END, CTRL_A}, 5, 27, BLOCK, "No", "abc", "No"},
        {"right, ctrl-f, left and ctrl-b move by one", abc,
         {KEY_DOWN, KEY_RIGHT, CTRL_F, CTRL_F, CTRL_B, KEY_LEFT}, 5, 28, BLOCK, "No", "abc", "No"},
        {"right stops at the end", abc, {KEY_DOWN, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT}, 5,
         30, BLOCK, "No", "abc", "No"},
        {"left stops at the start", abc, {KEY_DOWN, KEY_LEFT, KEY_LEFT}, 5, 27, BLOCK, "No", "abc", "No"},
        {"overtype replaces in the middle", abc, {KEY_DOWN, KEY_RIGHT, 'X'}, 5, 29, BLOCK, "No", "aXc", "No"},
        {"overtype at the end adds", abc, {KEY_DOWN, KEY_END, 'd'}, 5, 31, BLOCK, "No", "abcd", "No"},
        {"insert switches mode and cursor, then inserts", abc, {KEY_DOWN, KEY_RIGHT, KEY_INSERT, 'X'}, 5, 29,
         NORMAL, "No", "aXbc", "No"},
        {"insert twice is overtype again", abc, {KEY_DOWN, KEY_INSERT, KEY_INSERT, 'X'}, 5, 28, BLOCK, "No",
         "Xbc", "No"},
        {"0x21 and 0x7F are typed", abc, {KEY_DOWN, KEY_END, '!', 0x7F}, 5, 32, BLOCK, "No", "abc!\x7f", "No"},
        {"space cuts at the cursor", abc, {KEY_DOWN, KEY_RIGHT, KEY_SPACE}, 5, 28, BLOCK, "No", "a", "No"},
        {"ctrl-k at the start empties", abc, {KEY_DOWN, KEY_CTRL_K}, 5, 27, BLOCK, "No", "", "No"},
        {"ctrl-y cuts in the middle", abc, {KEY_DOWN, KEY_RIGHT, KEY_RIGHT, KEY_CTRL_Y}, 5, 29, BLOCK, "No",
         "ab", "No"},
        {"delete removes the character at the cursor", abc, {KEY_DOWN, KEY_DELETE}, 5, 27, BLOCK, "No", "bc",
         "No"},
        {"ctrl-d deletes too", abc, {KEY_DOWN, KEY_RIGHT, CTRL_D}, 5, 28, BLOCK, "No", "ac", "No"},
        {"delete at the end changes nothing", abc, {KEY_DOWN, KEY_END, KEY_DELETE}, 5, 30, BLOCK, "No", "abc",
         "No"},
        {"backspace removes before the cursor", abc, {KEY_DOWN, KEY_END, KEY_BACKSPACE}, 5, 29, BLOCK, "No",
         "ab", "No"},
        {"ctrl-h at the start changes nothing", abc, {KEY_DOWN, CTRL_H}, 5, 27, BLOCK, "No", "abc", "No"},
        {"control codes, high bytes and function keys are ignored in text", abc,
         {KEY_DOWN, 7, 0x80, 0xE9, KEY_F1, KEY_PGUP}, 5, 27, BLOCK, "No", "abc", "No"},
        {"the cursor index stays when moving: after a Yes", digits,
         {KEY_DOWN, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT,
          KEY_RIGHT, KEY_RIGHT, KEY_DOWN},
         6, 30, NORMAL, "No", "0123456789abcdef", "Yes"},
        {"the cursor index stays when moving: back at index 3", digits,
         {KEY_DOWN, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT,
          KEY_RIGHT, KEY_RIGHT, KEY_DOWN, KEY_UP},
         5, 30, BLOCK, "No", "0123456789abcdef", "Yes"},
        {"53 characters fit, the 54th is ignored in overtype", d52, {KEY_DOWN, KEY_END, 'a', 'b'}, 5, 79, BLOCK,
         "No", std::string(52, 'd') + "a", "No"},
        {"the 54th is ignored in insert mode", d52, {KEY_DOWN, KEY_INSERT, 'a', 'b'}, 5, 28, NORMAL, "No",
         "a" + std::string(52, 'd'), "No"},
        {"a full field takes no overtype either", d53, {KEY_DOWN, 'z'}, 5, 27, BLOCK, "No", std::string(53, 'd'),
         "No"},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunResult result = run_script_text(dir, c.setup + FORM, c.keys);
        ASSERT_TRUE(result.keys_exhausted) << result.err;
        EXPECT_EQ(screen.cursor_row, c.row);
        EXPECT_EQ(screen.cursor_column, c.column);
        EXPECT_EQ(screen.cursor_shape, c.shape);
        EXPECT_EQ(var_or_unset("docs"), c.docs);
        EXPECT_EQ(var_or_unset("dest"), c.dest);
        EXPECT_EQ(var_or_unset("go"), c.go);
        // The current field always shows the value as it is stored.
        std::string shown = (c.row == 4 ? c.docs : c.row == 5 ? c.dest : c.go).substr(0, 53);
        EXPECT_EQ(row_text(c.row).substr(27, shown.size()), shown);
    }
}

TEST(MenuForm, LayoutAndColours) {
    TempDir dir;
    RunResult result = run_script_text(dir, "set dest = \"abc\"\n" + FORM, {});
    ASSERT_TRUE(result.keys_exhausted) << result.err;
    EXPECT_EQ(screen_row(0), "Demo");
    EXPECT_EQ(screen_row(2), "Choose");
    EXPECT_EQ(screen_row(3), "");
    EXPECT_EQ(screen_row(4), item_row("Copy documents", "No"));
    EXPECT_EQ(screen_row(5), item_row("Destination", "abc"));
    EXPECT_EQ(screen_row(6), item_row("Proceed", "No"));
    EXPECT_EQ(screen_row(7), "");
    EXPECT_EQ(screen_row(8), "Help docs");
    EXPECT_EQ(screen_row(24), HELP_YES_NO);
    EXPECT_EQ(cell_at(24, 0).attr, 0x0E);

    EXPECT_EQ(cell_at(4, 3).attr, 0x0A);   // prompt
    EXPECT_EQ(cell_at(4, 27).attr, 0x2F);  // a Yes/No shows only its word
    EXPECT_EQ(cell_at(4, 28).attr, 0x2F);
    EXPECT_EQ(cell_at(4, 29).attr, 0x0A);
    EXPECT_EQ(cell_at(4, 79).attr, 0x0A);
    EXPECT_EQ(cell_at(5, 27).attr, 0x2F);  // a text field is one bar to the edge
    EXPECT_EQ(cell_at(5, 30).attr, 0x2F);
    EXPECT_EQ(cell_at(5, 79).attr, 0x2F);
    EXPECT_EQ(cell_at(5, 26).attr, 0x0A);

    // On the text item the help and the status line change with it.
    run_script_text(dir, "set dest = \"abc\"\n" + FORM, {KEY_DOWN});
    EXPECT_EQ(screen_row(8), "Help dest");
    EXPECT_EQ(screen_row(24), HELP_PLAIN);
}

TEST(MenuForm, EnterOnTheLastItemEndsTheForm) {
    TempDir dir;
    RunResult result = run_script_text(dir, "set dest = \"abc\"\n" + FORM, {'y', KEY_ENTER, 'X', KEY_ENTER, KEY_ENTER});
    ASSERT_FALSE(result.keys_exhausted);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(var_or_unset("docs"), "Yes");
    EXPECT_EQ(var_or_unset("dest"), "Xbc");
    // The items, the last help text and the status line stay; output goes on
    // below the help text with the normal cursor.
    EXPECT_EQ(screen_row(5), item_row("Destination", "Xbc"));
    EXPECT_EQ(screen_row(8), "Help go");
    EXPECT_EQ(screen_row(10), "after");
    EXPECT_EQ(screen_row(24), HELP_YES_NO);
    EXPECT_EQ(screen.cursor_shape, NORMAL);
}

TEST(MenuForm, OtherFieldsShowValuesExpandedTheCurrentOneAsStored) {
    TempDir dir;
    const std::string script = "set base = \"/opt\"\n" + FORM;
    const std::vector<int> typed = {KEY_DOWN, KEY_CTRL_K, '%', 'b', 'a', 's', 'e', '%'};
    run_script_text(dir, script, typed);
    EXPECT_EQ(screen_row(5), item_row("Destination", "%base%"));

    std::vector<int> left = typed;
    left.push_back(KEY_DOWN);
    run_script_text(dir, script, left);
    EXPECT_EQ(screen_row(5), item_row("Destination", "/opt"));
    EXPECT_EQ(var_or_unset("dest"), "%base%");
}

// A typed value whose expansion would fail is refused on the form: the
// problem on the status line, a key, and the person back on the field; the
// value can then be corrected and the run goes on.
TEST(MenuForm, TypedValuesThatCannotExpandAreRefused) {
    const std::string bad_ref = " A % in a value must start a %name% reference. Press a key.";
    const std::string itself = " A %name% reference here leads back to itself. Press a key.";
    const std::string two_dirs = "menu \"M\"\ndir a \"A\" \"ha\"\ndir b \"B\" \"hb\"\nendmenu\nshow \"after\"\n";
    struct Case {
        const char *name;
        std::string script;
        std::vector<int> typed;  // up to the refusal
        std::string message;
        int row;                 // the field's row, where the person is back
        std::vector<int> fix;    // keys after the refusal that finish the run
    } cases[] = {
        {"unclosed reference, left with Down", FORM, {KEY_DOWN, '%', 'x', KEY_DOWN}, bad_ref, 5,
         {KEY_BACKSPACE, KEY_BACKSPACE, KEY_ENTER, KEY_ENTER}},
        {"unclosed reference, left with Up", FORM, {KEY_DOWN, '%', 'x', KEY_UP}, bad_ref, 5,
         {KEY_END, '%', KEY_ENTER, KEY_ENTER}},
        {"a field that refers to itself", FORM, {KEY_DOWN, '%', 'd', 'e', 's', 't', '%', KEY_ENTER}, itself, 5,
         {KEY_CTRL_K, KEY_ENTER, KEY_ENTER}},
        {"a value that breaks another field's expansion", two_dirs,
         {'%', 'b', '%', 'x', KEY_ENTER, '%', KEY_ENTER}, bad_ref, 4, {KEY_CTRL_K, KEY_ENTER}},
        {"a value that breaks a field of an earlier form",
         "dir a \"A: \"\ndir b \"B: \"\nshow \"%a%\"\n", {'%', 'b', '%', 'x', KEY_ENTER, '%', KEY_ENTER}, bad_ref,
         0, {KEY_CTRL_K, KEY_ENTER}},
        {"a single prompt, on Enter", "newscreen\ndir d \"Where: \"\nshow \"after\"\n", {'%', 'd', KEY_ENTER},
         bad_ref, 0, {KEY_END, KEY_BACKSPACE, KEY_ENTER}},
        {"a single prompt that refers to itself", "newscreen\ndir d \"Where: \"\nshow \"after\"\n",
         {'%', 'd', '%', KEY_ENTER}, itself, 0, {KEY_HOME, 'x', KEY_ENTER}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        RunResult result = run_script_text(dir, c.script, c.typed);
        EXPECT_TRUE(result.keys_exhausted) << c.name << ": " << result.err;
        EXPECT_EQ(screen_row(24), c.message) << c.name;

        std::vector<int> keys = c.typed;
        keys.push_back('k');
        result = run_script_text(dir, c.script, keys);
        EXPECT_TRUE(result.keys_exhausted) << c.name << ": " << result.err;
        EXPECT_EQ(screen.cursor_row, c.row) << c.name;
        EXPECT_EQ(screen_row(24), HELP_PLAIN) << c.name;

        keys.insert(keys.end(), c.fix.begin(), c.fix.end());
        result = run_script_text(dir, c.script, keys);
        EXPECT_FALSE(result.keys_exhausted) << c.name;
        EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
        EXPECT_EQ(result.err, "") << c.name;
    }
}

TEST(MenuForm, InsertModeCarriesToTheNextForm) {
    TempDir dir;
    const std::string script = R"(menu "One"
dir a "A" "ha"
endmenu
menu "Two"
dir b "B" "hb"
endmenu
)";
    RunResult result = run_script_text(dir, script, {KEY_INSERT, KEY_ENTER});
    ASSERT_TRUE(result.keys_exhausted);
    EXPECT_EQ(screen_row(9), "   B");
    EXPECT_EQ(screen.cursor_row, 9);
    EXPECT_EQ(screen.cursor_shape, NORMAL);

    run_script_text(dir, script, {KEY_INSERT, KEY_ENTER, KEY_INSERT});
    EXPECT_EQ(screen.cursor_shape, BLOCK);
}

// A set derives a value from the first item; badinput checks both items.
const std::string CHECKED = R"(title "Demo"
newscreen
show "first"
getkey "press a key"
newscreen
menu "Setup"
dir dest "Destination" "Where to"
set full = "%dest%/bin"
badinput (dest == "") "Please name a directory"
badinput (dest == "") "Still empty"
dir full "Full path" "Derived"
yesno go "Go" "Start"
badinput (go != "Yes") "Say yes"
endmenu
show "done"
)";

TEST(MenuBadinput, RejectionShowsEachMessageThenReturnsToTheItem) {
    TempDir dir;
    const int K = 'k';  // the key that passes the getkey prompt
    // Building the form runs the badinput statements without firing them.
    RunResult result = run_script_text(dir, CHECKED, {K});
    ASSERT_TRUE(result.keys_exhausted);
    EXPECT_EQ(screen_row(8), "Where to");
    EXPECT_EQ(var_or_unset("full"), "/bin");

    result = run_script_text(dir, CHECKED, {K, KEY_DOWN});
    ASSERT_TRUE(result.keys_exhausted);
    EXPECT_EQ(screen_row(8), "Please name a directory");
    EXPECT_EQ(screen_row(9), "");

    result = run_script_text(dir, CHECKED, {K, KEY_DOWN, 'x'});
    ASSERT_TRUE(result.keys_exhausted);
    EXPECT_EQ(screen_row(8), "Still empty");

    // Back on the item left, its help and the status line written again; the
    // keys that passed the messages were not typed.
    result = run_script_text(dir, CHECKED, {K, KEY_DOWN, 'x', 'x'});
    ASSERT_TRUE(result.keys_exhausted);
    EXPECT_EQ(screen_row(8), "Where to");
    EXPECT_EQ(screen_row(24), HELP_PLAIN);
    EXPECT_EQ(screen.cursor_row, 4);
    EXPECT_EQ(screen.cursor_column, 27);
    EXPECT_EQ(screen_row(4), "   Destination");

    // An accepted value: the derived field shows the set's effect at once.
    result = run_script_text(dir, CHECKED, {K, KEY_DOWN, 'x', 'x', '/', 'o', 'p', 't', KEY_DOWN});
    ASSERT_TRUE(result.keys_exhausted);
    EXPECT_EQ(screen_row(5), item_row("Full path", "/opt/bin"));
    EXPECT_EQ(screen_row(8), "Derived");
    EXPECT_EQ(screen.cursor_row, 5);
}

TEST(MenuBadinput, LastItemIsCheckedWhenLeftButNotOnEnter) {
    TempDir dir;
    const std::vector<int> to_go = {'k', '/', 'o', KEY_ENTER, KEY_ENTER};
    // Enter on the last item accepts the form although go is "No".
    std::vector<int> keys = to_go;
    keys.push_back(KEY_ENTER);
    RunResult result = run_script_text(dir, CHECKED, keys);
    ASSERT_FALSE(result.keys_exhausted);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(var_or_unset("go"), "No");
    EXPECT_EQ(screen_row(10), "done");

    // Leaving it with Up or Down fires the check.
    for (int key : {KEY_UP, KEY_DOWN}) {
        keys = to_go;
        keys.push_back(key);
        result = run_script_text(dir, CHECKED, keys);
        ASSERT_TRUE(result.keys_exhausted);
        EXPECT_EQ(screen_row(8), "Say yes");
        keys.push_back('x');
        result = run_script_text(dir, CHECKED, keys);
        EXPECT_EQ(screen_row(8), "Start");
        EXPECT_EQ(screen_row(24), HELP_YES_NO);
        EXPECT_EQ(screen.cursor_row, 6);
    }
}

TEST(MenuBadinput, EscGoesBackWithTheNormalCursorAndCtrlCStops) {
    TempDir dir;
    const std::vector<std::pair<const char *, std::vector<int>>> escapes = {
        {"in a text field in overtype", {'k', 'a', KEY_ESC}},
        {"at a badinput message", {'k', KEY_DOWN, KEY_ESC}},
    };
    for (const auto &[name, keys] : escapes) {
        SCOPED_TRACE(name);
        RunResult result = run_script_text(dir, CHECKED, keys);
        ASSERT_TRUE(result.keys_exhausted) << result.err;
        // The first screen again, waiting at its getkey.
        EXPECT_EQ(screen_row(2), "first");
        EXPECT_EQ(screen_row(4), "press a key");
        EXPECT_EQ(screen_row(6), "");
        EXPECT_EQ(screen.cursor_shape, NORMAL);
    }

    RunResult result = run_script_text(dir, CHECKED, {'k', 'a', KEY_CTRL_C});
    ASSERT_FALSE(result.keys_exhausted);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(screen_row(4), "");
    EXPECT_EQ(screen.cursor_shape, NORMAL);
}

TEST(SinglePrompt, TextFieldRightAfterThePrompt) {
    TempDir dir;
    const std::string script = "show \"hello\"\ndir name \"Name: \"\nshow \"after\"\ngetkey \"more\"\n";
    RunResult result = run_script_text(dir, script, {'a'});
    ASSERT_TRUE(result.keys_exhausted);
    EXPECT_EQ(screen.cursor_row, 2);
    EXPECT_EQ(screen.cursor_column, 7);
    EXPECT_EQ(screen.cursor_shape, BLOCK);
    EXPECT_EQ(cell_at(2, 5).attr, 0x0A);
    EXPECT_EQ(cell_at(2, 6).attr, 0x2F);
    EXPECT_EQ(cell_at(2, 79).attr, 0x2F);
    EXPECT_EQ(screen_row(24), HELP_PLAIN);

    // Up and Down stay on the item; Enter ends it with the normal cursor, and
    // output goes on below.
    result = run_script_text(dir, script, {'a', KEY_UP, KEY_DOWN, 'b', KEY_ENTER});
    ASSERT_TRUE(result.keys_exhausted);
    EXPECT_EQ(screen_row(5), "more");
    EXPECT_EQ(var_or_unset("name"), "ab");
    EXPECT_EQ(screen_row(1), "hello");
    EXPECT_EQ(screen_row(2), "Name: ab");
    EXPECT_EQ(screen_row(3), "after");
    EXPECT_EQ(screen.cursor_shape, NORMAL);
}

TEST(SinglePrompt, YesNoValuesAreMadeYesOrNo) {
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"set v = \"yes\"\n", "Yes"}, {"set v = \"y\"\n", "Yes"},  {"set v = \"Yellow\"\n", "Yes"},
        {"set v = \"Yes\"\n", "Yes"}, {"", "No"},                   {"set v = \"\"\n", "No"},
        {"set v = \"no\"\n", "No"},   {"set v = \"No\"\n", "No"},
    };
    for (const auto &[setup, expected] : cases) {
        SCOPED_TRACE(setup);
        TempDir dir;
        RunResult result = run_script_text(dir, std::string(setup) + "yesno v \"Sure? \"\n", {KEY_ENTER});
        ASSERT_FALSE(result.keys_exhausted);
        EXPECT_EQ(var_or_unset("v"), expected);
        EXPECT_EQ(screen_row(0), "Sure? " + expected);
        EXPECT_EQ(screen_row(24), HELP_YES_NO);
    }
}

TEST(MenuLimits, EmptyMenuDoesNothing) {
    TempDir dir;
    RunResult result = run_script_text(dir, "menu \"Nothing\"\nendmenu\nshow \"after\"\n", {});
    ASSERT_FALSE(result.keys_exhausted);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(screen_row(1), "Nothing");
    EXPECT_EQ(screen_row(3), "after");
}

TEST(MenuLimits, AMenuMustFitAboveTheStatusLine) {
    auto menu_of = [](int items) {
        std::string script = "title \"Demo\"\nnewscreen\nmenu \"Many\"\n";
        for (int i = 0; i < items; ++i)
            script += "yesno v" + std::to_string(i) + " \"Item\" \"help\"\n";
        return script + "endmenu\n";
    };
    // Items from row 4 on, the help on the row above the status line: 18
    // items need 25 rows, on every terminal; a 19th is an error on its line.
    const std::vector<int> enters(18, KEY_ENTER);
    for (int rows : {25, 40}) {
        TempDir dir;
        RunResult result = run_script_text(dir, menu_of(18), enters, rows);
        ASSERT_FALSE(result.keys_exhausted);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(screen_row(21), item_row("Item", "No"));
        EXPECT_EQ(screen_row(rows - 1), HELP_YES_NO);

        result = run_script_text(dir, menu_of(19), {}, rows);
        EXPECT_FALSE(result.keys_exhausted);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "\r\ninstall.dat 22: menu does not fit on the screen\r\n");
    }
}

// On 24 rows the 18th item waits, with the size message naming 25 rows,
// for a terminal that has them; Ctrl-C stops the wait as at a prompt.
TEST(MenuLimits, AFormWaitsForTheRowsItNeeds) {
    std::string script = "title \"Demo\"\nnewscreen\nmenu \"Many\"\n";
    for (int i = 0; i < 18; ++i)
        script += "yesno v" + std::to_string(i) + " \"Item\" \"help\"\n";
    script += "endmenu\nshow \"done\"\n";
    TempDir dir;
    RunResult result = run_script_text(dir, script, {'x', CTRL_C}, 24);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(script_console().message, "Please enlarge the terminal to at least 80\u00d725; it is now 80\u00d724");
    EXPECT_TRUE(screen_is_blank());

    std::vector<int> keys = resize_to(25, 80);
    result = run_script_text(dir, script, keys, 24);
    ASSERT_TRUE(result.keys_exhausted) << result.err;
    EXPECT_EQ(screen_row(0), "Demo");
    EXPECT_EQ(screen_row(4), item_row("Item", "No"));
    EXPECT_EQ(screen_row(21), item_row("Item", "No"));
    EXPECT_EQ(screen_row(24), HELP_YES_NO);

    keys.insert(keys.end(), 18, KEY_ENTER);
    result = run_script_text(dir, script, keys, 24);
    ASSERT_FALSE(result.keys_exhausted);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(screen_row(23), "done");
}

// A full form whose help and badinput message have two lines: they are cut
// to the row above the status line, and the form stays where it is drawn.
TEST(MenuLimits, AFullFormNeverMoves) {
    std::string script = "title \"Demo\"\nnewscreen\nmenu \"Many\"\n"
                         "dir d \"Dir\" \"help one\nhelp two\"\n"
                         "badinput (d == \"\") \"message one\nmessage two\"\n";
    for (int i = 1; i < 17; ++i)
        script += "yesno v" + std::to_string(i) + " \"Item\" \"help\"\n";
    script += "endmenu\n";
    auto form_in_place = [](const char *what, const std::string &dir_row = "   Dir") {
        EXPECT_EQ(screen_row(0), "Demo") << what;
        EXPECT_EQ(screen_row(2), "Many") << what;
        EXPECT_EQ(screen_row(4), dir_row) << what;
        EXPECT_EQ(screen_row(20), item_row("Item", "No")) << what;
    };
    TempDir dir;
    RunResult result = run_script_text(dir, script, {}, 24);
    ASSERT_TRUE(result.keys_exhausted) << result.err;
    form_in_place("help");
    EXPECT_EQ(screen_row(22), "help one");
    EXPECT_EQ(screen_row(23), HELP_PLAIN);
    EXPECT_EQ(screen.cursor_row, 4);

    result = run_script_text(dir, script, {KEY_DOWN}, 24);
    ASSERT_TRUE(result.keys_exhausted) << result.err;
    form_in_place("message");
    EXPECT_EQ(screen_row(22), "message one");
    EXPECT_EQ(screen_row(23), "");

    result = run_script_text(dir, script, {KEY_DOWN, 'k', 'x', KEY_DOWN}, 24);
    ASSERT_TRUE(result.keys_exhausted) << result.err;
    form_in_place("next item", item_row("Dir", "x"));
    EXPECT_EQ(screen_row(5), item_row("Item", "No"));
    EXPECT_EQ(screen.cursor_row, 5);
}

TEST(SinglePrompt, AtTheBottomTheOutputScrollsFirst) {
    std::string script = "title \"Demo\"\nnewscreen\n";
    for (int i = 0; i < 30; ++i)
        script += "show \"line " + std::to_string(i) + "\"\n";
    struct {
        const char *statement;
        std::string row;
        const char *help;
        int above;  // the row of the last output line, counted up from the prompt's
    } prompts[] = {{"yesno ok \"Proceed? \"\n", "Proceed? No", HELP_YES_NO, 1},
                   {"dir d \"Where: \"\n", "Where:", HELP_PLAIN, 1},
                   // askdisk shows its prompt after a stepped-over row, its field a NUL
                   {"askdisk drive \"Drive?\"\n", std::string("Drive? \0", 8), HELP_PLAIN, 2}};
    for (const auto &p : prompts) {
        for (int rows : {24, 25}) {
            TempDir dir;
            RunResult result = run_script_text(dir, script + p.statement, {}, rows);
            ASSERT_TRUE(result.keys_exhausted) << result.err;
            int status = rows - 1;
            EXPECT_EQ(screen_row(status - 1), p.row) << rows;
            EXPECT_EQ(screen_row(status - 1 - p.above), "line 29") << rows;
            EXPECT_EQ(screen.cursor_row, status - 1) << rows;
            EXPECT_EQ(screen_row(status), p.help) << rows;
        }
    }
}

TEST(MenuLimits, LongValuesAreEditedWithoutATruncation) {
    TempDir dir;
    const std::string long_value(120, 'v');
    const std::string script = "set dest = \"" + long_value + "\"\n" + FORM;
    // The field shows what fits; End keeps the cursor on the screen.
    RunResult result = run_script_text(dir, script, {KEY_DOWN, KEY_END});
    ASSERT_TRUE(result.keys_exhausted);
    EXPECT_EQ(row_text(5).substr(27), std::string(53, 'v'));
    EXPECT_EQ(screen.cursor_column, 79);
    EXPECT_EQ(row_text(6).substr(0, 10), "   Proceed");

    result = run_script_text(dir, script, {KEY_DOWN, KEY_END, KEY_BACKSPACE, 'z'});
    EXPECT_EQ(var_or_unset("dest"), std::string(119, 'v'));

    // From the environment, and on a wider screen where 105 characters fit.
    {
        ScopedEnv long_env("FORMS_TEST_LONG", std::string(150, 'e').c_str());
        result = run_script_text(dir, "menu \"M\"\ndir FORMS_TEST_LONG \"Env\" \"h\"\nendmenu\n",
                                 {KEY_END, KEY_BACKSPACE});
    }
    EXPECT_EQ(var_or_unset("FORMS_TEST_LONG"), std::string(149, 'e'));

    // End goes to the end of any value, also one of more than 1000 characters.
    result = run_script_text(dir, "set dest = \"" + std::string(1500, 'v') + "z\"\n" + FORM,
                             {KEY_DOWN, KEY_END, KEY_BACKSPACE});
    EXPECT_EQ(var_or_unset("dest"), std::string(1500, 'v'));

    result = run_script_text(dir, "set dest = \"" + std::string(104, 'w') + "\"\n" + FORM,
                             {KEY_DOWN, KEY_END, 'a', 'b'}, 25, 132);
    EXPECT_EQ(var_or_unset("dest"), std::string(104, 'w') + "a");
}

}  // namespace

// A resize while a form is edited: below 80x24 the message stands alone and
// keys but Ctrl-C are dropped; a smaller usable size keeps the form's rows
// in view, and typing goes on in the field.
TEST(MenuResize, TheFormFollowsTheTerminal) {
    std::string script = "title \"Demo\"\nnewscreen\n";
    for (int i = 0; i < 7; ++i)
        script += "show \"line " + std::to_string(i) + "\"\n";
    script += "menu \"Setup\"\ndir dest \"Destination\" \"Where to\"\nyesno go \"Go\" \"Start\"\nendmenu\n"
              "show \"dest=%dest%\"\n";
    auto keys_with = [](std::vector<std::vector<int>> parts) {
        std::vector<int> keys;
        for (const auto &part : parts)
            keys.insert(keys.end(), part.begin(), part.end());
        return keys;
    };
    TempDir dir;
    RunResult result = run_script_text(dir, script, keys_with({{'a', 'b'}, resize_to(20, 60), {'x'}}), 40, 120);
    ASSERT_TRUE(result.keys_exhausted) << result.err;
    EXPECT_TRUE(screen.too_small);
    EXPECT_EQ(var_or_unset("dest"), "ab");

    result = run_script_text(dir, script, keys_with({{'a', 'b'}, resize_to(20, 60), {'x'}, resize_to(24, 80)}), 40, 120);
    ASSERT_TRUE(result.keys_exhausted) << result.err;
    EXPECT_FALSE(screen.too_small);
    EXPECT_EQ(screen.rows, 24);
    EXPECT_EQ(screen.columns, 80);
    EXPECT_EQ(screen_row(screen.cursor_row), item_row("Destination", "ab"));
    EXPECT_EQ(screen.cursor_column, 29);
    EXPECT_EQ(screen_row(screen.cursor_row + 3), "Where to");
    EXPECT_EQ(screen_row(23), HELP_PLAIN);
    EXPECT_EQ(screen_row(0), "Demo");
}

// Too small from the start: nothing is drawn until the terminal grows, and
// Ctrl-C ends the wait.
TEST(MenuResize, TooSmallAtTheStart) {
    const std::string script = "title \"Demo\"\nnewscreen\nshow \"shown\"\n";
    TempDir dir;
    RunResult result = run_script_text(dir, script, {'x', CTRL_C}, 20, 80);
    EXPECT_FALSE(result.keys_exhausted);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(script_console().message, "Please enlarge the terminal to at least 80\u00d724; it is now 80\u00d720");
    EXPECT_TRUE(screen.cells.empty());

    std::vector<int> keys = resize_to(24, 80);
    result = run_script_text(dir, script, keys, 20, 80);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(screen.rows, 24);
    EXPECT_EQ(screen_row(2), "shown");
}
