#include <gtest/gtest.h>

#include "base/event_log.h"
#include "base/messages.h"
#include "support/temp_dir.h"

TEST(FormatCore, ConversionsAndLineEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {format_core(false, "%s %d: %s", {"setup.dat", 7, "syntax error"}), "setup.dat 7: syntax error"},
        {format_core(false, "%d", {-12}), "-12"},
        {format_core(false, "%d", {0}), "0"},
        {format_core(false, "%d|%d", {32767, -32768}), "32767|-32768"},
        {format_core(false, "%c%c", {'o', 0x100 + 'k'}), "ok"},
        {format_core(false, "100%%", {}), "100%"},
        {format_core(false, "50%", {}), "50"},              // a lone % at the end vanishes
        {format_core(false, "%x%s", {"used"}), "xused"},    // unknown conversion takes no argument
        {format_core(false, "%5d", {9}), "5d"},             // no widths
        {format_core(true, "\n%s\n", {"a\nb"}), "\r\na\nb\r\n"},  // only the format's LFs gain CR
        {format_core(false, "\n%s\n", {"a\nb"}), "\na\nb\n"},
        {format_core(false, "%s", {}), ""},                 // a missing argument gives nothing
    };
    for (const auto &[actual, expected] : cases)
        EXPECT_EQ(actual, expected);
}

TEST(FormatCore, LongArgumentsAreNeverCut) {
    std::string long_name(5000, 'x');
    EXPECT_EQ(format_to_buffer("%s: %s", {long_name, "can't open"}), long_name + ": can't open");
}

// Logged names and values hold no control byte: each is written as an
// escape, and so is the backslash that starts one, so that the log shows
// every byte it was given and no terminal acts on one.
TEST(EventLog, ControlBytesAndBackslashesAreEscaped) {
    TempDir t;
    ASSERT_TRUE(event_log_open(t.host("log")));
    const std::pair<std::string, std::string> cases[] = {
        {"plain /tmp/a b.txt -> C:\\APP 5 bytes", "plain /tmp/a b.txt -> C:\\\\APP 5 bytes"},
        {"line\nend\r\ttab", "line\\nend\\r\\ttab"},
        {std::string("nul\0one\x01\x1b[2J\x1f\x7f", 14), "nul\\x00one\\x01\\x1b[2J\\x1f\\x7f"},
        {"C1 as UTF-8: \xc2\x9b" "31m, not \xc2\xa0 or \xc3\xa9", "C1 as UTF-8: \\xc2\\x9b31m, not \xc2\xa0 or \xc3\xa9"},
        {"a lone \xc2 at the end\xc2", "a lone \xc2 at the end\xc2"},
    };
    for (const auto &[text, logged] : cases)
        event_log(text);
    event_log_close();
    std::string log = t.read("log");
    for (const auto &[text, logged] : cases) {
        std::size_t line_end = log.find('\n');
        ASSERT_NE(line_end, std::string::npos);
        std::string line = log.substr(0, line_end);
        log.erase(0, line_end + 1);
        EXPECT_EQ(line.substr(line.find(' ') + 1), logged);
    }
    EXPECT_EQ(log, "");
}
