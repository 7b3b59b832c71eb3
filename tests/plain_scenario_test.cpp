// The plain front: whole scripts run with --plain, their answers read as
// lines (from a file standing in for a pipe), checked line by line.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

// What a plain run writes after the banner, before the script's lines.
const std::string HINT =
    "Answer each question with a line. Enter alone keeps the value in parentheses, blanks alone empty it,\n"
    "and < alone goes back.\n";

// --plain is put before any arguments the caller gives; the input text is fed as the answer lines.
RunResult run_plain(const TempDir &dir, const std::string &script, const std::string &input,
                    std::vector<std::string> args = {}) {
    args.insert(args.begin(), "--plain");
    return run_with_input(dir, script, args, input);
}

// The lines a run wrote after the banner and the hint.
std::string stream_of(const RunResult &r) {
    // Every plain run must begin with the banner and the hint. std::min keeps substr in range, so
    // output shorter than that gives an empty stream instead of throwing.
    std::string start = BANNER + HINT;
    EXPECT_EQ(r.out.substr(0, start.size()), start);
    return r.out.substr(std::min(start.size(), r.out.size()));
}

// Both ends are included: ("l", 1, 3) gives "l1\nl2\nl3\n".
std::string numbered_lines(const char *prefix, int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i)
        text += prefix + std::to_string(i) + "\n";
    return text;
}

// Exit code 0 and empty standard error are the defaults, so only failing runs spell them out.
struct PlainCase {
    const char *what;
    std::string script;
    std::string input;
    std::string stream;  // after the banner and the hint
    int exit_code = 0;
    std::string err = "";
};

}  // namespace

