// The plain front on the real program: typed into a pseudo-terminal (the
// terminal left in its own mode, Ctrl-C stopping as at a full-screen
// prompt), and the demo answered through a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

const std::string BANNER = "Kestov Install v2.3\r\nScript-driven installer for text terminals\r\n";

// How often text stands in what the program wrote.
int count_in(const std::string &output, const std::string &text) {
    int count = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
        ++count;
    return count;
}

// Waits until the program has asked the question times times.
bool wait_for_question(PtyScreen &term, const std::string &question, int times = 1) {
    return term.wait_until([&] { return count_in(term.output(), question) >= times; });
}

const char SCRIPT[] = R"(title "Plain"
set dest = "C:\APP", extras = "No"
newscreen
menu "Where"
dir dest "Directory" "Where the files go."
yesno extras "Extras" "Copy the extras."
endmenu
newscreen
mkdir dest
copy "c:\src\main.bin" dest
if (extras)
    copy "c:\src\extra.bin" dest
endif
getkey "Done."
)";

}  // namespace

TEST(PlainE2e, TypedIntoATerminal) {
    TempDir dir("install-plain-e2e");
    dir.write("src/main.bin", std::string(20000, 'm'));
    dir.write("src/extra.bin", "extra");
    PtyScreen term;
    start_script(term, dir, SCRIPT, {"--plain"});
    const std::string menu_question = "Number of an item to change, or Enter to accept: ";
    ASSERT_TRUE(wait_for_question(term, menu_question)) << term.screen_text();
    term.send("1\r");
    ASSERT_TRUE(wait_for_question(term, "Directory (C:\\APP): "));
    term.send("C:\\OTHER\r");
    ASSERT_TRUE(wait_for_question(term, menu_question, 2));
    term.send("2\r");
    ASSERT_TRUE(wait_for_question(term, "Extras [yes/no] (No): "));
    term.send("yes\r");
    ASSERT_TRUE(wait_for_question(term, menu_question, 3));
    term.send("\r");
    ASSERT_TRUE(wait_for_question(term, "Press Enter to continue: ")) << term.screen_text();
    term.send("\r");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(dir.read("OTHER/main.bin").size(), 20000u);
    EXPECT_EQ(dir.read("OTHER/extra.bin"), "extra");
    // The terminal shows what was typed after each question, and nothing
    // moved the cursor or changed a colour.
    EXPECT_TRUE(term.contains("Directory (C:\\APP): C:\\OTHER")) << term.screen_text();
    EXPECT_TRUE(term.contains("Copying c:\\src\\extra.bin       to C:\\OTHER\\extra.bin"));
    EXPECT_EQ(term.output().find('\033'), std::string::npos);
    EXPECT_TRUE(term.terminal_restored());
}

TEST(PlainE2e, CtrlCAtAQuestionStops) {
    TempDir dir("install-plain-e2e");
    PtyScreen term;
    start_script(term, dir, SCRIPT, {"--plain", "--log", "run.log"});
    ASSERT_TRUE(wait_for_question(term, "Number of an item to change, or Enter to accept: "));
    term.send("\x03");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_TRUE(term.contains("Installation stopped.")) << term.screen_text();
    std::string log = dir.read("run.log");
    EXPECT_NE(log.find("end stopped by the user, exit code 0"), std::string::npos) << log;
    EXPECT_TRUE(term.terminal_restored());
}

// printf '\n\n...' | ./install --plain: Enter alone keeps every value the
// demo shows, and it installs.
TEST(PlainE2e, TheDemoAnsweredThroughAPipe) {
    TempDir target("install-plain-e2e");
    std::string enters(40, '\n');
    PlainRun run = run_without_terminal({"--plain", "a:", "c:"}, target.path,
                                        {{"INSTALL_DRIVE_A", EXAMPLES_DIR}, {"INSTALL_DRIVE_C", target.path}}, enters);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.out.substr(0, BANNER.size()), BANNER);
    std::string stream = run.out.substr(BANNER.size());
    // The answers stand after their questions, as a log needs them.
    EXPECT_NE(stream.find("\nInstall the files now? [yes/no] (Yes):\nMaking directory C:\\KESTOV\n"),
              std::string::npos)
        << stream;
    EXPECT_NE(stream.find("\n1. Program directory: C:\\KESTOV\n"), std::string::npos);
    EXPECT_NE(stream.find("\nSetup complete.\n"), std::string::npos);
    EXPECT_EQ(stream.find('\033'), std::string::npos);
    // No line ends in a blank.
    EXPECT_EQ(stream.find(" \n"), std::string::npos) << stream;
    EXPECT_EQ(target.read("KESTOV/kestov.ini"), "[Kestov]\r\nversion=2.3\r\nmanuals=Yes\r\n");
    EXPECT_TRUE(target.exists("KESTOV/DOCS/manual.txt"));

    // Cut short, the input ends the run at the next question.
    run = run_without_terminal({"--plain", "a:", "c:"}, target.path,
                               {{"INSTALL_DRIVE_A", EXAMPLES_DIR}, {"INSTALL_DRIVE_C", target.path}}, "\n\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "\r\nThe input ended before an answer to "
                       "\"Install on which drive? Type its letter and press Enter (C)\"\r\n");
}

// A file of 8 MiB or more says each quarter on its line, however many
// quarters one step of the copy passes; a smaller one says none.
TEST(PlainE2e, LargeFilesSayEveryQuarter) {
    TempDir dir("install-plain-e2e");
    struct Case {
        const char *name;
        std::uintmax_t size;
        const char *progress;
    };
    const Case cases[] = {
        {"under.bin", (8u << 20) - 1, ""},        {"at.bin", 8u << 20, " 25% 50% 75%"},
        {"nine.bin", 9000000, " 25% 50% 75%"},    {"twelve.bin", 12000000, " 25% 50% 75%"},
        {"seventeen.bin", 17000000, " 25% 50% 75%"}, {"big.bin", 40u << 20, " 25% 50% 75%"},
    };
    std::string script = "newscreen\n";
    for (const Case &c : cases) {
        dir.write(std::string("src/") + c.name, "");
        std::filesystem::resize_file(dir.host(std::string("src/") + c.name), c.size);
        script += std::string("copy \"c:\\src\\") + c.name + "\" \"c:\\out\"\n";
    }
    dir.write("install.dat", script);
    PlainRun run = run_without_terminal({"--plain", "--no-journal", "install.dat"}, dir.path,
                                        {{"INSTALL_DRIVE_C", dir.path}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const Case &c : cases) {
        std::string target = std::string("to c:\\out\\") + c.name;
        std::size_t at = run.out.find(target);
        ASSERT_NE(at, std::string::npos) << run.out;
        std::size_t end = run.out.find_first_of("\r\n", at);
        EXPECT_EQ(run.out.substr(at + target.size(), end - at - target.size()), c.progress) << c.name;
    }
}
