// The script reader, the lexer and the checker, on scripts written to a
// temporary drive C.
#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <random>

#include "base/messages.h"
#include "console/screen.h"
#include "fs/fs.h"
#include "script/checker.h"
#include "script/errors.h"
#include "script/reader.h"
#include "script/token.h"
#include "support/harness.h"

namespace {

// One entry per token read, the closing TK_EOF included, so index i of kinds, lines and texts
// always describes the same token.
struct Lexed {
    std::vector<TokenKind> kinds;
    std::vector<int> lines;
    std::vector<std::string> texts;
    std::string error;  // the script error, without its line ends
};

// Tokenizes src up to the end of the file (or the first error).
Lexed lex(const std::string &src) {
    // Each call maps drive C to its own fresh directory, so a case never sees the script of
    // another.
    TempDir dir;
    dir.write("s.dat", src);
    DriveMap map({{'C', dir.path}}, dir.path);
    // Called before the open so that each source starts from the same installer state, whatever an
    // earlier case left behind.
    reset_installer();
    Lexed out;
    EXPECT_EQ(reader_open("s.dat"), 0);
    // The reader's file name becomes the prefix of every error message, which is why the expected
    // errors read "s.dat <line>: ...".
    script_errors.script_name = reader.file_name;
    // A script error is printed to stderr and then ends the run with InstallerExit; the catch
    // below turns that into a normal return holding the tokens read so far.
    testing::internal::CaptureStderr();
    try {
        for (;;) {
            TokenKind k = next_token();
            // The kind comes back from next_token, but the line and text are read from the newest
            // entry of the token table.
            const Token &t = token_table.tokens.back();
            out.kinds.push_back(k);
            out.lines.push_back(t.line);
            out.texts.push_back(t.text);
            if (k == TK_EOF)
                break;
        }
    } catch (const InstallerExit &) {
    }
    // The message is framed by CR LF on both sides; substr(2, size - 4) strips both. For
    // "\r\ns.dat 1: x\r\n", 14 bytes, it keeps the 10 bytes "s.dat 1: x". The size check keeps
    // substr from running on shorter output.
    std::string err = testing::internal::GetCapturedStderr();
    if (err.size() >= 4)
        out.error = err.substr(2, err.size() - 4);
    // Reached after an error too, because the catch above swallows the exit.
    reader_close();
    return out;
}

// Runs start-up on src; gives the script error ("" when it passed the check).
std::string check(const std::string &src) {
    TempDir dir;
    dir.write("s.dat", src);
    DriveMap map({{'C', dir.path}}, dir.path);
    // The whole installer runs against an in-memory console, so nothing is drawn on the terminal.
    MemoryConsole con;
    RunResult r = run_installer({"s.dat"}, con);
    // Only a run the checker did not pass is unwrapped, with the same CR LF stripping as in lex.
    if (!script_errors.script_checked && r.err.size() >= 4)
        return r.err.substr(2, r.err.size() - 4);
    // An unchecked run with too little output still returns a non-empty text, holding the raw
    // output, so an expected "" fails visibly.
    return script_errors.script_checked ? "" : "(not checked: " + r.err + ")";
}

}  // namespace