// Every kind of statement that shows or asks, with the lines it gives for
// the lines typed.
TEST(Plain, EachStatementAsLines) {
    // Mirror is set from %home%, so the list shows it expanded and it follows each change to home.
    // Each badinput holds the item before it until its condition is false.
    const std::string menu = R"(set home = "C:\DEF", docs = "No"
newscreen
menu "Choose"
dir home "Home" "Where it goes."
badinput (home == "") "Type a directory."
set mirror = "%home%\M"
dir mirror "Mirror" "Follows Home."
yesno docs "Docs" "Yes or No."
badinput (docs == "Yes" && home == "C:\DEF") "Docs need another home."
endmenu
show "home=%home% mirror=%mirror% docs=%docs%"
)";
    // Each typed line is echoed after its prompt, and a prompt shows the current value in
    // parentheses. In the dir case 63 characters are refused and 62 accepted, and a line of blanks
    // empties the field. In the first menu case 9 and x are refused, a blank empties home and is
    // caught by badinput, and %home% typed into home is refused because it refers to itself. End
    // of input before an answer exits 1 with a CR LF message on standard error.
    const PlainCase cases[] = {
        {"a screen, texts and a key",
         "title \"Setup\nof Demo\" newscreen show \"One\n  Two  \" getkey \"Key?\" show \"after\"", "\n",
         "\nSetup\nof Demo\n\nOne\n  Two\n\nKey?\nPress Enter to continue:\n\nafter\n"},
        {"lowkey: the text without its escape sequences",
         "newscreen show \"Your turn:\" lowkey \"\x1b]0;t\x07\x1b[7m Press any key \x1b[0m\x07\x1b(B\"", "x\n",
         "\n\nYour turn:\n Press any key\nPress Enter to continue: x\n"},
        {"askdisk: one letter, the others refused",
         "set drive = \"C\" newscreen askdisk drive \"Which drive?\nType a letter:\" show \"drive=%drive%\"",
         "cd\n1\nd\n",
         "\n\nWhich drive?\nType a letter (C): cd\nType one drive letter, A to Z.\nType a letter (C): 1\n"
         "Type one drive letter, A to Z.\nType a letter (C): d\n\ndrive=D\n"},
        {"askdisk: Enter keeps an empty field", "newscreen askdisk drive \"Drive?\" show \"[%drive%]\"", "\n",
         "\n\nDrive?:\n\n[]\n"},
        {"single yesno: yes or no in any case, y or n",
         "newscreen yesno a \"Install manuals? \" yesno b \"Again?\" show \"a=%a% b=%b%\"", "maybe\nY\n\n",
         "\nInstall manuals? [yes/no] (No): maybe\nAnswer yes or no.\nInstall manuals? [yes/no] (No): Y\n"
         "Again? [yes/no] (No):\n\na=Yes b=No\n"},
        {"single dir: what the field takes, blanks empty it",
         "set d = \"C:\\DEMO\", e = \"X\" newscreen dir d \"Target directory: \" dir e \"E\" show \"d=%d% e=[%e%]\"",
         "C:\\My Dir\n%x\n" + std::string(63, 'x') + "\n" + std::string(62, 'y') + "\n  \n",
         "\nTarget directory (C:\\DEMO): C:\\My Dir\nType at most 62 characters, printable and not blank.\n"
         "Target directory (C:\\DEMO): %x\nA % in a value must start a %name% reference.\n"
         "Target directory (C:\\DEMO): " + std::string(63, 'x') +
             "\nType at most 62 characters, printable and not blank.\n"
             "Target directory (C:\\DEMO): " + std::string(62, 'y') + "\nE (X):\n\nd=" + std::string(62, 'y') +
             " e=[]\n"},
        {"menu: numbers, badinput refusals and values that cannot expand", menu,
         "9\nx\n1\n \n%home%\nC:\\APP\n3\nyes\n\n",
         "\n\nChoose\n\n"
         "1. Home: C:\\DEF\n   Where it goes.\n2. Mirror: C:\\DEF\\M\n   Follows Home.\n3. Docs: No\n   Yes or No.\n"
         "Number of an item to change, or Enter to accept: 9\nType a number from 1 to 3, or Enter alone to accept.\n"
         "Number of an item to change, or Enter to accept: x\nType a number from 1 to 3, or Enter alone to accept.\n"
         "Number of an item to change, or Enter to accept: 1\n"
         "Home (C:\\DEF):\nType a directory.\n"
         "Home: %home%\nA %name% reference here leads back to itself.\n"
         "Home: C:\\APP\n\n"
         "1. Home: C:\\APP\n2. Mirror: C:\\APP\\M\n3. Docs: No\n"
         "Number of an item to change, or Enter to accept: 3\nDocs [yes/no] (No): yes\n\n"
         "1. Home: C:\\APP\n2. Mirror: C:\\APP\\M\n3. Docs: Yes\n"
         "Number of an item to change, or Enter to accept:\n\nhome=C:\\APP mirror=C:\\APP\\M docs=Yes\n"},
        {"menu: a check holds its item until it passes", menu, "3\ny\nn\n\n",
         "\n\nChoose\n\n"
         "1. Home: C:\\DEF\n   Where it goes.\n2. Mirror: C:\\DEF\\M\n   Follows Home.\n3. Docs: No\n   Yes or No.\n"
         "Number of an item to change, or Enter to accept: 3\nDocs [yes/no] (No): y\nDocs need another home.\n"
         "Docs [yes/no] (Yes): n\n\n"
         "1. Home: C:\\DEF\n2. Mirror: C:\\DEF\\M\n3. Docs: No\n"
         "Number of an item to change, or Enter to accept:\n\nhome=C:\\DEF mirror=C:\\DEF\\M docs=No\n"},
        {"display: a page at a time", "newscreen display \"f.txt\" show \"after\"", "\n",
         "\n\n***** Contents of file f.txt ******\n\n" + numbered_lines("l", 1, 17) + "Press Enter to continue:\n" +
             numbered_lines("l", 18, 25) + "\n\nafter\n"},
        {"display: < at the pause stops, as Esc does", "newscreen display \"f.txt\" show \"after\"", "<\n",
         "\n\n***** Contents of file f.txt ******\n\n" + numbered_lines("l", 1, 17) +
             "Press Enter to continue: <\nInstallation stopped.\n"},
        {"needdisk: asks until the disk is there, < stops",
         "newscreen needdisk \"id.txt\" \"DISK 2\" \"Disk 2\" show \"never\"", "\n<\n",
         "\n\nPlease insert the disk labeled Disk 2\nPress Enter to continue:\n"
         "\nPlease insert the disk labeled Disk 2\nPress Enter to continue: <\nInstallation stopped.\n"},
        {"< goes back a screen and says so; the screen runs again",
         "newscreen show \"screen one\" getkey \"k1\" newscreen show \"screen two\" getkey \"k2\"", "\n<\n\n\n",
         "\n\nscreen one\n\nk1\nPress Enter to continue:\n\n\nscreen two\n\nk2\nPress Enter to continue: <\n"
         "Back to the previous screen.\n\n\nscreen one\n\nk1\nPress Enter to continue:\n\n\nscreen two\n\nk2\n"
         "Press Enter to continue:\n"},
        {"< on the first screen stops", "newscreen yesno y \"Go? \" show \"never\"", "<\n",
         "\nGo? [yes/no] (No): <\nInstallation stopped.\n"},
        {"the end of the input before an answer", "set d = \"C:\\X\" newscreen show \"a\" dir d \"Dir: \"", "",
         "\n\na\nDir (C:\\X):\n", 1, "\r\nThe input ended before an answer to \"Dir (C:\\X)\"\r\n"},
        {"a last line without its line end is an answer", "newscreen yesno y \"Go?\" show \"y=%y%\"", "yes",
         "\nGo? [yes/no] (No): yes\n\ny=Yes\n"},
        {"error: the message, and the end without a wait", "newscreen show \"a\" error \"Broken.\nBadly.\"", "",
         "\n\na\n\nBroken.\nBadly.\n", 1},
    };
    // Each case runs in a fresh directory, so files, recordings and answers never pass between
    // cases.
    for (const PlainCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // With 25 lines, display shows 17, pauses, then shows the remaining 8, as the two display
        // cases expect.
        dir.write("f.txt", numbered_lines("l", 1, 25));
        // needdisk waits for "DISK 2", but this file holds "DISK 1", so the prompt repeats until <
        // stops the run.
        dir.write("id.txt", "DISK 1");
        RunResult r = run_plain(dir, c.script, c.input);
        EXPECT_EQ(stream_of(r), c.stream);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(r.keys_exhausted);
    }
}