TEST(Reader, LinesAndCarriageReturns) {
    TempDir dir;
    // "one\r\ntwo\na\rb\n" is 13 bytes, and the 1024 y's plus their line feed are 1025, so big
    // begins at file offset 1038 and big[8191 - prefix] sits at file offset 8191.
    const std::size_t prefix = 13 + 1025;  // the bytes before big
    std::string big(9000, 'x');
    big[8191 - prefix] = '\r';  // a CR LF pair split across the first two blocks
    big[8192 - prefix] = '\n';
    dir.write("a.txt", "one\r\ntwo\na\rb\n" + std::string(1024, 'y') + "\n" + big + "\nlast");
    DriveMap map({{'C', dir.path}}, dir.path);
    reset_installer();
    ASSERT_EQ(reader_open("a.txt"), 0);
    std::string line;
    EXPECT_EQ(reader_read_line(line), '\n');
    EXPECT_EQ(line, "one");
    EXPECT_EQ(reader_read_line(line), '\n');
    EXPECT_EQ(line, "two");
    EXPECT_EQ(reader_read_line(line), '\n');
    EXPECT_EQ(line, "ab");  // a bare CR disappears
    EXPECT_EQ(reader_read_line(line), 'y');  // cut at 1024: the last character stored
    EXPECT_EQ(line, std::string(1024, 'y'));
    // The cut at 1024 leaves the line feed unread, so it arrives on its own as an empty line.
    EXPECT_EQ(reader_read_line(line), '\n');
    EXPECT_EQ(line, "");
    std::string joined;
    int last;
    // A line longer than 1024 bytes comes back in 1024-byte pieces, each returning 'x', its last
    // stored byte; the final piece is the one that ends at a line feed.
    while ((last = reader_read_line(line)) == 'x') {
        EXPECT_EQ(line.size(), 1024u);
        joined += line;
    }
    EXPECT_EQ(last, '\n');
    EXPECT_EQ(joined + line, std::string(8191 - prefix, 'x'));  // one line feed, nothing lost
    joined.clear();
    while ((last = reader_read_line(line)) == 'x')
        joined += line;
    EXPECT_EQ(last, '\n');
    // The second line starts just past the CR LF at big offsets 8191 - prefix and 8192 - prefix,
    // so it holds 9000 - (8193 - prefix) bytes.
    EXPECT_EQ(joined + line, std::string(9000 - (8193 - prefix), 'x'));
    // A last line with no line feed is returned together with READ_EOF; the next call gives
    // READ_EOF again with an empty line.
    EXPECT_EQ(reader_read_line(line), READ_EOF);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(reader_read_line(line), READ_EOF);
    EXPECT_EQ(line, "");
    EXPECT_EQ(reader_next_char(), READ_EOF);
    reader_close();
}

TEST(Reader, LineCounterAndPushBack) {
    TempDir dir;
    dir.write("a.txt", "a\nb");
    DriveMap map({{'C', dir.path}}, dir.path);
    reset_installer();
    // reader_open returns 1 when no file matches and 0 when one is opened.
    EXPECT_EQ(reader_open("missing.txt"), 1);
    ASSERT_EQ(reader_open("A.TXT"), 0);  // found ignoring case
    // The counter starts at 1 and goes up as each line feed is read.
    EXPECT_EQ(reader.line_number, 1);
    EXPECT_EQ(reader_next_char(), 'a');
    EXPECT_EQ(reader_next_char(), '\n');
    EXPECT_EQ(reader.line_number, 2);
    reader_unread_char('\n');
    EXPECT_EQ(reader_next_char(), '\n');
    EXPECT_EQ(reader.line_number, 2);  // a re-delivered line feed counts once
    reader_unread_char(0);
    EXPECT_EQ(reader_next_char(), 0);  // a NUL can be pushed back too
    EXPECT_EQ(reader_next_char(), 'b');
    // End of file is sticky: asking again keeps returning READ_EOF.
    EXPECT_EQ(reader_next_char(), READ_EOF);
    EXPECT_EQ(reader_next_char(), READ_EOF);
    reader_close();
}