TEST(Plain, FileStatementsSayWhatTheyDo) {
    TempDir dir;
    dir.write("src/a.txt", "alpha");
    // 20 << 20 bytes (20 MiB) is large enough that the copy reports progress, which small.txt does
    // not.
    dir.write("src/big.bin", std::string(20 << 20, 'b'));
    RunResult r = run_plain(dir, R"(newscreen
mkdir "c:\out\sub"
copy "c:\src\a.txt" "c:\out"
copy "c:\src\big.bin" "c:\out"
delete "c:\out\*.txt"
delete "c:\out\none.txt"
exec "echo" "said by the command"
show "done")", "");
    // The deletion of none.txt, which does not exist, is still expected to leave an exit code of
    // 0.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string stream = stream_of(r);
    // One line per file; a large one says its progress in quarters on its
    // line, never a line per dot.
    const std::string big = "Copying c:\\src\\big.bin         to c:\\out\\big.bin";
    // The source is padded so that "to" lines up across copy lines; the big file's progress comes
    // after this fixed part.
    std::size_t at = stream.find(big);
    ASSERT_NE(at, std::string::npos) << stream;
    // The line is cut at its own line end, so the checks below see only the big file's line.
    std::string big_line = stream.substr(at, stream.find('\n', at) - at);
    EXPECT_NE(big_line.find(" 75%"), std::string::npos) << big_line;
    // No '.' may follow the fixed part: progress is written as percentages, not as dots.
    EXPECT_EQ(big_line.find('.', big.size()), std::string::npos) << big_line;
    // The progress part is replaced by the fixed text, so the whole stream can be compared
    // exactly.
    stream.replace(at, big_line.size(), big);
    // mkdir announces each level it makes, parent first. The wildcard delete names each file it
    // removes, and none.txt adds no line. The command's own output passes straight through.
    EXPECT_EQ(stream, "\nMaking directory c:\\out\nMaking directory c:\\out\\sub\n"
                      "Copying c:\\src\\a.txt           to c:\\out\\a.txt\n" +
                          big + "\nDeleting c:\\out\\a.txt\nsaid by the command\n\ndone\n");
    EXPECT_TRUE(dir.exists("out/sub"));
    EXPECT_FALSE(dir.exists("out/a.txt"));
    EXPECT_EQ(dir.read("out/big.bin").size(), 20u << 20);
}

// What is typed in plain mode is recorded and replays the same run.
TEST(Plain, TypedAnswersAreRecordedAndLogged) {
    TempDir dir;
    const std::string script = "newscreen askdisk drive \"Drive?\" menu \"m\" dir home \"Home\" \"h\" "
                               "yesno docs \"Docs\" \"h\" endmenu";
    // The menu takes item 1 with C:\APP, then item 2 with y, and Enter alone accepts. The
    // lowercase e typed for askdisk is recorded as E.
    RunResult r = run_plain(dir, script, "e\n1\nC:\\APP\n2\ny\n\n", {"--record", "answers.rec", "--log", "run.log"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The recording holds one name=value line per variable, in the order asked, after a comment
    // line telling how to replay it.
    EXPECT_EQ(dir.read("answers.rec"),
              "# Answers recorded by install; replay with --answers\ndrive=E\nhome=C:\\APP\ndocs=Yes\n");
    std::string log = dir.read("run.log");
    // The log escapes each backslash, so the answer's single backslash appears doubled.
    EXPECT_NE(log.find(" answer home=C:\\\\APP\n"), std::string::npos) << log;
}

// Texts as the screen shows them, in the locale's character set: a UTF-8
// script's characters and code page 437's glyphs, '?' for a character the
// locale cannot write.
TEST(Plain, TextsInTheLocalesCharacterSet) {
    struct Case {
        const char *locale;
        const char *script;
        const char *shown;
    };
    // Bytes that are not valid UTF-8 (\x82, \xc4) are read as code page 437 glyphs. In the C
    // locale each character it cannot write becomes one '?', so the two-byte ß shows as a single
    // '?'.
    const Case cases[] = {
        {"C.UTF-8", "newscreen show \"Stra\xc3\x9f" "e \xe2\x98\xba\"", "Stra\xc3\x9f" "e \xe2\x98\xba"},
        {"C.UTF-8", "newscreen show \"caf\x82 \xc4\xc4\"", "caf\xc3\xa9 \xe2\x94\x80\xe2\x94\x80"},
        {"C", "newscreen show \"Stra\xc3\x9f" "e \xe2\x98\xba\"", "Stra?e ?"},
        {"C", "newscreen show \"caf\x82 \xc4\xc4\"", "caf? ??"},
    };
    // The current LC_CTYPE is saved so that each run's locale can be put back before its results
    // are checked.
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.shown);
        ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr);
        TempDir dir;
        RunResult r = run_plain(dir, c.script, "");
        // The locale is restored before the EXPECTs, so a failing check does not leave later tests
        // in another locale.
        std::setlocale(LC_CTYPE, saved.c_str());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(stream_of(r), std::string("\n\n") + c.shown + "\n");
    }
}