TEST(Lexer, KindsAndLines) {
    struct Case {
        std::string src;
        std::vector<TokenKind> kinds;
        std::vector<int> lines;
    };
    const Case cases[] = {
        {"", {TK_EOF}, {1}},
        {"show x\n", {TK_SHOW, TK_IDENT, TK_EOF}, {1, 2, 2}},
        {"show (x)\n", {TK_SHOW, TK_LPAREN, TK_IDENT, TK_RPAREN, TK_EOF}, {1, 1, 1, 1, 2}},
        {"! =", {TK_NOT, TK_ASSIGN, TK_EOF}, {1, 1, 1}},
        {"!=", {TK_NE, TK_EOF}, {1, 1}},
        {"===", {TK_EQ, TK_ASSIGN, TK_EOF}, {1, 1, 1}},
        {"a&&b||c,", {TK_IDENT, TK_AND, TK_IDENT, TK_OR, TK_IDENT, TK_COMMA, TK_EOF}, {1, 1, 1, 1, 1, 1, 1}},
        {"Show SHOW Set 5 1993 _x", {TK_IDENT, TK_IDENT, TK_IDENT, TK_IDENT, TK_IDENT, TK_IDENT, TK_EOF},
         {1, 1, 1, 1, 1, 1, 1}},
        {"# only a comment", {TK_EOF}, {1}},
        {"\f\tcopy# x\n\"a\nb\"", {TK_COPY, TK_STRING, TK_EOF}, {1, 3, 3}},
        {"=\n", {TK_ASSIGN, TK_EOF}, {2, 2}},
        {"(\n", {TK_LPAREN, TK_EOF}, {1, 2}},
    };
    for (const Case &c : cases) {
        Lexed l = lex(c.src);
        EXPECT_EQ(l.error, "") << c.src;
        EXPECT_EQ(l.kinds, c.kinds) << c.src;
        EXPECT_EQ(l.lines, c.lines) << c.src;
    }
}

TEST(Lexer, StringLiterals) {
    // A doubled quote inside a literal stands for one quote, so six quotes make two. 4095 bytes is
    // the longest literal accepted.
    const std::pair<std::string, std::string> cases[] = {
        {"\"\"", ""},
        {"\"\"\"\"", "\""},
        {"\"\"\"\"\"\"", "\"\""},
        {"\"a\"\"b\"", "a\"b"},
        {"\"\xe9\x01\t\"", "\xe9\x01\t"},  // every byte but the quote stays
        {"\"" + std::string(4095, 'q') + "\"", std::string(4095, 'q')},
    };
    for (const auto &[src, text] : cases) {
        Lexed l = lex(src);
        ASSERT_EQ(l.error, "") << src;
        ASSERT_EQ(l.kinds[0], TK_STRING);
        EXPECT_EQ(l.texts[0], text);
    }
}

TEST(Lexer, Errors) {
    // The limits sit one past the accepted cases: a 4096-byte literal and a 1024-byte identifier
    // are refused. An unclosed literal is reported as too long, on the line where the file ends.
    const std::pair<std::string, std::string> cases[] = {
        {"a & b", "s.dat 1: unrecognized symbol"},
        {"x\n|", "s.dat 2: unrecognized symbol"},
        {"\v", "s.dat 1: unrecognized symbol"},
        {";", "s.dat 1: unrecognized symbol"},
        {"\n\n\x80", "s.dat 3: unrecognized symbol"},
        {std::string("show\0x", 6), "s.dat 1: unrecognized symbol"},  // NUL after look-ahead
        {std::string("\"a\0b\"", 5), "s.dat 1: unrecognized symbol"},  // NUL inside a literal
        {"\"" + std::string(4096, 'q') + "\"", "s.dat 1: string too long"},
        {"\"open\nto the end", "s.dat 2: string too long"},
        {std::string(1023, 'w') + " " + std::string(1024, 'w'), "s.dat 1: identifier too long"},
    };
    for (const auto &[src, error] : cases)
        EXPECT_EQ(lex(src).error, error) << src.substr(0, 20);
}

TEST(Lexer, TableGrowsAndPushBack) {
    std::string src;
    for (int i = 0; i < 7000; ++i)
        src += "x ";
    Lexed l = lex(src);
    // 7000 identifiers plus the closing TK_EOF.
    EXPECT_EQ(l.kinds.size(), 7001u);  // more than 6500 tokens are accepted

    TempDir dir;
    dir.write("s.dat", "a b");
    DriveMap map({{'C', dir.path}}, dir.path);
    reset_installer();
    ASSERT_EQ(reader_open("s.dat"), 0);
    EXPECT_EQ(next_token(), TK_IDENT);
    // A token pushed back is handed out again without a new table entry, so the count stays at 1.
    unget_token();
    EXPECT_EQ(next_token(), TK_IDENT);
    EXPECT_EQ(token_table.count(), 1);
    EXPECT_EQ(next_token(), TK_IDENT);
    EXPECT_EQ(token_table.tokens[1].text, "b");
    reader_close();
}

TEST(Checker, AcceptsAndRefuses) {
    const std::pair<std::string, std::string> cases[] = {
        {"# nothing\n\n   \n", ""},
        {"set a = b, x = y", ""},
        {"if (a) show a endif", ""},
        {"if (! exists f && a != b || (z)) show a endif", ""},
        {"yesno v \"p\"", ""},
        {"if (a) menu \"m\" endif endmenu", ""},
        {"menu \"m\" yesno v \"p\" \"h\" dir d \"p\" \"h\" badinput (v == \"No\") \"no\" endmenu", ""},
        {"copy a b write \"f\" \"t\" exec c \"\" needdisk f \"t\" \"l\" getwords f a b askdisk d \"p\" newscreen", ""},
        {"stop", "s.dat 1: bad command"},
        {"exists f", "s.dat 1: bad command"},
        {"Show x", "s.dat 1: bad command"},
        {"\"text\"", "s.dat 1: bad command"},
        {"show\ngetkey x", "s.dat 2: syntax error"},
        {"show\n", "s.dat 2: syntax error"},
        {"set x y\n", "s.dat 2: syntax error"},
        {"set a = b x = y", "s.dat 1: bad command"},
        {"if a show a endif", "s.dat 1: syntax error"},
        {"if (a) show a else show b else show c endif", "s.dat 1: missing endif"},
        {"if (a) show a\n", "s.dat 2: missing endif"},
        {"endif", "s.dat 1: unexpected token"},
        {"menu \"m\" endif", "s.dat 1: unterminated menu"},
        {"menu \"m\" menu \"n\"", "s.dat 1: already in menu"},
        {"endmenu", "s.dat 1: not in menu"},
        {"menu \"m\"\n", "s.dat 2: unterminated menu"},
        {"menu x endmenu", "s.dat 1: syntax error"},
        {"menu \"m\" yesno v \"p\" endmenu", "s.dat 1: syntax error"},
        {"badinput (a) m", "s.dat 1: not in menu"},
        {"badinput", "s.dat 1: not in menu"},
        {"if (a = b) show a endif", "s.dat 1: syntax error"},
        {"if (a == b == c) show a endif", "s.dat 1: syntax error"},
    };
    for (const auto &[src, error] : cases)
        EXPECT_EQ(check(src), error) << src;
}

TEST(Checker, DeepNestingIsRefusedNotCrashed) {
    // Each source nests 100000 levels deep; each is refused with one message rather than
    // overflowing the stack. The "fine" case below shows that 50 parentheses around a not still
    // pass.
    const std::string deep_parens = "set x = " + std::string(100000, '(') + "a" + std::string(100000, ')');
    const std::string deep_not = "set x = " + std::string(100000, '!') + "a";
    std::string deep_if;
    for (int i = 0; i < 100000; ++i)
        deep_if += "if (a) ";
    for (const std::string &src : {deep_parens, deep_not, deep_if})
        EXPECT_EQ(check(src), "s.dat 1: nesting too deep");
    const std::string fine = "set x = " + std::string(50, '(') + "!a" + std::string(50, ')');
    EXPECT_EQ(check(fine), "");
}

TEST(Checker, LinksIfChainsAndMarksTheEnd) {
    ASSERT_EQ(check("if (a) show a elseif (b) show b else show z endif\n"
                    "if (c) if (d) show d endif endif"),
              "");
    const auto &t = token_table.tokens;
    // if(0) ( a ) show a elseif(6) ( b ) show b else(12) show z endif(15)
    EXPECT_EQ(t[0].link, 6);
    // Each if, elseif and else links to the next keyword of its own chain, and the endif ends it
    // with -1.
    EXPECT_EQ(t[6].link, 12);
    EXPECT_EQ(t[12].link, 15);
    EXPECT_EQ(t[15].link, -1);
    // if(16) ( c ) if(20) ( d ) show d endif(26) endif(27)
    EXPECT_EQ(t[16].link, 27);
    EXPECT_EQ(t[20].link, 26);
    // A checked script gets a TK_STOP appended after its last token, and a menu that was opened is
    // closed again, leaving open_menus at 0.
    EXPECT_EQ(t.back().kind, TK_STOP);
    EXPECT_EQ(checker.open_menus, 0);
}

TEST(Checker, TenMegabyteScript) {
    std::string src = "# " + std::string(5 << 20, 'c') + "\n";
    const std::string line = "show \"" + std::string(4000, 's') + "\"\n";
    while (src.size() < (10u << 20))
        src += line;
    src += "show ;";
    const int last_line = 2 + static_cast<int>((src.size() - (5u << 20) - 3) / line.size());
    EXPECT_EQ(check(src), "s.dat " + std::to_string(last_line) + ": unrecognized symbol");
}

// Scripts made of random pieces, valid and not, are accepted or refused
// with one script error; none crashes or hangs the checker.
TEST(Checker, RandomScriptsEndCleanly) {
    // "(" and ")" appear twice so that parentheses come up more often.
    const char *pieces[] = {"show", "if", "elseif", "else", "endif", "set", "menu", "endmenu", "yesno", "dir",
                            "badinput", "copy", "exists", "stop", "newscreen", "getwords", "needdisk", "askdisk",
                            "(", ")", "(", ")", "!", "!=", "==", "=", "&&", "||", ",", "\"text\"", "\"\"\"\"",
                            "name", "x1", "#c\n", "\n", " ", "\t", "\"open", "&", "|", ";", "\x80", "\v"};
    // The fixed seed makes every run build the same 3000 scripts.
    std::mt19937 random(12345);
    TempDir dir;
    DriveMap map({{'C', dir.path}}, dir.path);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string src;
        // Between 0 and 39 pieces, each followed by a space.
        int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            src += pieces[random() % std::size(pieces)];
            src += ' ';
        }
        dir.write("s.dat", src);
        reset_installer();
        ASSERT_EQ(reader_open("s.dat"), 0);
        script_errors.script_name = reader.file_name;
        testing::internal::CaptureStderr();
        bool refused = false;
        try {
            check_script();
        } catch (const InstallerExit &exit) {
            // Only EXIT_FATAL counts as a refusal; any other exit goes to the accepted branch,
            // where stderr must be empty.
            refused = exit.code == EXIT_FATAL;
        }
        std::string err = testing::internal::GetCapturedStderr();
        reader_close();
        if (refused) {
            // One message: CR LF, "s.dat <line>: <message>", CR LF.
            ASSERT_EQ(err.rfind("\r\ns.dat ", 0), 0u) << src;
            // The next CR LF after the opening one must be the last two bytes, so exactly one
            // message was written.
            ASSERT_EQ(err.find("\r\n", 2), err.size() - 2) << src;
        } else {
            ASSERT_TRUE(err.empty()) << src;
            ASSERT_EQ(token_table.tokens.back().kind, TK_STOP);
            ++accepted;
        }
    }
    EXPECT_GT(accepted, 50);  // the pieces make valid scripts too
}

// A read error part way through the script is an error, never the end of
// a shorter script that would then run.
TEST(Reader, AReadErrorInTheScriptEndsTheRun) {
    std::string script;
    // The script is at least three 8192-byte blocks long, so failing the first, second or third
    // read each stops the reader part way through.
    while (script.size() < 3 * 8192)
        script += "show \"a line that the run would show\"\n";
    for (int nth : {1, 2, 3}) {
        SCOPED_TRACE("read " + std::to_string(nth) + " fails");
        TempDir dir;
        fs_fault_reset();
        fs_fault_arm(nth, EIO, FS_OP_READ);
        RunResult r = run_script_text(dir, script);
        // The fault is cleared right after the run so that it cannot hit later reads.
        fs_fault_reset();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("can't read the script"), std::string::npos) << r.err;
        // A blank screen shows that no line of the partly read script was run.
        EXPECT_TRUE(screen_is_blank());
    }
}
